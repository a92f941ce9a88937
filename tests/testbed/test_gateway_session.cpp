// SPDX-License-Identifier: Apache-2.0
// Parameter answers, the security check with its device code, logout and
// the account operations, checked with the client's own request texts.
#include <gtest/gtest.h>

#include <zlib.h>

#include "GatewayDriver.h"

using namespace testbed_test;
using kest::testbed::Scenario;
using kest::testbed::TestGateway;
namespace code = kest::testbed::code;

namespace {

const std::string kSid = "kestafasfasfassession_id";

std::string Login(const TestGateway& gw) {
    std::string sid = SetCookie(Send(gw, PasswordLoginRequest("U=alice&P=alice-pass")), kSid);
    EXPECT_FALSE(sid.empty());
    return sid;
}

struct MarkerCase {
    const char* name;
    void (*edit)(Scenario&);
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

class GatewayLoginParams : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(GatewayLoginParams, BodyCarriesExactlyTheScenarioMarkers) {
    Scenario sc;
    GetParam().edit(sc);
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);
    std::string answer = Send(gw, AuthParamRequest());
    EXPECT_EQ(Result(answer), "none");   // a missing result means success here
    for (const auto& m : GetParam().present) EXPECT_NE(answer.find(m), std::string::npos) << m;
    for (const auto& m : GetParam().absent) EXPECT_EQ(answer.find(m), std::string::npos) << m;
}

INSTANTIATE_TEST_SUITE_P(
    Markers, GatewayLoginParams,
    ::testing::Values(
        MarkerCase{"Defaults", [](Scenario&) {},
                   {"pswd:\"on\"", "cert:\"on\"", "twofactor:\"on\"", "gid:\"off\"", "vpn_version:\"ngzent\""},
                   {"020merge", "twofactor_hide:\"off\""}},
        MarkerCase{"PasswordOnlyAutoGidVersion2",
                   [](Scenario& s) {
                       s.offerCert = s.offerTwoFactor = false;
                       s.gidMode = kest::testbed::GidMode::Auto;
                       s.vpnVersion = "020merge";
                       s.twoFactorHideOff = true;
                   },
                   {"pswd:\"on\"", "gid:\"auto\"", "vpn_version:", "020merge", "twofactor_hide:\"off\""},
                   {"cert:\"on\"", "twofactor:\"on\"", "gid:\"off\"", "ngzent"}},
        MarkerCase{"NoVersionMarker", [](Scenario& s) { s.vpnVersion.clear(); }, {"gid:\"off\""}, {"vpn_version:"}},
        MarkerCase{"GidOn", [](Scenario& s) { s.gidMode = kest::testbed::GidMode::On; }, {"gid:\"on\""},
                   {"gid:\"off\"", "gid:\"auto\""}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(GatewayLoginParams, RefusalCarriesTheResultHeader) {
    Scenario sc;
    sc.authParamRefusal = -40100;
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);
    EXPECT_EQ(Result(Send(gw, AuthParamRequest())), "-40100");
}

TEST(GatewayOperationParams, MarkersFollowTheScenarioAndNeedALiveSession) {
    Scenario sc;
    sc.opParams.portForward = true;
    sc.opParams.cryptcardOff = false;
    sc.opParams.smPriority = "sm4";
    sc.opParams.algStandard = false;
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);
    std::string sid = Login(gw);
    std::string body = Body(Send(gw, OpParamRequest(sid)));
    for (const char* m : {"pf:\"on\"", "netacc:\"on\"", "cryptcard:\"on\"", "sm_priority:\"sm4\"", "alg:\"sm\""})
        EXPECT_NE(body.find(m), std::string::npos) << m;
    for (const char* m : {"cryptcard:\"off\"", "compress:\"yes\"", "protocal:\"sm\"", "op_switch:\"on\"", "alg:\"standard\""})
        EXPECT_EQ(body.find(m), std::string::npos) << m;
    EXPECT_EQ(Result(Send(gw, OpParamRequest("0123"))), Code(code::kSessionInvalid));
}

TEST(GatewaySecurityCheck, DeviceCodeIsCheckedAfterFormDecoding) {
    Scenario sc;
    sc.expectedDeviceCode = "q+/8AAAAAAAAAAAAAAAAAA==";
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);
    std::string sid = Login(gw);
    struct {
        const char* sent;
        std::string result;
    } cases[] = {
        {"q%2B/8AAAAAAAAAAAAAAAAAA%3D%3D", "0"},
        {"q+/8AAAAAAAAAAAAAAAAAA%3D%3D", Code(code::kDeviceCodeRefused)},   // "+" unencoded reads as a blank
        {"1B2M2Y8AsgTpgAmY7PhCfg%3D%3D", Code(code::kDeviceCodeRefused)},
    };
    for (const auto& c : cases) {
        TlsTestClient conn;
        ASSERT_TRUE(conn.Connect(gw.port()));
        EXPECT_EQ(Body(conn.Exchange(SecCheckFirst(sid))), "{s_code:\"yes\",}");
        EXPECT_EQ(Result(conn.Exchange(SecCheckSecond(sid, c.sent))), c.result) << c.sent;
    }

    // Without an expected code any Base64 text of 16 bytes passes, and
    // nothing else does.
    gw.update([](Scenario& s) { s.expectedDeviceCode.clear(); });
    for (auto [sent, result] : {std::pair{"1B2M2Y8AsgTpgAmY7PhCfg%3D%3D", std::string("0")},
                                std::pair{"1B2M2Y8AsgTpgAmY7PhCfg", Code(code::kDeviceCodeRefused)},
                                std::pair{"", Code(code::kDeviceCodeRefused)}}) {
        TlsTestClient conn;
        ASSERT_TRUE(conn.Connect(gw.port()));
        conn.Exchange(SecCheckFirst(sid));
        EXPECT_EQ(Result(conn.Exchange(SecCheckSecond(sid, sent))), result) << sent;
    }

    gw.update([](Scenario& s) { s.secCheckNeedsCode = false; });
    EXPECT_NE(Send(gw, SecCheckFirst(sid)).find("s_code:\"no\""), std::string::npos);
}

TEST(GatewayLogout, EndsTheSessionSoItsIdIsRefusedAfterwards) {
    TestGateway gw;
    ASSERT_EQ(gw.start(), 0);
    std::string sid = Login(gw);
    EXPECT_EQ(Result(Send(gw, LogoutRequest(sid))), "0");
    EXPECT_EQ(Result(Send(gw, LogoutRequest(sid))), Code(code::kSessionInvalid));
    EXPECT_EQ(gw.logoutCount(), 2u);
    EXPECT_EQ(Result(Send(gw, SecCheckFirst(sid))), Code(code::kSessionInvalid));
    EXPECT_EQ(Result(Send(gw, PasswordLoginRequest("U=alice&P=alice-pass"))), "0");   // no session left to take over
}

TEST(GatewayForgotPassword, NamesTheMailOrElseThePhone) {
    Scenario sc;
    sc.accounts.push_back({"bob", "bob-pass", "", "13900000002"});
    TestGateway gw(sc);
    ASSERT_EQ(gw.start(), 0);
    auto forgot = [&](const std::string& user, const std::string& code) {
        std::string cgid = SetCookie(Send(gw, GidRequest()), "cgid");
        return Send(gw, AccountRequest("/zent/find_pswd", " cgid=" + cgid + ";", "U=" + user + "&Gid=" + code));
    };
    std::string alice = forgot("alice", "4725");
    EXPECT_EQ(Result(alice), "0");
    EXPECT_NE(Body(alice).find("Mail:\"alice@example.com\""), std::string::npos);
    std::string bob = forgot("bob", "4725");
    EXPECT_NE(Body(bob).find("Mail:\"\""), std::string::npos);
    EXPECT_NE(Body(bob).find("Phone:\"13900000002\""), std::string::npos);
    EXPECT_EQ(Result(forgot("alice", "0000")), Code(code::kWrongGraphicCode));
    EXPECT_EQ(Result(forgot("nobody", "4725")), Code(code::kWrongCredentials));
    EXPECT_EQ(Result(Send(gw, AccountRequest("/zent/find_pswd", " cgid=unknown;", "U=alice&Gid=4725"))),
              Code(code::kWrongGraphicCode));
}

TEST(GatewayContactChange, MailAndPhoneAreValidatedAndStored) {
    TestGateway gw;
    ASSERT_EQ(gw.start(), 0);
    std::string sid = Login(gw);
    const std::string mailCookie = " kestafasfasfassession_id=" + sid + ";";
    const std::string phoneCookie = "kestafasfasfassession_id=" + sid + ";";   // the phone form has no blank
    EXPECT_EQ(Result(Send(gw, AccountRequest("/zent/chg_mail", mailCookie, "M=no-at-sign"))), Code(code::kBadMail));
    EXPECT_EQ(Result(Send(gw, AccountRequest("/zent/chg_mail", mailCookie, "M=a%40b%2Eexample"))), "0");
    EXPECT_EQ(Result(Send(gw, AccountRequest("/zent/chg_tel", phoneCookie, "T=12ab"))), Code(code::kBadPhone));
    EXPECT_EQ(Result(Send(gw, AccountRequest("/zent/chg_tel", phoneCookie, "T=13712345678"))), "0");
    kest::testbed::Account a;
    ASSERT_TRUE(gw.account("alice", &a));
    EXPECT_EQ(a.email, "a@b.example");
    EXPECT_EQ(a.phone, "13712345678");
    EXPECT_EQ(Result(Send(gw, AccountRequest("/zent/chg_mail", " kestafasfasfassession_id=x;", "M=a%40b"))),
              Code(code::kSessionInvalid));
    gw.update([](Scenario& s) {
        s.mailChangeRefusal = -40010;
        s.phoneChangeRefusal = -40012;
    });
    EXPECT_EQ(Result(Send(gw, AccountRequest("/zent/chg_mail", mailCookie, "M=a%40b"))), "-40010");
    EXPECT_EQ(Result(Send(gw, AccountRequest("/zent/chg_tel", phoneCookie, "T=1"))), "-40012");
}

uint32_t Be32(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

TEST(GatewayGraphicImage, IsAValidPngWhoseRowsInflate) {
    auto bytes = kest::testbed::MakeCodePng("4725");
    std::string png(bytes.begin(), bytes.end());
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    size_t at = 8;
    uint32_t width = 0, height = 0;
    std::string idat;
    std::vector<std::string> types;
    while (at + 12 <= png.size()) {
        uint32_t len = Be32(png, at);
        std::string type = png.substr(at + 4, 4);
        ASSERT_LE(at + 12 + len, png.size());
        uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), len + 4);
        EXPECT_EQ(crc, Be32(png, at + 8 + len)) << type;
        if (type == "IHDR") {
            width = Be32(png, at + 8);
            height = Be32(png, at + 12);
        }
        if (type == "IDAT") idat += png.substr(at + 8, len);
        types.push_back(type);
        at += 12 + len;
    }
    EXPECT_EQ(at, png.size());
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    ASSERT_GT(width, 0u);
    std::vector<Bytef> raw(height * (width + 1) + 16);
    uLongf rawLen = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawLen, reinterpret_cast<const Bytef*>(idat.data()), idat.size()), Z_OK);
    EXPECT_EQ(rawLen, height * (width + 1));
    // Dark pixels exist (the digits) and light ones (the background).
    bool dark = false, light = false;
    for (uLongf i = 0; i < rawLen; ++i) {
        if (i % (width + 1) == 0) continue;
        dark = dark || raw[i] < 0x80;
        light = light || raw[i] > 0x80;
    }
    EXPECT_TRUE(dark && light);
}

}  // namespace
