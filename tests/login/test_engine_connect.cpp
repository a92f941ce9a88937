// SPDX-License-Identifier: Apache-2.0
// The connect sequence up to the login call: input checks, remembering the
// credentials, the proxy hand-off, the choice of the gateway line and the
// automatic connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "EngineTestKit.h"
#include "gateway/Transport.h"
#include "platform/Localization.h"
#include "platform/Log.h"

namespace enginetest {
namespace {

using kest::platform::L;
using kest::platform::PlistValue;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ConnectTest : public EngineTest {};

TEST_F(ConnectTest, MissingInputIsReportedAndNothingIsStored) {
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    const struct {
        LoginForm form;
        const char* key;
    } cases[] = {
        {{"", "alice", "alice-pass", true}, "LoginWnd_ChkTip_InputAddr"},
        {{"", "", "", true}, "LoginWnd_ChkTip_InputAddr"},
        {{"office", "", "alice-pass", true}, "LoginWnd_ChkTip_InputUserName"},
        {{"office", "alice", "", true}, "LoginWnd_ChkTip_InputPwd"},
    };
    for (const auto& c : cases) {
        prompts_ = ScriptedPrompts{};
        prompts_.form = c.form;
        EXPECT_EQ(engine_->ConnectClicked(), kEngineNotStarted) << c.key;
        ASSERT_EQ(prompts_.infos.size(), 1u) << c.key;
        EXPECT_EQ(prompts_.infos[0].first, L("LoginWnd_ChkTip_InfoHeader"));
        EXPECT_EQ(prompts_.infos[0].second, L(c.key));
        EXPECT_EQ(prompts_.busyOn, 0);
        EXPECT_TRUE(prompts_.results.empty());
        EXPECT_FALSE(engine_->attemptRunning());
    }
    EXPECT_FALSE(store_->lastConnectName().has_value());
    EXPECT_EQ(store_->ConnectionNameBtnClick("office").userName, "");
    EXPECT_EQ(gateway().connectionCount(), 0u);

    // Only emptiness counts: blanks pass the checks.
    fillForm("office", " ", " ");
    EXPECT_EQ(engine_->ConnectClicked(), kEngineStarted);
    runUntilFinished();
}

TEST_F(ConnectTest, CertificateProfileSkipsTheChecksAndForgetsRememberedValues) {
    startGateway();
    addProfile("cert", "certItem", "singleItem", {{"127.0.0.1", DeadPort()}});
    ASSERT_TRUE(store_->rememberCredentials("cert", true, "old-user", "old-pass").ok);

    fillForm("cert", "", "", true);
    AttemptResult result = connect();
    EXPECT_TRUE(prompts_.infos.size() == 1 && prompts_.infos[0].first == L("connect_error_refused"));
    EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
    kest::config::RememberedCredentials remembered = store_->ConnectionNameBtnClick("cert");
    EXPECT_EQ(remembered.userName, "");
    EXPECT_EQ(remembered.password, "");
}

TEST_F(ConnectTest, NameOfNoProfileEndsWithTheAddressMessage) {
    startGateway();
    fillForm("typed-by-hand", "alice", "alice-pass", true);
    AttemptResult result = connect();
    EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
    ASSERT_EQ(prompts_.infos.size(), 1u);
    EXPECT_EQ(prompts_.infos[0].first, L("IPaddress_error_title"));
    EXPECT_EQ(engine_->attemptValues().vpnaddr, "");
    EXPECT_EQ(gateway().connectionCount(), 0u);
    // The typed name did not become a profile, nor its password a secret.
    EXPECT_TRUE(store_->profileTable().empty());
    for (const auto& item : credentials_.items()) EXPECT_NE(item.second, "alice-pass");
}

TEST_F(ConnectTest, RememberedCredentialsFollowTheCheckboxAndStayOutOfTheDefaultsFile) {
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});

    fillForm("office", "alice", "alice-pass", true);
    ASSERT_EQ(connect().kind, AttemptResult::Kind::Connected);
    kest::config::RememberedCredentials remembered = store_->ConnectionNameBtnClick("office");
    EXPECT_EQ(remembered.userName, "alice");
    EXPECT_EQ(remembered.password, "alice-pass");
    std::optional<kest::config::LastLogin> last = store_->LoadSettingsFromUserDefault();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->connectionName, "office");
    EXPECT_TRUE(last->remember);
    EXPECT_EQ(last->password, "alice-pass");
    EXPECT_EQ(ReadFile(folder_ + "/defaults.plist").find("alice-pass"), std::string::npos);

    lib_.LogOutVPN("127.0.0.1", gateway().port());
    fillForm("office", "alice", "alice-pass", false);
    connect();
    remembered = store_->ConnectionNameBtnClick("office");
    EXPECT_EQ(remembered.userName, "");
    EXPECT_EQ(remembered.password, "");
    EXPECT_FALSE(store_->saveFlag());
}

TEST_F(ConnectTest, RefusedCredentialStoreIsToldAndTheLoginGoesOn) {
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    credentials_.refuse(kest::platform::CredentialStatus::Refused);
    fillForm("office", "alice", "alice-pass", true);
    AttemptResult result = connect();
    EXPECT_FALSE(prompts_.infos.empty());
    EXPECT_EQ(result.kind, AttemptResult::Kind::Connected);
    EXPECT_EQ(ReadFile(folder_ + "/defaults.plist").find("alice-pass"), std::string::npos);
}

TEST_F(ConnectTest, NoProxyIsHandedOverAsTypeZero) {
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    ASSERT_EQ(lib_.SetProxyInfo(2, "proxy.example", 3128, "u", "p"), 0);
    ASSERT_TRUE(store_->setDelegateSettings({{"state", PlistValue("NO")}, {"DelegateType", PlistValue("HTTPS")},
                                             {"DelegateAddress", PlistValue("proxy.example")},
                                             {"DelegatePort", PlistValue("3128")}})
                    .ok);
    fillForm("office", "alice", "alice-pass");
    EXPECT_EQ(connect().kind, AttemptResult::Kind::Connected);
    EXPECT_EQ(lib_.GetProxyInfo()->nProxyType, 0);
    EXPECT_EQ(prompts_.events.end(), std::find(prompts_.events.begin(), prompts_.events.end(), "proxy (busy)"));
}

TEST_F(ConnectTest, UnknownProxyCredentialsAreAskedWhileBusyAndNeverStored) {
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    ASSERT_TRUE(store_->setDelegateSettings({{"state", PlistValue("YES")}, {"DelegateType", PlistValue("HTTPS")},
                                             {"DelegateAddress", PlistValue("127.0.0.1")},
                                             {"DelegatePort", PlistValue(DeadPort())},
                                             {"UnknownDelegate", PlistValue("YES")}})
                    .ok);
    prompts_.proxyAnswers = {{"proxy-user", "proxy-secret"}};
    fillForm("office", "alice", "alice-pass");
    AttemptResult result = connect();

    // Asked after the window turned busy, before any gateway was contacted.
    ASSERT_GE(prompts_.events.size(), 2u);
    EXPECT_EQ(prompts_.events[0], "busy 1");
    EXPECT_EQ(prompts_.events[1], "proxy (busy)");
    const _PROXY_INFO* proxy = lib_.GetProxyInfo();
    EXPECT_EQ(proxy->nProxyType, 2);
    EXPECT_STREQ(proxy->Https_Proxy_Name, "127.0.0.1");
    EXPECT_STREQ(proxy->HttpsUserName, "proxy-user");
    EXPECT_EQ(proxy->bAnonymousProxy, 0);
    // The proxy leads nowhere: the gateway is never reached.
    EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
    EXPECT_EQ(gateway().connectionCount(), 0u);
    EXPECT_EQ(ReadFile(folder_ + "/defaults.plist").find("proxy-secret"), std::string::npos);
    for (const auto& item : credentials_.items()) EXPECT_NE(item.second, "proxy-secret");

    // Empty answers set the proxy up without authentication, and it is asked
    // again at the next Connect.
    prompts_.proxyAnswers = {{"", ""}};
    connect();
    EXPECT_EQ(std::count(prompts_.events.begin(), prompts_.events.end(), "proxy (busy)"), 2);
    EXPECT_EQ(lib_.GetProxyInfo()->bAnonymousProxy, 1);

    // Cancel cancels the attempt: told as cancelled, busy off, nothing sent.
    prompts_.infos.clear();
    prompts_.proxyAnswers = {{"proxy-user", "proxy-secret", true}};
    result = connect();
    EXPECT_EQ(result.kind, AttemptResult::Kind::Cancelled);
    ASSERT_EQ(prompts_.infos.size(), 1u);
    EXPECT_EQ(prompts_.infos[0].first, L("LoginWnd_AttemptCancelled"));
    EXPECT_FALSE(prompts_.busy);
    EXPECT_EQ(gateway().connectionCount(), 0u);
    EXPECT_FALSE(engine_->attemptRunning());
}

TEST_F(ConnectTest, ProxySettingsTheFacadeRefusesEndTheAttempt) {
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    ASSERT_TRUE(store_->setDelegateSettings({{"state", PlistValue("YES")}, {"DelegateType", PlistValue("SOCKS")},
                                             {"DelegateAddress", PlistValue("")},
                                             {"DelegatePort", PlistValue("1080")}})
                    .ok);
    fillForm("office", "alice", "alice-pass");
    AttemptResult result = connect();
    EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
    EXPECT_EQ(result.code, 100);
    ASSERT_EQ(prompts_.errors.size(), 1u);
    EXPECT_FALSE(prompts_.busy);
    EXPECT_EQ(gateway().connectionCount(), 0u);
}

// ---- Line selection ----

class LineTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        startGateway();
        other_ = std::make_unique<kest::testbed::TestGateway>();
        ASSERT_EQ(other_->start(), 0);
        kest::platform::SetLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex_);
            log_.push_back(line);
        });
    }
    void TearDown() override {
        kest::platform::SetLogSink(nullptr);
        other_->stop();
        EngineTest::TearDown();
    }
    std::string otherPort() const { return std::to_string(other_->port()); }
    bool logged(const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex_);
        return std::find(log_.begin(), log_.end(), line) != log_.end();
    }
    bool loggedStart(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(logMutex_);
        return std::any_of(log_.begin(), log_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    void clearLog() {
        std::lock_guard<std::mutex> lock(logMutex_);
        log_.clear();
    }

    std::unique_ptr<kest::testbed::TestGateway> other_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

TEST_F(LineTest, SingleLineUsesTheFirstLineAndProbesNothing) {
    addProfile("single", "userItem", "singleItem",
               {{"127.0.0.1", gatewayPort()}, {"127.0.0.1", otherPort()}, {"127.0.0.1", otherPort()}});
    fillForm("single", "alice", "alice-pass");
    EXPECT_EQ(connect().kind, AttemptResult::Kind::Connected);
    EXPECT_EQ(engine_->attemptValues().vpnPort, gatewayPort());
    EXPECT_EQ(engine_->attemptValues().loginType, "userItem");
    EXPECT_EQ(other_->connectionCount(), 0u);
}

TEST_F(LineTest, SingleLineConnectsWithinTheProfilesTimeOut) {
    // A line that never completes a connect, and a process whose time-out in
    // force waits without limit: only the profile's 1 s ends the attempt.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), len), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&at), len), 0);   // the queue is full now
    SetConnectOverTime(0);

    addProfile("slow", "userItem", "singleItem", {{"127.0.0.1", std::to_string(ntohs(at.sin_port))}}, "1");
    fillForm("slow", "alice", "alice-pass");
    EXPECT_EQ(connect().kind, AttemptResult::Kind::Failed);
    ASSERT_EQ(prompts_.infos.size(), 1u);
    EXPECT_EQ(prompts_.infos[0].first, L("connect_error_timed_out"));
    close(filler);
    close(listener);
    SetConnectOverTime(5);
}

TEST_F(LineTest, AutomaticBestSkipsDeadLinesAndGivesTiesToTheLaterLine) {
    // Loopback lines usually connect within the same tick, so the later one
    // wins; on a loaded machine either may measure more: the choice follows
    // the times the engine logged, whatever they are.
    addProfile("best", "userItem", "doubleItem",
               {{"127.0.0.1", DeadPort()}, {"127.0.0.1", otherPort()}, {"127.0.0.1", gatewayPort()}});
    fillForm("best", "alice", "alice-pass");
    EXPECT_EQ(connect().kind, AttemptResult::Kind::Connected);

    std::vector<int32_t> times;
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        const std::string prefix = "============连接时间差";
        for (const std::string& line : log_)
            if (line.rfind(prefix, 0) == 0) times.push_back(std::stoi(line.substr(prefix.size())));
    }
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[0], -1);
    ASSERT_GE(times[1], 0);
    ASSERT_GE(times[2], 0);
    const bool later = times[2] <= times[1];
    kest::testbed::TestGateway& chosen = later ? gateway() : *other_;
    kest::testbed::TestGateway& probed = later ? *other_ : gateway();
    const std::string chosenPort = std::to_string(chosen.port());
    EXPECT_EQ(engine_->attemptValues().vpnPort, chosenPort);
    EXPECT_TRUE(logged("=================最小时间差" + std::to_string(std::min(times[1], times[2])) + " 127.0.0.1 " +
                       chosenPort));
    EXPECT_EQ(probed.connectionCount(), 1u);  // probed (TCP only)
    EXPECT_EQ(probed.handshakeCount(), 0u);
}

TEST_F(LineTest, NoAnsweringLineEndsWithTheAddressMessageAndForgetsEarlierLines) {
    // Each method starts from an attempt that reached the gateway: a dead
    // profile must not fall back to that earlier attempt's line.
    const struct {
        const char* method;
        bool logsBest;  // only the best-line choice logs its smallest time
    } cases[] = {{"doubleItem", true}, {"doubleCopyItem", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
        fillForm("office", "alice", "wrong");
        connect();
        ASSERT_EQ(engine_->attemptValues().vpnPort, gatewayPort());
        const size_t reached = gateway().connectionCount();

        clearLog();
        addProfile("dead", "userItem", c.method, {{"127.0.0.1", DeadPort()}, {"127.0.0.1", DeadPort()}});
        prompts_.infos.clear();
        fillForm("dead", "alice", "alice-pass");
        EXPECT_EQ(connect().kind, AttemptResult::Kind::Failed);
        ASSERT_EQ(prompts_.infos.size(), 1u);
        EXPECT_EQ(prompts_.infos[0].first, L("IPaddress_error_title"));
        EXPECT_EQ(engine_->attemptValues().vpnaddr, "");
        EXPECT_EQ(engine_->attemptValues().vpnPort, "");
        EXPECT_EQ(engine_->attemptValues().connTime, -1);
        EXPECT_EQ(gateway().connectionCount(), reached) << "the credentials went to the earlier gateway";
        EXPECT_EQ(logged("=================最小时间差0  "), c.logsBest);
    }
}

TEST_F(LineTest, BackupTakesTheFirstAnsweringLineAndNeverContactsTheLinesAfterIt) {
    // A refuses, B answers: B is chosen and C, which would answer too, is
    // never probed. C is a bare listener: a probe's connection would still
    // wait in its queue (loopback completes a connect at once), even after
    // the prober closed it.
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(bind(c, reinterpret_cast<sockaddr*>(&at), len), 0);
    ASSERT_EQ(listen(c, 16), 0);
    ASSERT_EQ(getsockname(c, reinterpret_cast<sockaddr*>(&at), &len), 0);

    addProfile("backup", "userItem", "doubleCopyItem",
               {{"127.0.0.1", DeadPort()}, {"127.0.0.1", gatewayPort()}, {"127.0.0.1", std::to_string(ntohs(at.sin_port))}});
    fillForm("backup", "alice", "alice-pass");
    EXPECT_EQ(connect().kind, AttemptResult::Kind::Connected);
    EXPECT_EQ(engine_->attemptValues().vpnPort, gatewayPort());
    EXPECT_GE(engine_->attemptValues().connTime, 0);   // the chosen line's time
    const int probe = accept4(c, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_EQ(probe, -1) << "line C was contacted";
    EXPECT_EQ(errno, EAGAIN);
    if (probe >= 0) close(probe);
    close(c);
}

TEST_F(LineTest, UnknownMethodIsBackupAndTheBestLabelIsBest) {
    // A method holding the dual-best label text is read as dual best, which
    // logs its best time; backup does not.
    addProfile("label", "userItem", L("Connection_doubleline_type"),
               {{"127.0.0.1", otherPort()}, {"127.0.0.1", gatewayPort()}});
    fillForm("label", "alice", "wrong");
    connect();
    EXPECT_TRUE(loggedStart("=================最小时间差"));

    clearLog();
    addProfile("odd", "userItem", "no-such-method", {{"127.0.0.1", gatewayPort()}, {"127.0.0.1", otherPort()}});
    fillForm("odd", "alice", "wrong");
    connect();
    EXPECT_FALSE(loggedStart("=================最小时间差"));
    EXPECT_EQ(engine_->attemptValues().vpnPort, gatewayPort());
}

TEST_F(LineTest, UserPicksFromTheMeasuredLines) {
    ASSERT_TRUE(store_->setBestConnection(true).ok);
    const std::string dead = DeadPort();
    addProfile("pick", "userItem", "doubleItem", {{"127.0.0.1", dead}, {"127.0.0.1", gatewayPort()}});
    fillForm("pick", "alice", "alice-pass");
    ASSERT_EQ(engine_->ConnectClicked(), kEngineStarted);
    queues_.waitBackground();
    queues_.runMain();

    ASSERT_EQ(prompts_.lineLists.size(), 1u);
    const LineChoiceList& list = prompts_.lineLists[0];
    EXPECT_EQ(list.addresses, (std::vector<std::string>{"127.0.0.1:" + dead, "127.0.0.1:" + gatewayPort()}));
    ASSERT_EQ(list.times.size(), 2u);
    EXPECT_EQ(list.times[0], L("Unknow"));
    // The live line shows its measured ticks, whatever the machine's load made them.
    EXPECT_FALSE(list.times[1].empty());
    EXPECT_EQ(list.times[1].find_first_not_of("0123456789"), std::string::npos) << list.times[1];
    // Waiting for the user: not busy, Connect allowed, the attempt not yet over.
    EXPECT_FALSE(prompts_.busy);
    EXPECT_FALSE(engine_->attemptRunning());
    EXPECT_TRUE(prompts_.results.empty());
    EXPECT_EQ(gateway().handshakeCount(), 0u);

    EXPECT_EQ(engine_->SpeedTestWindowControllerInformationMethod(list.addresses[1]), kEngineStarted);
    EXPECT_TRUE(prompts_.busy);
    ASSERT_TRUE(runUntilFinished());
    EXPECT_EQ(prompts_.results.back().kind, AttemptResult::Kind::Connected);
    EXPECT_EQ(engine_->attemptValues().vpnPort, gatewayPort());
}

TEST_F(LineTest, PickingAnUnreachableLineIsAllowedAndFailsInTheParameterQuery) {
    ASSERT_TRUE(store_->setBestConnection(true).ok);
    addProfile("pick", "userItem", "doubleItem", {{"127.0.0.1", DeadPort()}, {"127.0.0.1", gatewayPort()}});
    fillForm("pick", "alice", "alice-pass");
    prompts_.pickLine = 0;
    AttemptResult result = connect();
    EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
    ASSERT_EQ(prompts_.infos.size(), 1u);
    EXPECT_EQ(prompts_.infos[0].first, L("connect_error_refused"));
}

TEST_F(LineTest, TheChoiceUsesTheProfileNamedAtConnect) {
    ASSERT_TRUE(store_->setBestConnection(true).ok);
    addProfile("pick", "userItem", "doubleItem", {{"127.0.0.1", DeadPort()}, {"127.0.0.1", gatewayPort()}});
    // A profile of another type under the name typed later: a certificate login.
    addProfile("other", "certItem", "singleItem", {{"127.0.0.1", otherPort()}});
    fillForm("pick", "alice", "alice-pass");
    ASSERT_EQ(engine_->ConnectClicked(), kEngineStarted);
    queues_.waitBackground();
    queues_.runMain();
    ASSERT_EQ(prompts_.lineLists.size(), 1u);
    fillForm("other", "alice", "alice-pass");  // the user picks another profile while the list waits
    ASSERT_EQ(engine_->SpeedTestWindowControllerInformationMethod(prompts_.lineLists[0].addresses[1]), kEngineStarted);
    ASSERT_TRUE(runUntilFinished());
    EXPECT_EQ(prompts_.results.back().kind, AttemptResult::Kind::Connected);
    EXPECT_EQ(gateway().requestsTo("/zent/login/user_pswd").size(), 1u);
    EXPECT_EQ(gateway().requestsTo("/zent/login/cert").size(), 0u);
}

TEST_F(LineTest, AListLeftOpenNeverStartsAnotherLogin) {
    ASSERT_TRUE(store_->setBestConnection(true).ok);
    addProfile("pick", "userItem", "doubleItem", {{"127.0.0.1", DeadPort()}, {"127.0.0.1", gatewayPort()}});
    addProfile("single", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    const std::string line = "127.0.0.1:" + gatewayPort();

    // Nothing offered yet: a choice is refused.
    EXPECT_EQ(engine_->SpeedTestWindowControllerInformationMethod(line), kEngineNotStarted);

    // The list waits; a newer Connect logs in on its own: the old list's
    // choice, now made while connected, starts nothing.
    fillForm("pick", "alice", "alice-pass");
    ASSERT_EQ(engine_->ConnectClicked(), kEngineStarted);
    queues_.waitBackground();
    queues_.runMain();
    ASSERT_EQ(prompts_.lineLists.size(), 1u);
    fillForm("single", "alice", "alice-pass");
    EXPECT_EQ(connect().kind, AttemptResult::Kind::Connected);
    EXPECT_EQ(engine_->SpeedTestWindowControllerInformationMethod(line), kEngineNotStarted);

    // A choice is taken once: repeating it starts nothing either.
    gateway().clearRecords();
    fillForm("pick", "alice", "alice-pass");
    ASSERT_EQ(engine_->ConnectClicked(), kEngineStarted);
    queues_.waitBackground();
    queues_.runMain();
    ASSERT_EQ(prompts_.lineLists.size(), 2u);
    ASSERT_EQ(engine_->SpeedTestWindowControllerInformationMethod(line), kEngineStarted);
    ASSERT_TRUE(runUntilFinished());
    size_t results = prompts_.results.size();
    EXPECT_EQ(engine_->SpeedTestWindowControllerInformationMethod(line), kEngineNotStarted);
    EXPECT_FALSE(prompts_.busy);
    EXPECT_EQ(prompts_.results.size(), results);
    EXPECT_EQ(gateway().requestsTo("/zent/login/user_pswd").size(), 1u);
}

// ---- One attempt at a time, automatic connection ----

TEST_F(ConnectTest, SecondRequestsAreRefusedWhileAnAttemptRuns) {
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    fillForm("office", "alice", "alice-pass");
    ASSERT_EQ(engine_->ConnectClicked(), kEngineStarted);
    ASSERT_TRUE(engine_->attemptRunning());
    size_t events = prompts_.events.size();
    EXPECT_EQ(engine_->ConnectClicked(), kEngineBusy);
    EXPECT_EQ(engine_->ForgetPasswordClick(), kEngineBusy);
    EXPECT_EQ(engine_->SpeedTestWindowControllerInformationMethod("127.0.0.1:1"), kEngineBusy);
    EXPECT_EQ(engine_->autoRunningSettings(), kEngineBusy);
    EXPECT_EQ(prompts_.events.size(), events);
    ASSERT_TRUE(runUntilFinished());
    EXPECT_EQ(prompts_.results.size(), 1u);
    EXPECT_EQ(prompts_.results[0].kind, AttemptResult::Kind::Connected);
    EXPECT_FALSE(engine_->attemptRunning());
}

TEST_F(ConnectTest, AutomaticConnectionFillsTheFormFromItsProfile) {
    startGateway();
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    ASSERT_TRUE(store_->rememberCredentials("office", true, "alice", "alice-pass").ok);
    ASSERT_TRUE(store_->setStartSettings({{"autoRunning", PlistValue("NO")},
                                          {"autoConnection", PlistValue("YES")},
                                          {"StartConnectionName", PlistValue("office")}})
                    .ok);
    prompts_.form.saveSettings = true;
    EXPECT_EQ(engine_->autoRunningSettings(), kEngineStarted);
    EXPECT_EQ(prompts_.events.front(), "fill office");
    EXPECT_EQ(prompts_.form.userName, "alice");
    ASSERT_TRUE(runUntilFinished());
    EXPECT_EQ(prompts_.results.back().kind, AttemptResult::Kind::Connected);
}

TEST_F(ConnectTest, AutomaticConnectionDoesNothingWithoutItsProfileOrSwitch) {
    startGateway();
    ASSERT_TRUE(store_->setStartSettings({{"autoConnection", PlistValue("YES")},
                                          {"StartConnectionName", PlistValue("deleted")}})
                    .ok);
    EXPECT_EQ(engine_->autoRunningSettings(), kEngineNotStarted);
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    ASSERT_TRUE(store_->setStartSettings({{"autoConnection", PlistValue("NO")},
                                          {"StartConnectionName", PlistValue("office")}})
                    .ok);
    EXPECT_EQ(engine_->autoRunningSettings(), kEngineNotStarted);
    EXPECT_TRUE(prompts_.events.empty());
    EXPECT_EQ(gateway().connectionCount(), 0u);
}

}  // namespace
}  // namespace enginetest
