// SPDX-License-Identifier: Apache-2.0
// Reading gateway responses over a real TLS connection: the header block,
// the announced body length and every way a response can go wrong.
#include <algorithm>
#include <cstring>
#include <string>

#include "gateway/SessionExchanges.h"
#include "test_transport_support.h"

namespace {

using gwtest::GatewayTest;
using gwtest::Session;
using kest::testbed::Fault;

// Opens a connection and sends the login-parameter request by hand.
int32_t Ask(const kest::testbed::TestGateway& gw, GatewaySession* s) {
    int32_t r = CreateSSLConnectEx("127.0.0.1", gw.port(), 0, nullptr, nullptr, s, nullptr);
    if (r != 0) return r;
    snprintf(s->RequestBuf, sizeof(s->RequestBuf),
             "POST /zent/login/auth_param HTTP/1.1\r\nAccept: */*\r\nUser-Agent: qx-ios\r\nHost: 127.0.0.1\r\n\r\n");
    r = SSLWriteRequest(s);
    return r != 0 ? r : ReadServerReturn(s);
}

TEST_F(GatewayTest, ResponseIsHeaderBlockThenExactlyTheAnnouncedBody) {
    kest::testbed::Scenario sc;
    sc.authParamBodyOverride = "{pswd:\"on\",}";
    for (bool lower : {false, true}) {
        sc.lowerCaseHeaders = lower;
        auto gw = Start(sc);
        Session s;
        memset(s->ResponseBuf, 'Q', sizeof(s->ResponseBuf));   // left-overs of an earlier answer
        ASSERT_EQ(Ask(*gw, s.get()), 0) << lower;
        const std::string text(s->ResponseBuf);
        const size_t headerEnd = text.find("\r\n\r\n");
        ASSERT_NE(headerEnd, std::string::npos);
        EXPECT_EQ(text.substr(headerEnd + 4), "{pswd:\"on\",}") << lower;
        EXPECT_EQ(text.rfind("HTTP/1.1 200", 0), 0u);
        EXPECT_EQ(GetContentLength(s.get()), 12);
        // Zero bytes after the body, to the end of the buffer.
        EXPECT_EQ(std::string(s->ResponseBuf + text.size(), sizeof(s->ResponseBuf) - text.size()),
                  std::string(sizeof(s->ResponseBuf) - text.size(), '\0'));
    }
}

TEST_F(GatewayTest, BrokenResponsesFailCleanly) {
    struct Case {
        const char* what;
        Fault fault;
        int32_t result;
    } cases[] = {
        {"no Content-Length", Fault::NoContentLength, -1},
        {"Content-Length: 0", Fault::ZeroContentLength, -1},
        {"body larger than the buffer", Fault::OversizeBody, -1},
        {"header line without end", Fault::HeaderWithoutEnd, -1},
        {"close notification in the body", Fault::CloseMidBody, kKestSslZeroReturn},
        {"connection cut in the body", Fault::ResetMidBody, kKestSslSyscall},
        {"gateway stops sending", Fault::Silence, kKestSslSyscall},
    };
    SetIoOverTime(1);
    for (const auto& c : cases) {
        kest::testbed::Scenario sc;
        sc.fault = c.fault;
        auto gw = Start(sc);
        Session s;
        EXPECT_EQ(Ask(*gw, s.get()), c.result) << c.what;
        EXPECT_EQ(s->ResponseBuf[sizeof(s->ResponseBuf) - 1], '\0') << c.what;
        // The exchange reports the read's code and tears down.
        Session e;
        EXPECT_EQ(GetLoginParam("127.0.0.1", gw->port(), e.get(), nullptr), c.result) << c.what;
        EXPECT_EQ(e->pSsl, nullptr) << c.what;
        EXPECT_EQ(e->nSocket, 0) << c.what;
    }
}

// A response from memory, handed out in pieces of at most 4096 bytes.
struct Replay {
    std::string bytes;
    size_t pos = 0;
};

int32_t ReadReplay(void* context, char* buf, int32_t len, int32_t* classification) {
    auto* r = static_cast<Replay*>(context);
    size_t n = std::min({r->bytes.size() - r->pos, static_cast<size_t>(len), size_t{4096}});
    if (n == 0) {
        *classification = kKestSslZeroReturn;
        return 0;
    }
    memcpy(buf, r->bytes.data() + r->pos, n);
    r->pos += n;
    return static_cast<int32_t>(n);
}

// Every text search over the response relies on the zero byte after the
// body: a body may fill the buffer up to its last byte but never that one.
TEST(ResponseReader, BodyLeavesRoomForTheTerminatingZero) {
    const size_t cap = sizeof(GatewaySession::ResponseBuf);
    const struct {
        const char* what;
        size_t beyondRoom;   // body bytes past the room left for it
        int32_t result;
    } cases[] = {
        {"body fills the room exactly", 0, kKestOk},
        {"body one byte larger", 1, kKestFailed},
    };
    for (const auto& c : cases) {
        // The header block's own length depends on the number it announces.
        const size_t total = cap - 1 + c.beyondRoom;
        std::string header;
        size_t bodySize = 0;
        do {
            bodySize = total - header.size();
            header = "HTTP/1.1 200 OK\r\nX-sv-ret: 0\r\nContent-Length: " + std::to_string(bodySize) + "\r\n\r\n";
        } while (header.size() + bodySize != total);
        Replay replay{header + std::string(bodySize, 'b')};
        Session s;
        memset(s->ResponseBuf, 'Q', cap);   // left-overs of an earlier answer
        EXPECT_EQ(ReadServerReturnFrom(s.get(), ResponseSource{ReadReplay, &replay}), c.result) << c.what;
        EXPECT_EQ(s->ResponseBuf[cap - 1], '\0') << c.what;
        if (c.result == kKestOk) {
            EXPECT_EQ(strlen(s->ResponseBuf), cap - 1) << c.what;
            EXPECT_EQ(GetContentLength(s.get()), static_cast<int32_t>(bodySize)) << c.what;
        }
    }
}

TEST_F(GatewayTest, ReadLineAppendsUpToTheNextLineEnd) {
    auto gw = Start();
    Session s;
    ASSERT_EQ(CreateSSLConnectEx("127.0.0.1", gw->port(), 0, nullptr, nullptr, s.get(), nullptr), 0);
    snprintf(s->RequestBuf, sizeof(s->RequestBuf),
             "POST /zent/login/auth_param HTTP/1.1\r\nAccept: */*\r\nUser-Agent: qx-ios\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(SSLWriteRequest(s.get()), 0);
    memset(s->ResponseBuf, 0, sizeof(s->ResponseBuf));
    strcpy(s->ResponseBuf, ">");
    ASSERT_EQ(SSLReadLine(s.get()), 0);
    EXPECT_STREQ(s->ResponseBuf, ">HTTP/1.1 200 OK\r\n");
    ASSERT_EQ(SSLReadLine(s.get()), 0);
    EXPECT_STREQ(s->ResponseBuf, ">HTTP/1.1 200 OK\r\nServer: kest-testgw\r\n");
}

TEST_F(GatewayTest, WriteToAClosedConnectionFailsWithItsClassification) {
    auto gw = Start();
    Session s;
    ASSERT_EQ(CreateSSLConnectEx("127.0.0.1", gw->port(), 0, nullptr, nullptr, s.get(), nullptr), 0);
    gw->stop();   // the gateway goes away; writing must fail, not end the process
    std::string request = "POST /zent/login/auth_param HTTP/1.1\r\nX-Filler: " + std::string(100000, 'f') + "\r\n\r\n";
    snprintf(s->RequestBuf, sizeof(s->RequestBuf), "%s", request.c_str());
    int32_t r = 0;
    for (int i = 0; i < 20 && r == 0; ++i) r = SSLWriteRequest(s.get());
    EXPECT_GE(r, kKestSslProtocolError);
    EXPECT_LE(r, kKestSslWantAccept);
}

TEST_F(GatewayTest, NothingToReadOrWriteWithoutAConnection) {
    Session s;
    strcpy(s->RequestBuf, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_NE(SSLWriteRequest(s.get()), 0);
    EXPECT_NE(ReadServerReturn(s.get()), 0);
    EXPECT_NE(SSLReadLine(s.get()), 0);
}

}  // namespace
