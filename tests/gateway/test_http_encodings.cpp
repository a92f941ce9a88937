// SPDX-License-Identifier: Apache-2.0
// Text encodings and response text matching of the gateway library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gateway/GatewaySession.h"
#include "gateway/HttpExchange.h"
#include "gateway/Transport.h"

namespace {

std::string Encode(const std::string& in, int32_t outSize, int32_t* ret = nullptr) {
    std::vector<char> out(static_cast<size_t>(outSize) + 8, 'Z');
    int32_t r = URLEncode(in.data(), static_cast<int32_t>(in.size()), out.data(), outSize);
    if (ret) *ret = r;
    return std::string(out.data());
}

TEST(URLEncode, EncodesEveryByteButDigitsLettersAndBlank) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a b-c", "a+b%2Dc"},
        {"\xC3\xA9", "%C3%A9"},
        {"user name:x", "user+name%3Ax"},
        {"AZaz09", "AZaz09"},
        {"-_.~", "%2D%5F%2E%7E"},
        {std::string("\x00\xff", 2), "%00%FF"},
        {"", ""},
    };
    for (const auto& c : cases) {
        int32_t ret = -5;
        EXPECT_EQ(Encode(c.in, 256, &ret), c.out) << c.in;
        EXPECT_EQ(ret, static_cast<int32_t>(c.out.size())) << c.in;
    }
}

TEST(URLEncode, CutsToTheOutputAndTellsWhenAnEscapeDidNotFit) {
    int32_t ret = 0;
    EXPECT_EQ(Encode(std::string(300, 'a'), 256, &ret), std::string(255, 'a'));
    EXPECT_EQ(ret, 255);

    // "ab" and then "%2D" needs 3 more bytes plus the zero: 6 bytes do not hold it.
    EXPECT_EQ(Encode("ab-", 5, &ret), "ab");
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(Encode("ab-", 6, &ret), "ab%2D");
    EXPECT_EQ(ret, 5);

    EXPECT_EQ(Encode("abc", 1, &ret), "");
    EXPECT_EQ(ret, 0);
}

TEST(Base64, EncodesWithPadding) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        // The alphabet and every tail length are covered with kest::common::Base64Encode;
        // these check the count and the terminator of the two public calls.
        {"", ""}, {"f", "Zg=="}, {"user:pa ss", "dXNlcjpwYSBzcw=="},
    };
    for (const auto& c : cases) {
        char out[64];
        memset(out, 'Z', sizeof(out));
        const auto* in = reinterpret_cast<const unsigned char*>(c.in.data());
        EXPECT_EQ(Base64Encode(in, static_cast<int32_t>(c.in.size()), out), static_cast<int32_t>(c.out.size()));
        EXPECT_STREQ(out, c.out.c_str());
        memset(out, 'Z', sizeof(out));
        EXPECT_EQ(To64Frombits(out, in, static_cast<int32_t>(c.in.size())), static_cast<int32_t>(c.out.size()));
        EXPECT_STREQ(out, c.out.c_str());
    }
}

TEST(Strstri, FindsMarkersInAnyLetterCase) {
    const char* text = "HTTP/1.1 200 OK\r\nx-SV-RET: 0\r\n\r\npswd:\"ON\",";
    EXPECT_EQ(strstri(text, "X-sv-ret: 0"), text + 17);
    EXPECT_EQ(strstri(text, "pswd:\"on\""), strstr(text, "pswd"));
    EXPECT_EQ(strstri(text, "http/1.1"), text);
    EXPECT_EQ(strstri(text, ""), nullptr);
    EXPECT_EQ(strstri(text, "cert:\"on\""), nullptr);
    EXPECT_EQ(strstri(text, "pswd:\"ON\",x"), nullptr);  // longer than what is left
    EXPECT_EQ(strstri(static_cast<const char*>(nullptr), "a"), nullptr);
    EXPECT_EQ(strstri("abc", nullptr), nullptr);
}

TEST(CopyMarkerValue, TakesTheValueUpToItsTerminatorCutToTheField) {
    const char* text =
        "Set-Cookie: kestafasfasfassession_id=S1D; path=/\r\n"
        "X-Long: " "0123456789abcdef" "\r\n"
        "Set-Cookie: varnelsvaaa=no-terminator\r\n"
        "\r\npwd_remind:30,account_end:20281231,";
    char out[8];
    EXPECT_EQ(CopyMarkerValue(text, "KESTAFASFASFASSESSION_ID=", ";", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "S1D");
    EXPECT_EQ(CopyMarkerValue(text, "X-Long: ", "\r\n", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "0123456");  // cut to 7 characters
    EXPECT_EQ(CopyMarkerValue(text, "varnelsvaaa=", ";", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "no-term");  // runs to the line end, then cut
    EXPECT_EQ(CopyMarkerValue(text, "pwd_remind:", ",", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "30");
    EXPECT_EQ(CopyMarkerValue(text, "account_end:", ",", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "2028123");

    strcpy(out, "keep");
    EXPECT_EQ(CopyMarkerValue(text, "varnelsvbbb=", ";", out, sizeof(out)), -1);
    EXPECT_STREQ(out, "keep");
}

class ResponseText : public ::testing::Test {
protected:
    void SetUp() override { memset(&session_, 0, sizeof(session_)); }
    void Put(const std::string& text) {
        memset(session_.ResponseBuf, 0, sizeof(session_.ResponseBuf));
        memcpy(session_.ResponseBuf, text.data(), std::min(text.size(), sizeof(session_.ResponseBuf)));
    }
    static GatewaySession session_;
};
GatewaySession ResponseText::session_;

TEST_F(ResponseText, ContentLengthIsReadOnlyWhenUsable) {
    struct Case {
        std::string header;
        int32_t length;
    } cases[] = {
        {"Content-Length: 42\r\n", 42},
        {"content-length: 42\r\n", 42},
        {"CONTENT-LENGTH:    +7\r\n", 7},
        {"Content-Length: 12abc\r\n", 12},
        {"Content-Length: 0\r\n", 0},
        {"Content-Length: -5\r\n", 0},
        {"Content-Length: abc\r\n", 0},
        {"Content-Length: 99999999999\r\n", 0},   // beyond 32 bits
        {"Content-Length: " + std::string(31, '0') + "9\r\n", 0},   // 32 characters
        {"Content-Length: " + std::string(30, '0') + "9\r\n", 9},   // 31 characters
        {"Content-Length: 42", 0},                // no line end
        {"Content-Length:42\r\n", 0},             // no blank after the colon
        {"X-Other: 1\r\n", 0},
    };
    for (const auto& c : cases) {
        Put("HTTP/1.1 200 OK\r\n" + c.header);
        EXPECT_EQ(GetContentLength(&session_), c.length) << c.header;
    }
}

TEST_F(ResponseText, ResultLineGoesToLastResultCut) {
    Put("HTTP/1.1 200 OK\r\nx-sv-ret: -40022\r\nContent-Length: 2\r\n\r\nok");
    strcpy(session_.szLastResult, "old");
    EXPECT_EQ(CopyResultLine(&session_), 0);
    EXPECT_STREQ(session_.szLastResult, "x-sv-ret: -40022");

    Put("X-sv-ret: " + std::string(100, '7') + "\r\n");
    EXPECT_EQ(CopyResultLine(&session_), 0);
    EXPECT_EQ(strlen(session_.szLastResult), 63u);

    Put("HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(CopyResultLine(&session_), -1);
    EXPECT_EQ(strlen(session_.szLastResult), 63u);
}

}  // namespace
