// SPDX-License-Identifier: Apache-2.0
// KestVPNLib: argument checks, result mappings, the graphic-code bookkeeping,
// proxy settings, line check, logout and the getters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "gateway/KestVPNLib.h"
#include "jotter/jotter.h"
#include "platform/Log.h"
#include "test_facade_support.h"
#include "testbed/proxy/TestProxies.h"

namespace {

using namespace logintest;
using kest::testbed::ChallengeKind;
namespace certs = kest::testbed::certs;

class KestVPNLibFacade : public GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        // Start every test from a forgotten session and no proxy.
        lib.LogOutVPN("", 0);
        lib.SetProxyInfo(0, "", -1, "", "");
    }
    void TearDown() override {
        lib.LogOutVPN("", 0);
        lib.SetProxyInfo(0, "", -1, "", "");
        GatewayTest::TearDown();
    }
    // What the login workflow does before each login: the parameter query.
    int32_t Query() { return lib.GetLoginParam(kHost, port); }
    int32_t LoginUPwd(const std::string& pwd = "alice-pass", bool kick = false, const std::string& gid = "",
                      const std::string& challenge = "") {
        return lib.LoginVPNSvrByUPwd(kHost, port, "alice", pwd, kick, gid, challenge);
    }
    int32_t LoginCert(const std::string& pwd = certs::ClientP12Password(), const std::string& challenge = "") {
        return lib.LoginVPNSvrByCert(kHost, port, certs::ClientP12(), pwd, false, challenge);
    }
    int32_t LoginTwoFactor(const std::string& challenge = "") {
        return lib.LoginVPNSvrByTwoFactor(kHost, port, "alice", "alice-pass", certs::ClientP12(),
                                          certs::ClientP12Password(), false, challenge);
    }
    // Resets the graphic-code bookkeeping the way the application does: a
    // successful password login.
    void ResetGidBookkeeping() {
        kest::testbed::Scenario sc;
        Start(sc);
        ASSERT_EQ(Query(), 0);
        ASSERT_EQ(LoginUPwd(), 0);
        lib.LogOutVPN(kHost, port);
        gw->stop();
    }

    KestVPNLib& lib = KestVPNLib::sharedInstace();
};

TEST_F(KestVPNLibFacade, BadArgumentsAreRefusedWithoutTraffic) {
    Start();
    const std::string h = kHost;
    const uint16_t p = port;
    std::vector<uint8_t> image = {1, 2, 3};
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        int32_t expected;
    } cases[] = {
        {"parameters: no address", [&] { return lib.GetLoginParam("", p); }, 100},
        {"parameters: port 0", [&] { return lib.GetLoginParam(h, 0); }, 100},
        {"parameters: port 65535", [&] { return lib.GetLoginParam(h, 65535); }, 100},
        {"image: no address", [&] { return lib.GetServerGid("", p, image); }, 100},
        {"image: port 0", [&] { return lib.GetServerGid(h, 0, image); }, 255},
        {"image: port 65535", [&] { return lib.GetServerGid(h, 65535, image); }, 255},
        {"password login: no address", [&] { return lib.LoginVPNSvrByUPwd("", p, "u", "pw", false, "", ""); }, 100},
        {"password login: port 65535", [&] { return lib.LoginVPNSvrByUPwd(h, 65535, "u", "pw", false, "", ""); }, 100},
        {"password login: no password", [&] { return lib.LoginVPNSvrByUPwd(h, p, "alice", "", false, "", ""); }, 100},
        {"certificate login: no address", [&] { return lib.LoginVPNSvrByCert("", p, "f", "pw", false, ""); }, 100},
        {"certificate login: port 0", [&] { return lib.LoginVPNSvrByCert(h, 0, "f", "pw", false, ""); }, 100},
        {"certificate login: no password", [&] { return lib.LoginVPNSvrByCert(h, p, "f", "", false, ""); }, 100},
        {"two-factor: port 65535",
         [&] { return lib.LoginVPNSvrByTwoFactor(h, 65535, "u", "pw", "f", "c", false, ""); }, 100},
        {"two-factor: no certificate password",
         [&] { return lib.LoginVPNSvrByTwoFactor(h, p, "u", "pw", "f", "", false, ""); }, 100},
        {"password change: no address", [&] { return lib.ModifyPasswordFromVPNSvr("", p, "u", "o", "n"); }, 100},
        {"password change: port 0", [&] { return lib.ModifyPasswordFromVPNSvr(h, 0, "u", "o", "n"); }, 100},
        {"forgotten password: no user", [&] { return lib.forgetPassword(h, p, "", "1234"); }, 100},
        {"forgotten password: no code", [&] { return lib.forgetPassword(h, p, "alice", ""); }, 100},
        {"forgotten password: port 65535", [&] { return lib.forgetPassword(h, 65535, "alice", "1"); }, 100},
        {"e-mail: no value", [&] { return lib.modifyMail(h, p, ""); }, 100},
        {"e-mail: port 0", [&] { return lib.modifyMail(h, 0, "a@b"); }, 100},
        {"phone: no value", [&] { return lib.modifyPhone(h, p, ""); }, 100},
        {"phone: no address", [&] { return lib.modifyPhone("", p, "1"); }, 100},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(gw->connectionCount(), 0u);
    EXPECT_EQ(image, (std::vector<uint8_t>{1, 2, 3}));
}

// The parameter query is the first exchange of a login: when it fails, the
// cause it names decides what the user is told.
TEST_F(KestVPNLibFacade, ParameterQueryWithoutAnAnswerInTimeIsATimeOut) {
    struct Case {
        const char* what;
        kest::testbed::Fault fault;
        int32_t result;
        kest::gateway::ConnectFailure cause;
    } cases[] = {
        {"TLS completes, the answer never comes", kest::testbed::Fault::Silence, 255,
         kest::gateway::ConnectFailure::TimedOut},
        {"closed without an answer", kest::testbed::Fault::CloseUnanswered, 255, kest::gateway::ConnectFailure::None},
        {"answered", kest::testbed::Fault::None, 0, kest::gateway::ConnectFailure::None},
    };
    SetIoOverTime(1);
    for (const auto& c : cases) {
        kest::testbed::Scenario sc;
        sc.fault = c.fault;
        Start(sc);
        EXPECT_EQ(Query(), c.result) << c.what;
        EXPECT_EQ(lib.LastConnectFailure(), c.cause) << c.what;
        gw->stop();
    }
}

TEST_F(KestVPNLibFacade, EmptyUserNameIsSentWithThePassword) {
    Start();
    ASSERT_EQ(Query(), 0);
    EXPECT_EQ(lib.LoginVPNSvrByUPwd(kHost, port, "", "pw", false, "", ""), 40002);
    auto reqs = gw->requestsTo("/zent/login/user_pswd");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, "U=&P=pw");
}

TEST_F(KestVPNLibFacade, LoginResultsAreMappedPerLoginKind) {
    struct Case {
        const char* what;
        std::function<void(kest::testbed::Scenario&)> edit;
        int32_t byPassword, byCert, byTwoFactor;
    } cases[] = {
        {"SMS challenge", [](kest::testbed::Scenario& s) { s.challenge = ChallengeKind::Sms; }, 249, 40039, 40039},
        {"RADIUS challenge", [](kest::testbed::Scenario& s) { s.challenge = ChallengeKind::Radius; }, 249, 40039, 40039},
        {"dynamic code", [](kest::testbed::Scenario& s) { s.challenge = ChallengeKind::Dynamic; }, 251, 251, 251},
        {"dynamic code, second form", [](kest::testbed::Scenario& s) { s.challenge = ChallengeKind::DynamicAlt; }, 251,
         251, 251},
        {"existing session", [](kest::testbed::Scenario& s) { s.accounts[0].hasExistingSession = true; }, 10, 10, 10},
        {"forced password change", [](kest::testbed::Scenario& s) { s.forcedLoginRefusal = -40022; }, 40022, 40022, 40022},
    };
    for (const auto& c : cases) {
        kest::testbed::Scenario sc;
        c.edit(sc);
        Start(sc);
        ASSERT_EQ(Query(), 0);
        EXPECT_EQ(LoginUPwd(), c.byPassword) << c.what;
        lib.LogOutVPN("", 0);
        ASSERT_EQ(Query(), 0);
        EXPECT_EQ(LoginCert(), c.byCert) << c.what;
        lib.LogOutVPN("", 0);
        ASSERT_EQ(Query(), 0);
        EXPECT_EQ(LoginTwoFactor(), c.byTwoFactor) << c.what;
        lib.LogOutVPN("", 0);
        gw->stop();
    }
}

TEST_F(KestVPNLibFacade, ChallengedLoginsCompleteWithTheAnswer) {
    kest::testbed::Scenario sc;
    sc.challenge = ChallengeKind::Sms;
    Start(sc);
    ASSERT_EQ(Query(), 0);
    ASSERT_EQ(LoginUPwd(), 249);
    EXPECT_EQ(LoginUPwd("alice-pass", false, "", "123456"), 0);
    EXPECT_TRUE(gw->isLiveSession(lib.getSid()));
    lib.LogOutVPN(kHost, port);

    ASSERT_EQ(Query(), 0);
    ASSERT_EQ(LoginTwoFactor(), 40039);
    EXPECT_EQ(LoginTwoFactor("123456"), 0);
    EXPECT_TRUE(gw->isLiveSession(lib.getSid()));
}

TEST_F(KestVPNLibFacade, ContinuationReportsItsOwnFailureNotTheEarlierRefusal) {
    kest::testbed::Scenario sc;
    sc.challenge = ChallengeKind::Sms;
    Start(sc);
    ASSERT_EQ(Query(), 0);
    ASSERT_EQ(LoginCert(), 40039);
    ASSERT_EQ(LoginTwoFactor(), 40039);
    gw->stop();
    // The answers cannot reach the gateway: that is what they report.
    EXPECT_EQ(LoginCert(certs::ClientP12Password(), "123456"), -1);
    EXPECT_EQ(LoginTwoFactor("123456"), -1);
    EXPECT_EQ(LoginUPwd("alice-pass", false, "", "123456"), -1);
}

TEST_F(KestVPNLibFacade, TakeOverRepeatsTheLoginInTheTakeOverForm) {
    kest::testbed::Scenario sc;
    sc.accounts[0].hasExistingSession = true;
    Start(sc);
    ASSERT_EQ(Query(), 0);
    ASSERT_EQ(LoginUPwd(), 10);
    EXPECT_EQ(LoginUPwd("alice-pass", true), 0);
    EXPECT_EQ(gw->requestsTo("/zent/login/user_pswd_r").size(), 1u);
}

TEST_F(KestVPNLibFacade, WrongCertificatePasswordGives50000) {
    Start();
    ASSERT_EQ(Query(), 0);
    gw->clearRecords();
    EXPECT_EQ(LoginCert("wrong"), 50000);
    EXPECT_EQ(gw->connectionCount(), 0u);
}

TEST_F(KestVPNLibFacade, GraphicCodeAutoModeCountsQueries) {
    ResetGidBookkeeping();
    kest::testbed::Scenario sc;
    sc.gidMode = kest::testbed::GidMode::Auto;
    Start(sc);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(Query(), 0);
        EXPECT_FALSE(lib.IsVPNSvrNeedGid()) << "query " << i;
        EXPECT_EQ(lib.GetLoginErrorNumber(), i);
    }
    ASSERT_EQ(Query(), 0);
    EXPECT_TRUE(lib.IsVPNSvrNeedGid());

    std::vector<uint8_t> image;
    int32_t len = lib.GetServerGid(kHost, port, image);
    ASSERT_GT(len, 0);
    EXPECT_EQ(image, gw->lastGidImage());
    EXPECT_EQ(static_cast<size_t>(len), image.size());
    ASSERT_EQ(LoginUPwd("alice-pass", false, sc.gidCode), 0);
    EXPECT_FALSE(lib.IsVPNSvrNeedGid());
    EXPECT_EQ(lib.GetLoginErrorNumber(), 0);
    auto login = gw->requestsTo("/zent/login/user_pswd");
    ASSERT_EQ(login.size(), 1u);
    std::string gid, cgid;
    EXPECT_TRUE(login[0].formField("Gid", &gid));
    EXPECT_EQ(gid, sc.gidCode);
    EXPECT_TRUE(login[0].cookie("cgid", &cgid));
    EXPECT_EQ(cgid, gw->lastGidCookie());
}

TEST_F(KestVPNLibFacade, GraphicCodeOnAndOffModes) {
    kest::testbed::Scenario sc;
    sc.gidMode = kest::testbed::GidMode::On;
    Start(sc);
    ASSERT_EQ(Query(), 0);
    EXPECT_TRUE(lib.IsVPNSvrNeedGid());
    // Without the image's cookie the typed code cannot match.
    EXPECT_EQ(LoginUPwd("alice-pass", false, "4725"), 40031);
    // The code typed is only sent while the gateway wants one.
    gw->update([](kest::testbed::Scenario& s) { s.gidMode = kest::testbed::GidMode::Off; });
    gw->clearRecords();
    ASSERT_EQ(Query(), 0);
    EXPECT_FALSE(lib.IsVPNSvrNeedGid());
    EXPECT_EQ(LoginUPwd("alice-pass", false, "4725"), 0);
    auto login = gw->requestsTo("/zent/login/user_pswd");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].header("Cookie").find("cgid="), std::string::npos);
    EXPECT_EQ(login[0].body, "U=alice&P=alice%2Dpass");
}

TEST_F(KestVPNLibFacade, ParameterQueryResults) {
    struct Case {
        const char* what;
        std::function<void(kest::testbed::Scenario&)> edit;
        int32_t expected;
        int32_t serverVersion;
        int32_t zentVersion;
        const char* logLine;
    } cases[] = {
        {"generation 2", [](kest::testbed::Scenario& s) { s.vpnVersion = "020merge"; }, 0, 2, 4, "VERSION_020"},
        {"generation 3", [](kest::testbed::Scenario& s) { s.vpnVersion = "ngzent"; }, 0, 3, 3, "VERSION_SM2"},
        {"no version marker", [](kest::testbed::Scenario& s) { s.vpnVersion = ""; }, 0, 1, 3, "VERSION_SM2"},
        {"refused with a code", [](kest::testbed::Scenario& s) { s.authParamRefusal = -40050; }, 40050, 0, 3, "VERSION_SM2"},
        {"no login method offered",
         [](kest::testbed::Scenario& s) { s.offerPassword = s.offerCert = s.offerTwoFactor = false; }, 255, -1, -1, nullptr},
    };
    static std::vector<std::string> jotted;
    static std::mutex jottedMutex;
    JotterSetSink(
        [](int level, const char* line, void*) {
            std::lock_guard<std::mutex> lock(jottedMutex);
            if (level == 2) jotted.push_back(line);
        },
        nullptr);
    for (const auto& c : cases) {
        kest::testbed::Scenario sc;
        c.edit(sc);
        Start(sc);
        lib.LogOutVPN("", 0);
        EXPECT_EQ(Query(), c.expected) << c.what;
        if (c.serverVersion >= 0) {
            EXPECT_EQ(lib.GetServerVersion(), c.serverVersion) << c.what;
            {
                std::lock_guard<std::mutex> lock(jottedMutex);
                jotted.clear();
            }
            EXPECT_EQ(lib.GetZentVersion(), c.zentVersion) << c.what;
            std::lock_guard<std::mutex> lock(jottedMutex);
            EXPECT_EQ(jotted, std::vector<std::string>{c.logLine}) << c.what;
        }
        gw->stop();
    }
    JotterSetSink(nullptr, nullptr);
    // A gateway that cannot be reached gives 255.
    EXPECT_EQ(Query(), 255);
}

TEST_F(KestVPNLibFacade, GraphicCodeFailureLeavesTheImageAlone) {
    Start();
    uint16_t closed = port;
    gw->stop();
    std::vector<uint8_t> image = {9, 9};
    EXPECT_EQ(lib.GetServerGid(kHost, closed, image), 0);
    EXPECT_EQ(image, (std::vector<uint8_t>{9, 9}));
}

TEST_F(KestVPNLibFacade, LogoutEndsTheSessionAndForgetsIt) {
    Start();
    ASSERT_EQ(Query(), 0);
    ASSERT_EQ(LoginUPwd(), 0);
    std::string sid = lib.getSid();
    ASSERT_TRUE(gw->isLiveSession(sid));
    EXPECT_EQ(lib.GetServerVersion(), 3);

    EXPECT_EQ(lib.LogOutVPN(kHost, port), 0);
    auto logouts = gw->requestsTo("/zent/login/logout");
    ASSERT_EQ(logouts.size(), 1u);
    std::string sent;
    EXPECT_TRUE(logouts[0].cookie("kestafasfasfassession_id", &sent));
    EXPECT_EQ(sent, sid);
    EXPECT_FALSE(gw->isLiveSession(sid));
    EXPECT_EQ(lib.getSid(), "");
    EXPECT_EQ(lib.GetServerVersion(), 0);
    // A logout that cannot reach the gateway still forgets the session.
    gw->stop();
    EXPECT_EQ(lib.LogOutVPN(kHost, port), 0);
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/kest-facade-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string path;
};

TEST_F(KestVPNLibFacade, LogoutRemovesTheCryptoCardCertificate) {
    TempDir tmp;
    TempDir outside;
    const char* oldTmp = getenv("TMPDIR");
    std::string savedTmp = oldTmp ? oldTmp : "";
    setenv("TMPDIR", tmp.path.c_str(), 1);
    const std::string cert = tmp.path + "/tmpcert.cer";
    const std::string victim = outside.path + "/keep.txt";
    std::ofstream(victim) << "keep";

    struct Case {
        const char* what;
        bool cryptcard;
        bool symlinkToVictim;
        bool removed;
    } cases[] = {
        {"crypto card in use: file removed", true, false, true},
        {"crypto card in use: a planted link is removed, not its target", true, true, true},
        {"no crypto card: file stays", false, false, false},
    };
    for (const auto& c : cases) {
        kest::testbed::Scenario sc;
        sc.opParams.cryptcardOff = !c.cryptcard;
        Start(sc);
        if (c.symlinkToVictim) {
            ASSERT_EQ(symlink(victim.c_str(), cert.c_str()), 0);
        } else {
            std::ofstream(cert) << "cert";
        }
        ASSERT_EQ(Query(), 0);
        ASSERT_EQ(LoginUPwd(), 0) << c.what;
        EXPECT_EQ(lib.LogOutVPN(kHost, port), 0);
        struct stat st;
        EXPECT_EQ(lstat(cert.c_str(), &st) != 0, c.removed) << c.what;
        std::ifstream in(victim);
        std::string content;
        in >> content;
        EXPECT_EQ(content, "keep") << c.what;
        unlink(cert.c_str());
        gw->stop();
    }
    // Nothing to remove is no error.
    Start(kest::testbed::Scenario());
    EXPECT_EQ(lib.LogOutVPN(kHost, port), 0);

    if (oldTmp) setenv("TMPDIR", savedTmp.c_str(), 1);
    else unsetenv("TMPDIR");
}

TEST_F(KestVPNLibFacade, ProxySettings) {
    _PROXY_INFO* pi = lib.GetProxyInfo();
    ASSERT_NE(pi, nullptr);

    EXPECT_EQ(lib.SetProxyInfo(1, "socks.example", 1080, "u", ""), 0);
    EXPECT_EQ(pi->nProxyType, 1);
    EXPECT_EQ(pi->bAnonymousProxy, 1);
    EXPECT_STREQ(pi->Socks_Proxy_Name, "socks.example");
    EXPECT_STREQ(pi->Socks_Proxy_Port, "1080");
    EXPECT_STREQ(pi->SocksUserName, "u");

    EXPECT_EQ(lib.SetProxyInfo(1, "socks.example", 1080, "u", "p"), 0);
    EXPECT_EQ(pi->bAnonymousProxy, 0);
    EXPECT_STREQ(pi->SocksPassword, "p");

    // The HTTPS fields are set beside the SOCKS5 ones, which keep their values.
    EXPECT_EQ(lib.SetProxyInfo(2, "10.0.0.1", 3128, "", ""), 0);
    EXPECT_EQ(pi->nProxyType, 2);
    EXPECT_EQ(pi->bAnonymousProxy, 1);
    EXPECT_STREQ(pi->Https_Proxy_Name, "10.0.0.1");
    EXPECT_STREQ(pi->Https_Proxy_Port, "3128");
    EXPECT_STREQ(pi->Socks_Proxy_Name, "socks.example");

    _PROXY_INFO before;
    memcpy(&before, pi, sizeof(before));
    struct Case {
        const char* what;
        int type;
        std::string addr;
        int port;
        std::string user, pwd;
    } refused[] = {
        {"empty address", 2, "", 80, "u", "p"},
        {"negative port", 1, "h", -1, "u", "p"},
        {"address longer than its field", 2, std::string(256, 'h'), 80, "u", "p"},
        {"user name longer than its field", 1, "h", 80, std::string(64, 'u'), "p"},
        {"password longer than its field", 2, "h", 80, "u", std::string(64, 'p')},
        {"port text longer than its field", 2, "h", 123456789, "u", "p"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(lib.SetProxyInfo(c.type, c.addr, c.port, c.user, c.pwd), -1) << c.what;
        EXPECT_EQ(memcmp(&before, pi, sizeof(before)), 0) << c.what << ": record changed";
    }
    // The longest texts that fit are kept whole.
    EXPECT_EQ(lib.SetProxyInfo(2, std::string(255, 'h'), 65535, std::string(63, 'u'), std::string(63, 'p')), 0);
    EXPECT_EQ(std::string(pi->Https_Proxy_Name), std::string(255, 'h'));
    EXPECT_EQ(std::string(pi->HttpsPassword), std::string(63, 'p'));

    EXPECT_EQ(lib.SetProxyInfo(7, "h", 80, "u", "p"), -1);
    EXPECT_EQ(pi->nProxyType, 0);

    EXPECT_EQ(lib.SetProxyInfo(0, "", -1, "", ""), 0);
    _PROXY_INFO zero{};
    EXPECT_EQ(memcmp(&zero, pi, sizeof(zero)), 0);
}

TEST_F(KestVPNLibFacade, LoginAndLogoutGoThroughTheConfiguredProxy) {
    Start();
    kest::testbed::TestHttpsProxy proxy;
    ASSERT_EQ(proxy.start(), 0) << proxy.lastError();
    ASSERT_EQ(lib.SetProxyInfo(2, "127.0.0.1", proxy.port(), "", ""), 0);
    ASSERT_EQ(Query(), 0);
    ASSERT_EQ(LoginUPwd(), 0);
    EXPECT_EQ(lib.LogOutVPN(kHost, port), 0);
    // Parameters, login, operation parameters, security check and logout
    // share the one connection through the proxy.
    EXPECT_EQ(proxy.connectionCount(), 1u);
    EXPECT_EQ(gw->connectionCount(), 1u);
    EXPECT_EQ(gw->requests().size(), 6u);
    EXPECT_EQ(lib.GetProxyInfo()->nProxyType, 2);
    proxy.stop();
}

TEST_F(KestVPNLibFacade, LineCheckMeasuresTheConnect) {
    Start();
    int32_t ticks = lib.CheckLineWithVPNName(kHost, std::to_string(port) + "abc", 3);
    EXPECT_GE(ticks, 0);
    EXPECT_EQ(g_iConnectOverTime.load(), 3);
    EXPECT_TRUE(gw->waitUntil([](const kest::testbed::TestGateway& g) { return g.connectionCount() == 1; }));
    EXPECT_EQ(gw->handshakeCount(), 0u);

    EXPECT_EQ(lib.CheckLineWithVPNName("no-such-host.invalid", std::to_string(port), 3), -1);
    uint16_t closed = port;
    gw->stop();
    EXPECT_EQ(lib.CheckLineWithVPNName(kHost, std::to_string(closed), 3), -1);
    SetConnectOverTime(5);
}

TEST_F(KestVPNLibFacade, LineCheckReadsAnOutOfRangePortAsNoPort) {
    // 65536 + port would wrap round onto the live gateway; it must dial
    // nothing instead, whether the gateway's port or the proxy's is too large.
    Start();
    const std::string wrapped = std::to_string(65536 + port);
    EXPECT_EQ(lib.CheckLineWithVPNName(kHost, wrapped, 3), -1);
    EXPECT_EQ(lib.CheckLineWithVPNName(kHost, "70000", 3), -1);

    kest::testbed::TestSocks5Proxy socks;
    ASSERT_EQ(socks.start(), 0);
    ASSERT_EQ(lib.SetProxyInfo(1, "127.0.0.1", 65536 + socks.port(), "", ""), 0);
    EXPECT_EQ(lib.CheckLineWithVPNName(kHost, std::to_string(port), 3), -1);
    EXPECT_EQ(socks.connectionCount(), 0u);
    EXPECT_EQ(gw->connectionCount(), 0u);
    SetConnectOverTime(5);
}

TEST_F(KestVPNLibFacade, LineCheckOfAnIPv6LiteralGoesDirect) {
    kest::testbed::Scenario sc;
    sc.bindAddress = "::1";
    Start(sc);
    // A proxy that would refuse everything is not used for an IPv6 literal.
    kest::testbed::HttpsProxyConfig cfg;
    cfg.forcedReply = "garbage\r\n\r\n";
    kest::testbed::TestHttpsProxy proxy(cfg);
    ASSERT_EQ(proxy.start(), 0);
    ASSERT_EQ(lib.SetProxyInfo(2, "127.0.0.1", proxy.port(), "", ""), 0);
    EXPECT_GE(lib.CheckLineWithVPNName("::1", std::to_string(port), 3), 0);
    EXPECT_TRUE(gw->waitUntil([](const kest::testbed::TestGateway& g) { return g.connectionCount() == 1; }));
    EXPECT_EQ(proxy.connectionCount(), 0u);
    // The login takes the same way.
    ASSERT_EQ(lib.GetLoginParam("::1", port), 0);
    EXPECT_EQ(lib.LoginVPNSvrByUPwd("::1", port, "alice", "alice-pass", false, "", ""), 0);
    EXPECT_EQ(proxy.connectionCount(), 0u);
    uint16_t closed = port;
    gw->stop();
    EXPECT_EQ(lib.CheckLineWithVPNName("::1", std::to_string(closed), 3), -1);
    SetConnectOverTime(5);
}

TEST_F(KestVPNLibFacade, LineCheckThroughProxies) {
    Start();
    kest::testbed::Socks5ProxyConfig socksCfg;
    socksCfg.userName = "su";
    socksCfg.password = "sp";
    kest::testbed::TestSocks5Proxy socks(socksCfg);
    ASSERT_EQ(socks.start(), 0);
    ASSERT_EQ(lib.SetProxyInfo(1, "127.0.0.1", socks.port(), "su", "sp"), 0);
    EXPECT_GE(lib.CheckLineWithVPNName(kHost, std::to_string(port), 3), 0);
    auto rec = socks.records();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].targetPort, port);
    EXPECT_EQ(rec[0].auth, std::string("\x01\x02su\x02sp", 7));

    kest::testbed::HttpsProxyConfig httpsCfg;
    httpsCfg.forcedReply = "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n";
    kest::testbed::TestHttpsProxy https(httpsCfg);
    ASSERT_EQ(https.start(), 0);
    ASSERT_EQ(lib.SetProxyInfo(2, "127.0.0.1", https.port(), "", ""), 0);
    EXPECT_EQ(lib.CheckLineWithVPNName(kHost, std::to_string(port), 3), -1);
    EXPECT_EQ(https.connectionCount(), 1u);
    SetConnectOverTime(5);
}

TEST_F(KestVPNLibFacade, ForgottenPasswordReceiverIsReadOnce) {
    Start();
    std::vector<uint8_t> image;
    ASSERT_GT(lib.GetServerGid(kHost, port, image), 0);
    ASSERT_EQ(lib.forgetPassword(kHost, port, "alice", "4725"), 0);
    EXPECT_EQ(lib.getPasswordReceiver(), "alice@example.com");
    EXPECT_EQ(lib.getPasswordReceiver(), "");
    // A refused request leaves no receiver behind.
    ASSERT_GT(lib.GetServerGid(kHost, port, image), 0);
    EXPECT_EQ(lib.forgetPassword(kHost, port, "alice", "0000"), -40031);
    EXPECT_EQ(lib.getPasswordReceiver(), "");
}

TEST_F(KestVPNLibFacade, AccountChangesUseTheSession) {
    Start();
    ASSERT_EQ(Query(), 0);
    ASSERT_EQ(LoginUPwd(), 0);
    EXPECT_EQ(lib.modifyMail(kHost, port, "nope"), -40010);
    EXPECT_EQ(lib.modifyPhone(kHost, port, "13900000002"), 0);
    EXPECT_EQ(lib.ModifyPasswordFromVPNSvr(kHost, port, "", "alice-pass", "alice-new"), 0);
    auto change = gw->requestsTo("/zent/chg_pwd");
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(change[0].body, "P1=alice%2Dpass&P2=alice%2Dnew");
    EXPECT_EQ(lib.ModifyPasswordFromVPNSvr(kHost, port, "alice", "wrong", "x"), 40002);
}

TEST_F(KestVPNLibFacade, DeviceCodeAndFeatureCode) {
    EXPECT_EQ(lib.getSCode(), "37433a93ff91c7ef96506b7d6cc793ec");

    // A machine without any Ethernet interface: MD5 of the empty text, and no
    // feature code.
    Misc::SetInterfaceSource([](std::vector<Misc::LinkInterface>& out) {
        out.clear();
        return true;
    });
    EXPECT_EQ(lib.getSCode(), "");
    kest::testbed::Scenario sc;
    sc.expectedDeviceCode = "1B2M2Y8AsgTpgAmY7PhCfg==";
    Start(sc);
    ASSERT_EQ(Query(), 0);
    EXPECT_EQ(LoginUPwd(), 0);
    EXPECT_EQ(gw->lastDeviceCode(), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

TEST_F(KestVPNLibFacade, SecretsNeverReachTheLogs) {
    static std::vector<std::string> lines;
    static std::mutex linesMutex;
    kest::platform::SetLogSink([](const std::string& line) {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.push_back(line);
    });
    JotterSetSink(
        [](int, const char* line, void*) {
            std::lock_guard<std::mutex> lock(linesMutex);
            lines.push_back(line);
        },
        nullptr);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();

    kest::testbed::Scenario sc;
    sc.accounts[0].password = "Pw-Secret-1";
    Start(sc);
    kest::testbed::HttpsProxyConfig cfg;
    cfg.userName = "proxyuser";
    cfg.password = "Proxy-Secret-2";
    kest::testbed::TestHttpsProxy proxy(cfg);
    ASSERT_EQ(proxy.start(), 0);
    ASSERT_EQ(lib.SetProxyInfo(2, "127.0.0.1", proxy.port(), "proxyuser", "Proxy-Secret-2"), 0);
    ASSERT_EQ(Query(), 0);
    ASSERT_EQ(lib.LoginVPNSvrByUPwd(kHost, port, "alice", "Pw-Secret-1", false, "", ""), 0);
    const std::string sid = lib.getSid();
    EXPECT_EQ(lib.ModifyPasswordFromVPNSvr(kHost, port, "", "Pw-Secret-1", "Pw-Secret-3"), 0);
    EXPECT_EQ(lib.LoginVPNSvrByCert(kHost, port, certs::ClientP12(), "Cert-Secret-4", false, ""), 50000);
    lib.GetZentVersion();
    lib.LogOutVPN(kHost, port);
    proxy.stop();

    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    kest::platform::SetLogSink(nullptr);
    JotterSetSink(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(linesMutex);
    ASSERT_FALSE(lines.empty());
    lines.push_back(out);
    lines.push_back(err);
    for (const auto& line : lines) {
        for (const std::string secret : {"Pw-Secret-1", "Pw-Secret-3", "Proxy-Secret-2", "Cert-Secret-4", sid.c_str()}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << "secret in: " << line;
        }
    }
}

}  // namespace
