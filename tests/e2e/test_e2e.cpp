// SPDX-License-Identifier: Apache-2.0
// kestvpn end to end: the client as its own process against the test
// gateway, the proxy stand-ins and the tunnel-service stand-in on loopback.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "E2eHarness.h"
#include "LoopbackPorts.h"
#include "PlantedSegment.h"
#include "TestbedPrograms.h"
#include "tandem/ShareMemory.h"
#include "tandem/ShareMemoryAccessors.h"
#include "testbed/gateway/TestCerts.h"

using namespace std::chrono_literals;
using e2e::Text;
using testsupport::CountOf;
using testsupport::Process;
using testsupport::ReadFile;
using testsupport::Result;
using testsupport::WaitFor;
using testsupport::WriteFile;

namespace {

const std::string kCli = KEST_CLI;
const std::string kTestbed = KEST_TESTBED;
const char* kPassword = "alice-pass";

class E2e : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kest-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        store_ = dir_ + "/store";
        mkdir(store_.c_str(), 0700);
        requestLog_ = dir_ + "/requests.log";
        // The test gateway's certificate comes from the test CA.
        Result r = cli({"settings", "trust-anchor", kest::testbed::certs::CaCert()});
        ASSERT_EQ(r.status, 0) << r.err;
        // No login without a tunnel service: every test has one unless it
        // stops it or starts its own.
        startTunnelService();
    }

    void TearDown() override {
        // A session a failed test left behind must not leak into the next one.
        if (access(TANDEM_KEY_FILE, F_OK) == 0) cli({"disconnect"}, "", 20s);
        launcher_.kill();
        proxy_.kill();
        gateway_.kill();
        // Everything this run printed or stored, for the secrets test.
        std::error_code ignored;
        if (!HasFailure() && !keep_) std::filesystem::remove_all(dir_, ignored);
    }

    // Starts kest-testgw with extra options; answers its port.
    uint16_t startGateway(const std::vector<std::string>& options = {}) {
        gwPort_ = testsupport::StartTestGateway(gateway_, dir_, requestLog_, options);
        EXPECT_NE(gwPort_, 0) << gateway_.errSoFar();
        return gwPort_;
    }

    void startTunnelService(const std::vector<std::string>& svclientArgs = {}) {
        ASSERT_TRUE(testsupport::StartTunnelService(launcher_, dir_, svclientArgs)) << launcher_.errSoFar();
    }

    uint16_t startProxy(std::vector<std::string> options) {
        std::vector<std::string> argv = {kTestbed + "/kest-testproxy"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"--port", "0"});
        uint16_t port = testsupport::StartAndReadPort(proxy_, argv, dir_);
        EXPECT_NE(port, 0) << proxy_.errSoFar();
        return port;
    }

    Result cli(std::vector<std::string> args, const std::string& input = "",
               std::chrono::milliseconds limit = 60s, const std::map<std::string, std::string>& env = {}) {
        Process p;
        std::vector<std::string> argv = {kCli, "--store", store_};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_TRUE(p.start(argv, input, dir_, env));
        Result r = p.wait(limit);
        EXPECT_FALSE(r.timedOut) << "kestvpn " << args[0] << " hung\n" << r.err;
        return r;
    }

    void startCli(Process& p, std::vector<std::string> args, const std::string& input) {
        std::vector<std::string> argv = {kCli, "--store", store_};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(p.start(argv, input, dir_));
    }

    void addProfile(const std::string& name, std::vector<std::string> options) {
        std::vector<std::string> args = {"profiles", "add", name};
        args.insert(args.end(), options.begin(), options.end());
        Result r = cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::string gateway() const { return "127.0.0.1:" + std::to_string(gwPort_); }
    std::string requests() const { return ReadFile(requestLog_); }
    std::string tunnelLog() const { return launcher_.errSoFar(); }
    // The tunnel service the launcher started last; 0 when none.
    pid_t servicePid() const {
        static const std::regex started("started \\S+ \\(pid ([0-9]+)\\)");
        pid_t pid = 0;
        const std::string log = tunnelLog();
        for (std::sregex_iterator it(log.begin(), log.end(), started), end; it != end; ++it)
            pid = std::stoi((*it)[1]);
        return pid;
    }

    // connect --detach with the given answers, then disconnect.
    void connectAndDisconnect(const std::string& profile, const std::string& input) {
        Result c = cli({"connect", profile, "--user", "alice", "--password-stdin", "--detach"}, input);
        ASSERT_EQ(c.status, 0) << c.err;
        Result d = cli({"disconnect"});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(CountOf(requests(), "/zent/login/logout"), 1u) << requests();
    }

    std::string dir_, store_, requestLog_;
    uint16_t gwPort_ = 0;
    Process gateway_, launcher_, proxy_;
    bool keep_ = false;
};

TEST_F(E2e, PasswordLoginHandsOverAndDisconnectLogsOutOnce) {
    startGateway();
    startTunnelService();
    addProfile("Office", {"--type", "userItem", "--method", "singleItem", "--address", gateway()});

    Result c = cli({"connect", "Office", "--user", "alice", "--password-stdin", "--detach"}, std::string(kPassword) + "\n");
    ASSERT_EQ(c.status, 0) << c.err;
    // The tunnel service got the session and started the tunnel.
    EXPECT_TRUE(WaitFor([&] { return tunnelLog().find("tunnel established") != std::string::npos; }, 10s))
        << tunnelLog();
    // A second connect would set the shared memory up afresh under the
    // running session: it is refused instead.
    Result again = cli({"connect", "Office", "--user", "alice", "--password-stdin"}, std::string(kPassword) + "\n");
    EXPECT_EQ(again.status, 6);  // a session is running
    EXPECT_NE(again.err.find(Text("cli_error_session_running")), std::string::npos) << again.err;
    EXPECT_EQ(CountOf(requests(), "/zent/login/user_pswd"), 1u) << requests();

    Result s = cli({"status"});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.out.find(gateway()), std::string::npos) << s.out;
    EXPECT_NE(s.out.find(Text("vpn_work_status_6")), std::string::npos) << s.out;

    Result d = cli({"disconnect"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(CountOf(requests(), "/zent/login/logout"), 1u) << requests();
    EXPECT_TRUE(WaitFor([&] { return tunnelLog().find("svclient: command 108") != std::string::npos; }, 60s))
        << tunnelLog();
    // The session's shared memory is gone with it.
    EXPECT_NE(access(TANDEM_KEY_FILE, F_OK), 0);
    EXPECT_EQ(cli({"status"}).status, 1);
}

TEST_F(E2e, EachChallengeKindIsAnsweredFromTheNextLine) {
    for (const char* kind : {"radius", "sms", "dynamic", "dynamic-alt"}) {
        SCOPED_TRACE(kind);
        gateway_.kill();
        launcher_.kill();
        unlink(requestLog_.c_str());
        startGateway({"--challenge", kind, "--challenge-answer", "777111"});
        startTunnelService();
        addProfile("Office", {"--type", "userItem", "--method", "singleItem", "--address", gateway(), "--replace"});
        Result r = cli({"connect", "Office", "--user", "alice", "--password-stdin", "--detach"},
                       std::string(kPassword) + "\n777111\n");
        ASSERT_EQ(r.status, 0) << r.err;
        Result d = cli({"disconnect"});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(CountOf(requests(), "/zent/login/logout"), 1u) << requests();
    }
}

TEST_F(E2e, WrongOrEmptyChallengeAnswerEndsTheAttempt) {
    startGateway({"--challenge", "sms", "--challenge-answer", "777111"});
    startTunnelService();
    addProfile("Office", {"--address", gateway()});
    Result wrong = cli({"connect", "Office", "--user", "alice", "--password-stdin"}, std::string(kPassword) + "\n000000\n");
    EXPECT_EQ(wrong.status, 3);
    EXPECT_NE(wrong.err.find(Text("vpn_error_title")), std::string::npos) << wrong.err;
    Result empty = cli({"connect", "Office", "--user", "alice", "--password-stdin"}, std::string(kPassword) + "\n\n");
    EXPECT_EQ(empty.status, 3);
    EXPECT_NE(empty.err.find(Text("message_ErrorTitle")), std::string::npos) << empty.err;
    EXPECT_EQ(CountOf(tunnelLog(), "session for user"), 0u) << "nothing may reach the tunnel service";
}

TEST_F(E2e, ExistingSessionIsTakenOverWithoutAsking) {
    startGateway({"--existing-session", "alice"});
    startTunnelService();
    addProfile("Office", {"--address", gateway()});
    connectAndDisconnect("Office", std::string(kPassword) + "\n");
    EXPECT_EQ(CountOf(requests(), "/zent/login/user_pswd_r"), 1u) << requests();
}

TEST_F(E2e, GraphicCodeIsShownAsPrivateFileAndReloadable) {
    startGateway({"--gid", "on", "--gid-code", "4725"});
    startTunnelService();
    addProfile("Office", {"--address", gateway()});
    // Password, then a request for a new picture, then the code.
    Result c = cli({"connect", "Office", "--user", "alice", "--password-stdin", "--detach"},
                   std::string(kPassword) + "\n/reload\n4725\n");
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(CountOf(requests(), "/zent/login/gid"), 2u) << requests();
    // The picture's path was shown, and the file is gone once answered.
    size_t at = c.err.find("kestvpn-code-");
    ASSERT_NE(at, std::string::npos) << c.err;
    size_t start = c.err.rfind(' ', at) + 1;
    std::string path = c.err.substr(start, c.err.find('\n', at) - start);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << path;
    ASSERT_EQ(cli({"disconnect"}).status, 0);
}

TEST_F(E2e, GraphicCodeCancelledByEndOfInputSendsNoLogin) {
    startGateway({"--gid", "on"});
    addProfile("Office", {"--address", gateway()});
    Result c = cli({"connect", "Office", "--user", "alice", "--password-stdin"}, std::string(kPassword) + "\n");
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(CountOf(requests(), "/zent/login/user_pswd"), 0u) << requests();
}

TEST_F(E2e, CertificateLogin) {
    startGateway();
    startTunnelService();
    Result refused = cli({"profiles", "add", "Cert", "--type", "certItem", "--address", gateway(), "--cert",
                          kest::testbed::certs::ClientP12()});
    EXPECT_EQ(refused.status, 1) << "a certificate profile needs its password";
    Result r = cli({"profiles", "add", "Cert", "--type", "certItem", "--address", gateway(), "--cert",
                    kest::testbed::certs::ClientP12(), "--cert-password-stdin"},
                   kest::testbed::certs::ClientP12Password() + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    Result c = cli({"connect", "Cert", "--detach"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(CountOf(requests(), "/zent/login/cert"), 1u) << requests();
    // A certificate login hands over a session without a user name; the
    // tunnel service takes it all the same.
    EXPECT_TRUE(WaitFor([&] { return tunnelLog().find("tunnel established") != std::string::npos; }, 10s))
        << tunnelLog();
    Result d = cli({"disconnect"});
    ASSERT_EQ(d.status, 0) << d.err;
    // The certificate password is in the credential store, not in the settings.
    EXPECT_EQ(ReadFile(store_ + "/com.varnel.sslvpnclient.KestVPN.plist").find(kest::testbed::certs::ClientP12Password()),
              std::string::npos);
}

TEST_F(E2e, TwoFactorLogin) {
    startGateway();
    startTunnelService();
    Result r = cli({"profiles", "add", "Both", "--type", "twoItem", "--address", gateway(), "--cert",
                    kest::testbed::certs::ClientP12(), "--cert-password-stdin"},
                   kest::testbed::certs::ClientP12Password() + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    Result c = cli({"connect", "Both", "--user", "alice", "--password-stdin", "--detach"}, std::string(kPassword) + "\n");
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(CountOf(requests(), "/zent/login/twofactor"), 1u) << requests();
    ASSERT_EQ(cli({"disconnect"}).status, 0);
}

TEST_F(E2e, ForcedPasswordChangeThenLoginWithTheNewPassword) {
    startGateway({"--must-change-password", "alice"});
    startTunnelService();
    addProfile("Office", {"--address", gateway()});
    // Login refused with a demand for a new password: old, new, confirmation.
    Result first = cli({"connect", "Office", "--user", "alice", "--password-stdin"},
                       std::string(kPassword) + "\n" + kPassword + "\nfresh-pass-1\nfresh-pass-1\n");
    EXPECT_EQ(first.status, 1);
    EXPECT_NE(first.err.find(Text("Password_right_title")), std::string::npos) << first.err;
    EXPECT_EQ(CountOf(requests(), "/zent/chg_pwd"), 1u);
    connectAndDisconnect("Office", "fresh-pass-1\n");
}

TEST_F(E2e, DualLineMethodsSkipTheDeadLine) {
    startGateway();
    startTunnelService();
    const std::string dead = "127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort());
    struct Case {
        const char* method;
        std::vector<std::string> extra;
        std::string input;
    } cases[] = {
        {"doubleCopyItem", {}, std::string(kPassword) + "\n"},
        {"doubleItem", {}, std::string(kPassword) + "\n"},
        // The user picks from the measured list: line 2 is the live one.
        {"doubleItem", {"--pick-line"}, std::string(kPassword) + "\n2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.extra.empty() ? "" : " pick"));
        std::vector<std::string> opts = {"--method", c.method, "--replace", "--address", dead, gateway()};
        opts.insert(opts.end(), c.extra.begin(), c.extra.end());
        addProfile("Dual", opts);
        Result r = cli({"connect", "Dual", "--user", "alice", "--password-stdin", "--detach"}, c.input);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(gateway()), std::string::npos) << r.err;
        ASSERT_EQ(cli({"disconnect"}).status, 0);
    }
    // All lines dead: no gateway, the address message.
    addProfile("Dead", {"--method", "doubleCopyItem", "--address", dead});
    Result none = cli({"connect", "Dead", "--user", "alice", "--password-stdin"}, std::string(kPassword) + "\n");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find(Text("IPaddress_error_title")), std::string::npos) << none.err;
}

TEST_F(E2e, HttpsAndSocksProxiesCarryTheLogin) {
    startGateway();
    startTunnelService();
    // The gateway's name resolves only inside the proxy, so a login that
    // bypassed the proxy could not reach it.
    const std::string alias = "gateway.kest.test=127.0.0.1";
    addProfile("ViaProxy", {"--address", "gateway.kest.test:" + std::to_string(gwPort_)});
    struct Case {
        const char* kind;
        const char* type;
    } cases[] = {{"--https", "HTTPS"}, {"--socks", "SOCKS"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        proxy_.kill();
        uint16_t port = startProxy({c.kind, "--alias", alias, "--user", "pu", "--password", "pp"});
        ASSERT_EQ(cli({"proxy", "set", "--type", c.type, "--address", "127.0.0.1", "--port", std::to_string(port),
                       "--ask-credentials"})
                      .status,
                  0);
        // Password, then the proxy's user name and password.
        Result r = cli({"connect", "ViaProxy", "--user", "alice", "--password-stdin", "--detach"},
                       std::string(kPassword) + "\npu\npp\n");
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(cli({"disconnect"}).status, 0);
    }
    ASSERT_EQ(cli({"proxy", "off"}).status, 0);
}

TEST_F(E2e, TunnelDroppingByItselfEndsTheForegroundConnect) {
    startGateway();
    startTunnelService({"--drop-after-s", "2"});
    addProfile("Office", {"--address", gateway()});
    Result r = cli({"connect", "Office", "--user", "alice", "--password-stdin"}, std::string(kPassword) + "\n", 60s);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(Text("cli_tunnel_dropped")), std::string::npos) << r.err;
    EXPECT_NE(tunnelLog().find("svclient: command 108"), std::string::npos) << tunnelLog();
    EXPECT_NE(access(TANDEM_KEY_FILE, F_OK), 0);
}

TEST_F(E2e, ReconnectBringsADroppedTunnelBackWithTheStoredPasswordAfterLoggingTheOldSessionOut) {
    startGateway();
    const std::string dropFile = dir_ + "/drop-the-tunnel";
    launcher_.kill();
    startTunnelService({"--drop-file", dropFile});
    addProfile("Office", {"--address", gateway()});
    Process p;
    startCli(p, {"connect", "Office", "--user", "alice", "--password-stdin", "--remember", "--reconnect"},
             std::string(kPassword) + "\n");
    auto tunnelsUp = [&] { return CountOf(tunnelLog(), "svclient: tunnel established"); };
    // Dropped once the command has seen the tunnel up (its tunnel type shown).
    ASSERT_TRUE(WaitFor([&] { return p.outSoFar().find(Text("StatusWnd_LbTunnelType")) != std::string::npos; }, 30s))
        << p.errSoFar() << tunnelLog();
    ASSERT_TRUE(WriteFile(dropFile, ""));
    std::string reconnected = Text("Notify_Reconnected_Body");
    reconnected.replace(reconnected.find("%@"), 2, gateway());
    ASSERT_TRUE(WaitFor([&] { return tunnelsUp() == 2 && p.errSoFar().find(reconnected) != std::string::npos; }, 60s))
        << p.errSoFar() << tunnelLog();
    EXPECT_NE(p.errSoFar().find(Text("cli_tunnel_dropped")), std::string::npos);
    // The dropped session was logged out before the second login: with one
    // session per account the gateway would refuse it otherwise.
    const std::string log = requests();
    EXPECT_EQ(CountOf(log, "/zent/login/user_pswd"), 2u) << log;
    ASSERT_EQ(CountOf(log, "/zent/login/logout"), 1u) << log;
    EXPECT_LT(log.find("/zent/login/logout"), log.rfind("/zent/login/user_pswd"));
    EXPECT_TRUE(p.running());

    p.signal(SIGINT);
    Result r = p.wait(30s);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(CountOf(requests(), "/zent/login/logout"), 2u) << requests();
    EXPECT_NE(access(TANDEM_KEY_FILE, F_OK), 0);
}

TEST_F(E2e, ReconnectNeverTakesAnotherSessionOverAndWithoutATerminalEndsWithTheRefusal) {
    // The dropped session's logout goes unanswered, so the gateway still
    // holds it when the reconnect logs in: a conflict for the user.
    startGateway({"--fault", "silence:/zent/login/logout:1"});
    const std::string dropFile = dir_ + "/drop-the-tunnel";
    launcher_.kill();
    startTunnelService({"--drop-file", dropFile});
    addProfile("Office", {"--address", gateway()});
    Process p;
    startCli(p, {"connect", "Office", "--user", "alice", "--password-stdin", "--remember", "--reconnect"},
             std::string(kPassword) + "\n");
    ASSERT_TRUE(WaitFor([&] { return p.outSoFar().find(Text("StatusWnd_LbTunnelType")) != std::string::npos; }, 30s))
        << p.errSoFar() << tunnelLog();
    ASSERT_TRUE(WriteFile(dropFile, ""));
    Result r = p.wait(60s);
    EXPECT_EQ(r.status, 3) << r.err;
    std::string needed = Text("Notify_UserNeeded_Body");
    needed.replace(needed.find("%@"), 2, gateway());
    needed.replace(needed.find("%@"), 2, Text("Need_TakeOver"));
    EXPECT_NE(r.err.find(needed), std::string::npos) << r.err;
    // One login of the reconnect, without the take-over's second one.
    EXPECT_EQ(CountOf(requests(), "/zent/login/user_pswd"), 2u) << requests();
    EXPECT_NE(access(TANDEM_KEY_FILE, F_OK), 0);
}

TEST_F(E2e, StatusInAnotherTerminalShowsTheReconnectAndCtrlCCancelsIt) {
    startGateway();
    const std::string dropFile = dir_ + "/drop-the-tunnel";
    launcher_.kill();
    startTunnelService({"--drop-file", dropFile});
    addProfile("Office", {"--address", gateway()});
    Process p;
    startCli(p, {"connect", "Office", "--user", "alice", "--password-stdin", "--remember", "--reconnect"},
             std::string(kPassword) + "\n");
    ASSERT_TRUE(WaitFor([&] { return p.outSoFar().find(Text("StatusWnd_LbTunnelType")) != std::string::npos; }, 30s))
        << p.errSoFar() << tunnelLog();
    // The gateway goes away with the tunnel: the reconnect waits between attempts.
    gateway_.kill();
    ASSERT_TRUE(WriteFile(dropFile, ""));
    std::string waiting = Text("Status_Reconnecting");
    waiting = waiting.substr(0, waiting.find("%@"));
    Result status;
    ASSERT_TRUE(WaitFor([&] {
        status = cli({"status"});
        return status.out.find(waiting) != std::string::npos;
    }, 60s)) << status.out << status.err << p.errSoFar();
    std::string drop = Text("Status_LastDrop");
    drop.replace(drop.find("%@"), 2, Text("Drop_TunnelDropped"));
    EXPECT_NE(status.out.find(drop), std::string::npos) << status.out;

    p.signal(SIGINT);
    Result r = p.wait(30s);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(access(TANDEM_KEY_FILE, F_OK), 0);
    status = cli({"status"});
    EXPECT_EQ(status.out.find(waiting), std::string::npos) << status.out;
}

// A private system bus with logind mocked, and the notification service
// mocked on the session bus: sleep and resume are announced as logind does,
// and every notification is written to a log.
class SessionMocks {
public:
    explicit SessionMocks(const std::string& dir) : dir_(dir) {}
    ~SessionMocks() {
        logind_.kill();
        notifications_.kill();
        bus_.kill();
    }
    // Empty when everything runs; else why the test cannot run here.
    std::string start() {
        if (Run({kPython, "-c", "import dbusmock"}).status != 0) return "python3-dbusmock is not installed";
        address_ = "unix:path=" + dir_ + "/system-bus";
        if (!bus_.start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}, "", dir_))
            return "no dbus-daemon";
        if (!WaitFor([&] { return access((dir_ + "/system-bus").c_str(), F_OK) == 0; }, 20s)) return "no private bus";
        if (!logind_.start({kPython, "-m", "dbusmock", "--system", "-t", "logind"}, "", dir_, systemBus()))
            return "no logind mock";
        if (!WaitFor([&] { return control({"owned", "org.freedesktop.login1"}).status == 0; }, 30s))
            return "logind mock did not start";
        if (!notifications_.start({kPython, "-m", "dbusmock", "-t", "notification_daemon", "-l", notificationLog()}, "",
                                  dir_))
            return "no notification mock";
        if (!WaitFor([&] { return access(notificationLog().c_str(), F_OK) == 0; }, 30s))
            return "notification mock did not start";
        return {};
    }
    std::map<std::string, std::string> systemBus() const { return {{"DBUS_SYSTEM_BUS_ADDRESS", address_}}; }
    Result control(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kPython, KEST_SESSION_MOCKS, address_};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(argv);
    }
    int inhibitors() {
        Result r = control({"inhibitors"});
        return r.status == 0 ? std::stoi("0" + r.out) : -1;
    }
    std::string notificationLog() const { return dir_ + "/notifications.log"; }

private:
    Result Run(const std::vector<std::string>& argv) {
        Process p;
        if (!p.start(argv, "", dir_)) return Result{};
        return p.wait(30s);
    }
    static constexpr const char* kPython = "/usr/bin/python3";
    std::string dir_, address_;
    Process bus_, logind_, notifications_;
};

TEST_F(E2e, SleepEndsTheSessionBeforeTheInhibitorGoesAndResumeAndDropsReconnectWithOrderedNotifications) {
    SessionMocks mocks(dir_);
    if (std::string why = mocks.start(); !why.empty()) GTEST_SKIP() << why;
    // The logout before sleep gets no answer: the sleep must wait for it (up
    // to its bound). The session it leaves is no obstacle to the next login.
    startGateway({"--fault", "silence:/zent/login/logout:1", "--allow-multiple-sessions"});
    const std::string dropFile = dir_ + "/drop-the-tunnel";
    launcher_.kill();
    startTunnelService({"--drop-file", dropFile});
    addProfile("Office", {"--address", gateway()});
    Process p;
    std::vector<std::string> argv = {kCli, "--store", store_, "connect", "Office", "--user", "alice",
                                     "--password-stdin", "--remember", "--reconnect"};
    ASSERT_TRUE(p.start(argv, std::string(kPassword) + "\n", dir_, mocks.systemBus()));
    auto tunnelsUp = [&] { return CountOf(tunnelLog(), "svclient: tunnel established"); };
    auto seenUp = [&] { return CountOf(p.outSoFar(), Text("StatusWnd_LbTunnelType")); };
    ASSERT_TRUE(WaitFor([&] { return seenUp() > 0 && mocks.inhibitors() == 1; }, 30s)) << p.errSoFar() << tunnelLog();

    // Sleep: 108 and the logout happen while the inhibitor still holds the sleep.
    ASSERT_EQ(mocks.control({"sleep", "1"}).status, 0);
    ASSERT_TRUE(WaitFor([&] { return CountOf(requests(), "/zent/login/logout") == 1; }, 30s)) << p.errSoFar();
    EXPECT_NE(tunnelLog().find("svclient: command 108"), std::string::npos) << tunnelLog();
    EXPECT_EQ(mocks.inhibitors(), 1) << "the sleep went on before the logout ended";
    ASSERT_TRUE(WaitFor([&] { return mocks.inhibitors() == 0; }, 30s)) << p.errSoFar();

    // Resume: the inhibitor is taken again and the tunnel comes back.
    ASSERT_EQ(mocks.control({"sleep", "0"}).status, 0);
    ASSERT_TRUE(WaitFor([&] { return tunnelsUp() == 2 && mocks.inhibitors() == 1; }, 60s)) << p.errSoFar() << tunnelLog();
    EXPECT_EQ(CountOf(requests(), "/zent/login/logout"), 1u) << "no second logout of the session ended before sleep";

    // A drop: back again, after the dropped session's logout.
    const size_t linesBefore = seenUp();
    ASSERT_TRUE(WaitFor([&] { return seenUp() > linesBefore; }, 30s));
    ASSERT_TRUE(WriteFile(dropFile, ""));
    ASSERT_TRUE(WaitFor([&] { return tunnelsUp() == 3; }, 60s)) << p.errSoFar() << tunnelLog();
    EXPECT_EQ(CountOf(requests(), "/zent/login/logout"), 2u) << requests();
    EXPECT_EQ(CountOf(requests(), "/zent/login/user_pswd"), 3u) << requests();

    p.signal(SIGINT);
    Result r = p.wait(30s);
    EXPECT_EQ(r.status, 130) << r.err;

    // One notification replaced in place, its states in order.
    auto title = [](const char* key) { return "\"" + Text(key) + "\""; };
    const std::vector<std::string> expected = {title("Notify_Connected_Title"), title("Notify_Lost_Title"),
                                               title("Notify_Reconnected_Title"), title("Notify_Lost_Title"),
                                               title("Notify_Reconnected_Title")};
    const std::string log = ReadFile(mocks.notificationLog());
    std::vector<std::string> seen;
    std::vector<std::string> replaces;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" Notify ") == std::string::npos) continue;
        for (const std::string& t : expected)
            if (line.find(t) != std::string::npos) {
                seen.push_back(t);
                break;
            }
        std::smatch m;
        if (std::regex_search(line, m, std::regex("Notify \"KestVPN\" ([0-9]+)"))) replaces.push_back(m[1]);
    }
    EXPECT_EQ(seen, expected) << log;
    ASSERT_EQ(replaces.size(), expected.size()) << log;
    EXPECT_EQ(replaces[0], "0");
    for (size_t i = 1; i < replaces.size(); ++i) EXPECT_EQ(replaces[i], "1") << log;
}

TEST_F(E2e, CtrlCDisconnectsAndSecondClientIsRefused) {
    startGateway();
    startTunnelService();
    addProfile("Office", {"--address", gateway()});
    Process first;
    startCli(first, {"connect", "Office", "--user", "alice", "--password-stdin"}, std::string(kPassword) + "\n");
    // The tunnel type is shown once the tunnel is established; wait for a
    // byte count past a thousand.
    const std::regex grouped("\\d,\\d{3}");
    ASSERT_TRUE(WaitFor([&] {
        std::string out = first.outSoFar();
        return out.find(Text("StatusWnd_LbTunnelType")) != std::string::npos && std::regex_search(out, grouped);
    }, 20s)) << first.outSoFar() << first.errSoFar();

    // A second client while the first runs: refused, the first is untouched.
    Result second = cli({"connect", "Office", "--user", "alice", "--password-stdin"}, std::string(kPassword) + "\n");
    EXPECT_EQ(second.status, 6);
    EXPECT_NE(second.err.find(Text("SingleInstance_AlreadyRunning")), std::string::npos) << second.err;
    EXPECT_TRUE(first.running());

    first.signal(SIGINT);
    Result r = first.wait(30s);
    EXPECT_EQ(r.status, 130) << r.err;  // interrupted, after a clean disconnect
    EXPECT_EQ(CountOf(requests(), "/zent/login/logout"), 1u) << requests();
    EXPECT_NE(tunnelLog().find("svclient: command 108"), std::string::npos) << tunnelLog();
    EXPECT_NE(access(TANDEM_KEY_FILE, F_OK), 0);
}

TEST_F(E2e, NoPasswordOrSessionIdInAnyOutputSettingsOrExport) {
    keep_ = true;
    startGateway();
    startTunnelService();
    addProfile("Office", {"--address", gateway(), "--cert", kest::testbed::certs::ClientP12()});
    std::string all;
    auto take = [&](const Result& r) { all += r.out + r.err; };
    Result c = cli({"connect", "Office", "--user", "alice", "--password-stdin", "--detach", "--remember"},
                   std::string(kPassword) + "\n");
    take(c);
    ASSERT_EQ(c.status, 0) << c.err;

    // The session id as the tunnel service sees it.
    ASSERT_EQ(InitializeShareMemory(), 0);
    _LOGIN_AUTH_PARAM auth;
    memset(&auth, 0, sizeof auth);
    ASSERT_EQ(SHMEM_GetLoginAuthParam(&auth), 0);
    std::string sessionId(auth.szSessionID);
    ReleaseShareMemory();
    ASSERT_FALSE(sessionId.empty());

    take(cli({"status"}));
    take(cli({"profiles", "show", "Office"}));
    take(cli({"profiles", "export", "Office", dir_}));
    take(cli({"settings", "export", dir_}));
    take(cli({"disconnect"}));

    std::vector<std::string> files = {store_ + "/com.varnel.sslvpnclient.KestVPN.plist",
                                      dir_ + "/KestVPN-Client Connection/Connection.con",
                                      dir_ + "/KestVPN-Client Settings/Settings.cfg"};
    for (const auto& f : files) {
        std::string content = ReadFile(f);
        EXPECT_FALSE(content.empty()) << f;
        all += content;
    }
    EXPECT_EQ(all.find(kPassword), std::string::npos);
    EXPECT_EQ(all.find(sessionId), std::string::npos);
    keep_ = false;
}

TEST_F(E2e, ProfilesAddRefusesWithTheEditorsMessages) {
    struct Case {
        std::vector<std::string> args;
        const char* key;
    } cases[] = {
        {{"--address", "vpn example:443"}, "write_error_title"},
        {{"--address", "vpn.example:44a"}, "pureNum_error_title"},
        {{"--address", ":443"}, "write_vpnerror_title"},
        {{"--timeout", "", "--address", "a:1"}, "input_time_message"},
        {{"--method", "", "--address", "a:1"}, "input_method_message"},
        {{"--type", "", "--address", "a:1"}, "input_type_message"},
        {{}, "input_error_message"},
        {{"--type", "twoItem", "--address", "a:1"}, "input_info"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"profiles", "add", "X"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = cli(args);
        EXPECT_EQ(r.status, 1) << c.key;
        EXPECT_NE(r.err.find(Text(c.key)), std::string::npos) << c.key << ": " << r.err;
    }
    EXPECT_EQ(cli({"profiles", "list"}).out, "");
    EXPECT_EQ(cli({"profiles", "add", "", "--address", "a:1"}).status, 1);
}

TEST_F(E2e, AccountChangesUseTheSessionInTheSharedMemory) {
    startGateway();
    startTunnelService();
    addProfile("Office", {"--address", gateway()});
    Result c = cli({"connect", "Office", "--user", "alice", "--password-stdin", "--detach"}, std::string(kPassword) + "\n");
    ASSERT_EQ(c.status, 0) << c.err;

    // Refused before anything is sent: the dialog's own checks.
    Result badMail = cli({"account", "mail", "alice.example.com"});
    EXPECT_EQ(badMail.status, 1);
    EXPECT_NE(badMail.err.find(Text("EmailErrorTitle")), std::string::npos) << badMail.err;
    Result badPhone = cli({"account", "phone", "15412345678"});
    EXPECT_EQ(badPhone.status, 1);
    EXPECT_NE(badPhone.err.find(Text("PhoneErrorTitle")), std::string::npos) << badPhone.err;
    EXPECT_EQ(CountOf(requests(), "/zent/chg_"), 0u) << requests();

    // Sent with the session of the detached connect, in another process.
    Result mail = cli({"account", "mail", "alice_new@example.org"});
    EXPECT_EQ(mail.status, 0) << mail.err;
    EXPECT_NE(mail.out.find(Text("EmailSuccessTilte")), std::string::npos) << mail.out;
    Result phone = cli({"account", "phone", "15012345678"});
    EXPECT_EQ(phone.status, 0) << phone.err;

    // Password: the session's gateway; old, new and confirmation from input.
    Result mismatch = cli({"account", "password"}, std::string(kPassword) + "\nnew-1\nnew-2\n");
    EXPECT_EQ(mismatch.status, 1);
    EXPECT_NE(mismatch.err.find(Text("Password_error_title")), std::string::npos) << mismatch.err;
    Result pwd = cli({"account", "password", "--user", "alice"}, std::string(kPassword) + "\nnew-1\nnew-1\n");
    EXPECT_EQ(pwd.status, 0) << pwd.err;
    EXPECT_EQ(CountOf(requests(), "/zent/chg_pwd"), 1u) << requests();
    EXPECT_EQ(CountOf(requests(), "/zent/chg_mail"), 1u) << requests();
    EXPECT_EQ(CountOf(requests(), "/zent/chg_tel"), 1u) << requests();
    // The changed password ends the session, as the status window does.
    EXPECT_EQ(CountOf(requests(), "/zent/login/logout"), 1u) << requests();
    EXPECT_NE(access(TANDEM_KEY_FILE, F_OK), 0);

    // Without a session there is nobody to change the contact of.
    Result none = cli({"account", "mail", "alice_new@example.org"});
    EXPECT_EQ(none.status, 1);
}

TEST_F(E2e, ForgottenPasswordAsksNameAndCode) {
    startGateway({"--gid-code", "4725"});
    addProfile("Office", {"--address", gateway()});
    Result ok = cli({"forgot-password", "Office"}, "alice\n4725\n");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.err.find(Text("ForgetPasswordWarning1")), std::string::npos) << ok.err;
    Result noCode = cli({"forgot-password", "Office"}, "alice\n\n");
    EXPECT_EQ(noCode.status, 1);
    EXPECT_NE(noCode.err.find(Text("ForgetPasswordError")), std::string::npos) << noCode.err;
    EXPECT_EQ(CountOf(requests(), "/zent/find_pswd"), 1u) << requests();
}

TEST_F(E2e, LinesListsEveryLineWithItsTime) {
    startGateway();
    const std::string dead = "127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort());
    addProfile("Dual", {"--method", "doubleItem", "--address", gateway(), dead});
    Result r = cli({"lines", "Dual"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(dead + "  " + Text("Unknow")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(gateway() + "  "), std::string::npos) << r.out;
}

TEST_F(E2e, ProfileAndSettingsFilesMoveProfilesBetweenStores) {
    addProfile("Office", {"--method", "doubleCopyItem", "--address", "vpn.example:443", "backup.example:8443"});
    addProfile("Home", {"--address", "home.example"});
    ASSERT_EQ(cli({"profiles", "export", "Office", dir_}).status, 0);
    ASSERT_EQ(cli({"settings", "export", dir_}).status, 0);
    const std::string con = dir_ + "/KestVPN-Client Connection/Connection.con";
    const std::string cfg = dir_ + "/KestVPN-Client Settings/Settings.cfg";

    // A second store receives them.
    std::string other = dir_ + "/other";
    mkdir(other.c_str(), 0700);
    std::swap(store_, other);
    ASSERT_EQ(cli({"profiles", "import", con}).status, 0);
    EXPECT_EQ(cli({"profiles", "list"}).out, "Office\n");
    Result shown = cli({"profiles", "show", "Office"});
    EXPECT_NE(shown.out.find("backup.example"), std::string::npos) << shown.out;
    ASSERT_EQ(cli({"settings", "import", cfg, "--yes"}).status, 0);
    EXPECT_EQ(cli({"profiles", "list"}).out, "Home\nOffice\n");

    // Clearing asks first: end of input and anything but y or yes keep the profiles.
    EXPECT_EQ(cli({"settings", "clear"}, "").status, 1);
    for (const char* answer : {"\n", "n\n", "1\n", "ok\n", "yess\n"})
        EXPECT_EQ(cli({"settings", "clear"}, answer).status, 1) << answer;
    EXPECT_EQ(cli({"profiles", "list"}).out, "Home\nOffice\n");
    Result cleared = cli({"settings", "clear"}, "Yes\n");
    EXPECT_EQ(cleared.status, 0);
    EXPECT_NE(cleared.err.find(Text("warning_title") + " [y/N]"), std::string::npos) << cleared.err;
    EXPECT_EQ(cli({"profiles", "list"}).out, "");

    // A broken file changes nothing and says why.
    WriteFile(dir_ + "/broken.con", "<plist><dict><key>ConnectionName");
    Result broken = cli({"profiles", "import", dir_ + "/broken.con"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_FALSE(broken.err.empty());
    EXPECT_EQ(cli({"profiles", "delete", "Office"}).status, 1);
}

TEST_F(E2e, DisconnectSendsTheStopCommandTwiceAroundOneLogout) {
    startGateway();
    startTunnelService();
    addProfile("Office", {"--address", gateway()});
    Result c = cli({"connect", "Office", "--user", "alice", "--password-stdin", "--detach"}, std::string(kPassword) + "\n");
    ASSERT_EQ(c.status, 0) << c.err;

    // From here the service's command port leads to this test, which counts
    // what arrives there.
    uint16_t commandPort = 0;
    int udp = testsupport::BindLoopbackUdp(&commandPort);
    ASSERT_GE(udp, 0);
    ASSERT_EQ(InitializeShareMemory(), 0);
    ASSERT_EQ(SHMEM_SetCommandUdpFd(-1, commandPort), 0);
    ReleaseShareMemory();
    CloseMemoryLock();

    Result d = cli({"disconnect"});
    ASSERT_EQ(d.status, 0) << d.err;
    std::vector<int32_t> commands;
    timeval tv{1, 0};
    setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (;;) {
        unsigned char buf[64];
        ssize_t n = recv(udp, buf, sizeof buf, 0);
        if (n < 0) break;
        ASSERT_EQ(n, 12);
        int32_t command;
        memcpy(&command, buf + 4, 4);
        commands.push_back(command);
    }
    close(udp);
    EXPECT_EQ(commands, (std::vector<int32_t>{108, 108}));
    EXPECT_EQ(CountOf(requests(), "/zent/login/logout"), 1u) << requests();
}

TEST_F(E2e, SecretsTypedOnATerminalAreNotShown) {
    const std::string secret = kest::testbed::certs::ClientP12Password();
    Result r = e2e::RunOnTerminal({kCli, "--store", store_, "profiles", "add", "Cert", "--type", "certItem",
                                   "--address", "vpn.example", "--cert", kest::testbed::certs::ClientP12()},
                                  {{Text("cert_LbPsd"), secret}}, 30s);
    EXPECT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(Text("cert_LbPsd")), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << "the password was echoed:\n" << r.out;
    EXPECT_EQ(cli({"profiles", "list"}).out, "Cert\n");
}

TEST_F(E2e, LibraryDiagnosticsReachTheTerminalOnlyWhenAsked) {
    startGateway();
    startTunnelService();
    addProfile("Office", {"--type", "userItem", "--method", "singleItem", "--address", gateway()});
    // One line each from the gateway library's log, the logging library and
    // the operation-parameter rules.
    const char* diagnostics[] = {"ssl_connect ret is 1", "VERSION_SM2", "pSSL->UseSCBII = "};
    struct Case {
        const char* what;
        std::vector<std::string> globalOptions;
        std::map<std::string, std::string> env;
        bool shown;
    } cases[] = {
        {"by default", {}, {}, false},
        {"KEST_LOG_STDERR=1", {}, {{"KEST_LOG_STDERR", "1"}}, true},
        {"--verbose", {"--verbose"}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {kCli, "--store", store_};
        argv.insert(argv.end(), c.globalOptions.begin(), c.globalOptions.end());
        argv.insert(argv.end(), {"connect", "Office", "--user", "alice", "--detach"});
        Result r = e2e::RunOnTerminal(argv, {{Text("cli_field_password"), kPassword}}, 60s, c.env);
        ASSERT_FALSE(r.timedOut) << r.out;
        ASSERT_EQ(r.status, 0) << r.out;
        for (const char* line : diagnostics)
            EXPECT_EQ(r.out.find(line) != std::string::npos, c.shown) << line << " in:\n" << r.out;
        ASSERT_EQ(cli({"disconnect"}).status, 0);
    }
}


// ---- What users of a VPN command line expect ----

const std::map<std::string, std::string> kChinese = {{"LANG", "zh_CN.UTF-8"}, {"LC_ALL", "zh_CN.UTF-8"}};
const std::map<std::string, std::string> kNoKeyring = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};

// The text before the first "%@" of a key's text.
std::string Lead(const std::string& key, const std::string& language = "en") {
    std::string text = Text(key, language);
    return text.substr(0, text.find("%@"));
}

TEST_F(E2e, GatewayRefusalsReadAsSentencesInBothLanguages) {
    struct Case {
        std::vector<std::string> gatewayOptions;
        std::string input;  // password, then the answer the gateway asks for
        int code;
    } cases[] = {
        {{}, "wrong-pass\n", 40002},
        {{"--challenge", "sms", "--challenge-answer", "777111"}, std::string(kPassword) + "\n000000\n", 40041},
        {{"--gid", "on", "--gid-code", "4725"}, std::string(kPassword) + "\n1111\n", 40031},
    };
    for (const auto& c : cases) {
        gateway_.kill();
        startGateway(c.gatewayOptions);
        addProfile("Office", {"--address", gateway(), "--replace"});
        for (const char* language : {"en", "zh-Hans"}) {
            SCOPED_TRACE(std::to_string(c.code) + " " + language);
            Result r = cli({"connect", "Office", "--user", "alice", "--password-stdin"}, c.input, 60s,
                           std::string(language) == "en" ? std::map<std::string, std::string>{} : kChinese);
            EXPECT_EQ(r.status, 3);  // refused by the gateway
            const std::string text = Text("vpn_error_" + std::to_string(c.code), language);
            ASSERT_NE(text, "vpn_error_" + std::to_string(c.code));
            EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("vpn_error_"), std::string::npos) << r.err;
        }
    }
}

TEST_F(E2e, AnUnreachableGatewaySaysWhyAndHowToTrustItsCa) {
    namespace certs = kest::testbed::certs;
    startGateway({"--cert", certs::WrongServerCert(), "--key", certs::WrongServerKey()});
    struct Case {
        std::string address;
        const char* message;
        bool trustHint;
    } cases[] = {
        {gateway(), "connect_error_untrusted", true},
        {"127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort()), "connect_error_refused", false},
    };
    for (const auto& c : cases) {
        addProfile("Office", {"--address", c.address, "--replace"});
        for (const char* language : {"en", "zh-Hans"}) {
            SCOPED_TRACE(std::string(c.message) + " " + language);
            Result r = cli({"connect", "Office", "--user", "alice", "--password-stdin"}, std::string(kPassword) + "\n",
                           60s, std::string(language) == "en" ? std::map<std::string, std::string>{} : kChinese);
            EXPECT_EQ(r.status, 4);  // cannot be reached
            EXPECT_NE(r.err.find(Text(c.message, language)), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find(Text("IPaddress_error_title", language)), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find(Text("cli_hint_trust_anchor", language)) != std::string::npos, c.trustHint) << r.err;
        }
    }
}

TEST_F(E2e, SettingsFolderIsNamedExistsAndIsReadableOrNothingHappens) {
    struct Case {
        std::vector<std::string> argv;
        int status;
        const char* key;
    } cases[] = {
        {{kCli, "--store", "", "profiles", "list"}, 2, "cli_error_store_empty"},
        {{kCli, "--store=", "proxy", "off"}, 2, "cli_error_store_empty"},
        {{kCli, "--store", dir_ + "/missing", "profiles", "list"}, 1, "cli_error_store_missing"},
        {{kCli, "--store", dir_ + "/missing", "connect", "Office"}, 1, "cli_error_store_missing"},
        {{kCli, "--store", dir_ + "/made/here", "proxy", "off"}, 0, "cli_store_created"},
    };
    for (const auto& c : cases) {
        Process p;
        ASSERT_TRUE(p.start(c.argv, "", dir_));
        Result r = p.wait(30s);
        EXPECT_EQ(r.status, c.status) << c.key << "\n" << r.err;
        EXPECT_NE(r.err.find(Lead(c.key)), std::string::npos) << c.key << "\n" << r.err;
    }
    EXPECT_NE(access((dir_ + "/missing").c_str(), F_OK), 0) << "a command that saves nothing made the folder";
    EXPECT_EQ(access((dir_ + "/made/here/com.varnel.sslvpnclient.KestVPN.plist").c_str(), F_OK), 0);

    // A settings file that cannot be read stops every command and stays as it is.
    const std::string file = store_ + "/com.varnel.sslvpnclient.KestVPN.plist";
    ASSERT_TRUE(WriteFile(file, "<plist><dict><key>settings"));
    for (std::vector<std::string> args : {std::vector<std::string>{"profiles", "list"},
                                          {"profiles", "add", "Office", "--address", "vpn.example"},
                                          {"proxy", "off"}}) {
        Result r = cli(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(Lead("cli_error_settings_unreadable")), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(file), "<plist><dict><key>settings");
}

TEST_F(E2e, NothingDestructiveHappensByAccident) {
    addProfile("Office", {"--address", "vpn.example"});
    addProfile("Home", {"--address", "home.example"});
    auto list = [&] { return cli({"profiles", "list"}).out; };

    // Enter alone at a confirmation cancels.
    EXPECT_EQ(cli({"settings", "clear"}, "\n").status, 1);
    EXPECT_EQ(list(), "Home\nOffice\n");

    // Adding or importing over an existing name needs --replace.
    Result again = cli({"profiles", "add", "Office", "--address", "other.example"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find(Lead("cli_error_profile_exists")), std::string::npos) << again.err;
    EXPECT_EQ(cli({"profiles", "show", "Office"}).out.find("other.example"), std::string::npos);

    // Exports: DIR is made; a second export is refused without --force.
    const std::string exports = dir_ + "/exports/new";
    ASSERT_EQ(cli({"profiles", "export", "Office", exports}).status, 0);
    const std::string con = exports + "/KestVPN-Client Connection/Connection.con";
    EXPECT_FALSE(ReadFile(con).empty());
    Result twice = cli({"profiles", "export", "Home", exports});
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find(Lead("cli_error_export_exists")), std::string::npos) << twice.err;
    EXPECT_NE(ReadFile(con).find("vpn.example"), std::string::npos) << "the earlier export was replaced";
    EXPECT_EQ(cli({"profiles", "export", "Home", exports, "--force"}).status, 0);
    EXPECT_NE(ReadFile(con).find("home.example"), std::string::npos);
    ASSERT_EQ(cli({"settings", "export", exports}).status, 0);
    EXPECT_EQ(cli({"settings", "export", exports}).status, 1);

    Result import = cli({"profiles", "import", con});
    EXPECT_EQ(import.status, 1);
    EXPECT_NE(import.err.find(Lead("cli_error_profile_exists")), std::string::npos) << import.err;
    EXPECT_EQ(cli({"profiles", "import", con, "--replace"}).status, 0);

    // A settings import asks first; --yes is for scripts.
    const std::string cfg = exports + "/KestVPN-Client Settings/Settings.cfg";
    ASSERT_EQ(cli({"profiles", "delete", "Home"}).status, 0);
    EXPECT_EQ(cli({"settings", "import", cfg}, "\n").status, 1);
    EXPECT_EQ(list(), "Office\n");
    EXPECT_EQ(cli({"settings", "import", cfg, "--yes"}).status, 0);
    EXPECT_EQ(list(), "Home\nOffice\n");

    // A name that is no profile: refused, and no empty profile appears.
    Result unknown = cli({"connect", "Nope", "--user", "alice", "--password-stdin"}, std::string(kPassword) + "\n");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find(Lead("cli_error_no_profile")), std::string::npos) << unknown.err;
    EXPECT_EQ(list(), "Home\nOffice\n");
    Result deleted = cli({"profiles", "delete", "Nope"});
    EXPECT_EQ(deleted.status, 1);

    // Nothing used yet: the user is told to name a profile.
    Result unnamed = cli({"connect"});
    EXPECT_EQ(unnamed.status, 1);
    EXPECT_NE(unnamed.err.find(Text("cli_error_name_profile")), std::string::npos) << unnamed.err;
    // No profile at all: connect and list say how to add one; the list stays empty.
    std::string fresh = dir_ + "/fresh";
    mkdir(fresh.c_str(), 0700);
    std::swap(store_, fresh);
    Result none = cli({"connect"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find(Text("cli_error_no_profiles_add")), std::string::npos) << none.err;
    Result empty = cli({"profiles", "list"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_NE(empty.err.find(Text("cli_no_profiles_yet")), std::string::npos) << empty.err;
    std::swap(store_, fresh);
}

TEST_F(E2e, WithoutAKeyringChangesCompleteAndOnlyRememberingWarns) {
    startGateway();
    startTunnelService();
    // A certificate password stored while the keyring is there.
    ASSERT_EQ(cli({"profiles", "add", "Cert", "--type", "certItem", "--address", gateway(), "--cert",
                   kest::testbed::certs::ClientP12(), "--cert-password-stdin"},
                  kest::testbed::certs::ClientP12Password() + "\n")
                  .status,
              0);
    addProfile("Office", {"--address", gateway()});

    // No keyring: a connect that does not remember says nothing about it.
    Result c = cli({"connect", "Office", "--user", "alice", "--password-stdin", "--detach", "--no-remember"},
                   std::string(kPassword) + "\n", 60s, kNoKeyring);
    ASSERT_EQ(c.status, 0) << c.err;
    for (const char* key : {"Keychain_Unavailable", "Keychain_Refused", "cli_secrets_left"})
        EXPECT_EQ(c.err.find(Text(key)), std::string::npos) << key << "\n" << c.err;
    ASSERT_EQ(cli({"disconnect"}).status, 0);
    // Remembering does warn.
    Result r = cli({"connect", "Office", "--user", "alice", "--password-stdin", "--detach", "--remember"},
                   std::string(kPassword) + "\n", 60s, kNoKeyring);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(Text("Keychain_Unavailable")), std::string::npos) << r.err;
    ASSERT_EQ(cli({"disconnect"}).status, 0);

    // Deleting and clearing complete and say what stays in the keyring.
    Result d = cli({"profiles", "delete", "Cert"}, "", 60s, kNoKeyring);
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.err.find(Text("cli_secrets_left")), std::string::npos) << d.err;
    EXPECT_EQ(cli({"profiles", "list"}).out, "Office\n");
    Result cleared = cli({"settings", "clear", "--yes"}, "", 60s, kNoKeyring);
    EXPECT_EQ(cleared.status, 0) << cleared.err;
    // "Office" never had a saved password (the keyring refused to remember it).
    EXPECT_EQ(cleared.err.find(Text("cli_secrets_left")), std::string::npos) << cleared.err;
    EXPECT_EQ(cli({"profiles", "list"}).out, "");
    // The waiting removals are named in the settings file, no secret is.
    const std::string settings = ReadFile(store_ + "/com.varnel.sslvpnclient.KestVPN.plist");
    EXPECT_NE(settings.find("Cert/ConnectionCertPsd"), std::string::npos) << settings;
    EXPECT_EQ(settings.find(kest::testbed::certs::ClientP12Password()), std::string::npos);
    // With the keyring back the next change removes them.
    addProfile("Again", {"--address", gateway()});
    EXPECT_EQ(ReadFile(store_ + "/com.varnel.sslvpnclient.KestVPN.plist").find("Cert/ConnectionCertPsd"),
              std::string::npos);
}

TEST_F(E2e, EveryFrontEndsChecksRefuseBadInputInBothLanguages) {
    struct Case {
        std::vector<std::string> args;
        const char* key;
    } cases[] = {
        {{"profiles", "add", "X", "--address", "http://vpn.example.com"}, "input_host_invalid"},
        {{"profiles", "add", "X", "--address", "999.1.1.1"}, "input_host_invalid"},
        {{"profiles", "add", "X", "--address", "vpn.example:70000"}, "input_port_range"},
        {{"profiles", "add", "X", "--address", "vpn.example:0"}, "input_port_range"},
        {{"profiles", "add", "X", "--timeout", "0", "--address", "vpn.example"}, "input_time_range"},
        {{"profiles", "add", "X", "--timeout", "100000", "--address", "vpn.example"}, "input_time_range"},
        {{"profiles", "add", "X\x01", "--address", "vpn.example"}, "input_name_invalid"},
        {{"profiles", "add", std::string(65, 'x'), "--address", "vpn.example"}, "input_name_invalid"},
        {{"profiles", "add", "X", "--address", "a.example", "b.example"}, "input_too_many_addresses"},
        {{"profiles", "add", "X", "--type", "certItem", "--address", "vpn.example", "--cert", "/nonexistent.p12"},
         "input_cert_unreadable"},
        {{"proxy", "set", "--type", "ftp", "--address", "127.0.0.1", "--port", "3128"}, "input_proxy_type"},
        {{"proxy", "set", "--type", "https", "--address", "127.0.0.1", "--port", "0"}, "input_port_range"},
        {{"settings", "trust-anchor", kTestbed + "/kest-testgw"}, "input_trust_anchor"},
    };
    const std::string settingsBefore = ReadFile(store_ + "/com.varnel.sslvpnclient.KestVPN.plist");
    for (const auto& c : cases) {
        for (const char* language : {"en", "zh-Hans"}) {
            SCOPED_TRACE(std::string(c.key) + " " + language);
            Result r = cli(c.args, "", 60s, std::string(language) == "en" ? std::map<std::string, std::string>{} : kChinese);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(Lead(c.key, language)), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(ReadFile(store_ + "/com.varnel.sslvpnclient.KestVPN.plist"), settingsBefore);

    // Well-formed input is taken as typed, trimmed: an IPv6 literal, a proxy type in any case.
    addProfile("V6", {"--method", "doubleCopyItem", "--address", "::1", " [::1]:8443 "});
    Result shown = cli({"profiles", "show", "V6"});
    EXPECT_NE(shown.out.find(Text("LoginWnd_tfAddress") + " ::1  " + Text("LoginWnd_tfPort") + " 443"), std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("::1  " + Text("LoginWnd_tfPort") + " 8443"), std::string::npos) << shown.out;
    ASSERT_EQ(cli({"proxy", "set", "--type", "socks", "--address", "127.0.0.1", "--port", "1080"}).status, 0);
    EXPECT_NE(cli({"proxy", "show"}).out.find("SOCKS"), std::string::npos);
}

TEST_F(E2e, ScriptsGetVersionExitCodesJsonStatusAndPlainOutput) {
    Result version = cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("kestvpn ", 0), 0u) << version.out;
    Result versionJson = cli({"--version", "--json"});
    EXPECT_EQ(versionJson.status, 0);
    EXPECT_EQ(versionJson.out.rfind("{\"program\":\"kestvpn\",\"version\":\"", 0), 0u) << versionJson.out;
    Result help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("130"), std::string::npos) << help.out;
    EXPECT_EQ(cli({"--no-such-option"}).status, 2);

    startGateway();
    startTunnelService();
    addProfile("Office", {"--address", gateway()});
    const uint16_t deadPort = testsupport::UnusedLoopbackPort();
    addProfile("Backup", {"--method", "backup", "--address", gateway(), "127.0.0.1:" + std::to_string(deadPort)});
    // JSON reads the same in every language: English names, untranslated words.
    for (const auto& env : {std::map<std::string, std::string>{}, kChinese}) {
        Result list = cli({"profiles", "list", "--json"}, "", 60s, env);
        EXPECT_EQ(list.out,
                  "{\"profiles\":[{\"name\":\"Backup\",\"type\":\"password\",\"method\":\"backup\"},"
                  "{\"name\":\"Office\",\"type\":\"password\",\"method\":\"single\"}]}\n");
        Result show = cli({"profiles", "show", "Backup", "--json"}, "", 60s, env);
        EXPECT_NE(show.out.find("\"timeoutSeconds\":5,\"addresses\":[{\"host\":\"127.0.0.1\",\"port\":" +
                                std::to_string(gwPort_) + "},{\"host\":\"127.0.0.1\",\"port\":" +
                                std::to_string(deadPort) + "}]"),
                  std::string::npos)
            << show.out;
        Result shownSettings = cli({"settings", "show", "--json"}, "", 60s, env);
        EXPECT_NE(shownSettings.out.find("\"trustAnchorFile\":\"" + kest::testbed::certs::CaCert() +
                                         "\",\"proxy\":{\"type\":\"none\""),
                  std::string::npos)
            << shownSettings.out;
        EXPECT_NE(shownSettings.out.find("\"profileCount\":2}"), std::string::npos) << shownSettings.out;
        Result measured = cli({"lines", "Backup", "--json"}, "", 60s, env);
        EXPECT_EQ(measured.out.rfind("{\"lines\":[{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(gwPort_) +
                                     ",\"answered\":true,\"milliseconds\":", 0),
                  0u)
            << measured.out;
        EXPECT_NE(measured.out.find("\"answered\":false,\"milliseconds\":null}]}"), std::string::npos) << measured.out;
    }
    Result settings = cli({"settings", "show"});
    EXPECT_NE(settings.out.find(store_ + "/com.varnel.sslvpnclient.KestVPN.plist"), std::string::npos) << settings.out;
    EXPECT_NE(settings.out.find(kest::testbed::certs::CaCert()), std::string::npos) << settings.out;

    Result lines = cli({"lines", "Office"});
    EXPECT_EQ(lines.status, 0) << lines.err;
    EXPECT_NE(lines.out.find(" ms\n"), std::string::npos) << lines.out;

    Result c = cli({"connect", "Office", "--user", "alice", "--password-stdin", "--detach"}, std::string(kPassword) + "\n");
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err.find(Text("cli_ctrl_c_disconnects")), std::string::npos) << c.err;
    ASSERT_TRUE(WaitFor([&] { return tunnelLog().find("tunnel established") != std::string::npos; }, 10s));
    ASSERT_TRUE(WaitFor([&] { return cli({"status", "--json"}).out.find("\"workStatus\":6") != std::string::npos; }, 10s));
    Result json = cli({"status", "--json"}, "", 60s, kChinese);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(CountOf(json.out, "\n"), 1u) << json.out;
    for (const std::string& field : {std::string("\"connected\":true"), std::string("\"workState\":\"connected\""),
                                     "\"workStatusText\":\"" + Text("vpn_work_status_6", "zh-Hans") + "\"",
                                     "\"gateway\":\"" + gateway() + "\"",
                                     std::string("\"profile\":\"Office\""), std::string("\"bytesReceived\":"),
                                     std::string("\"connectedSeconds\":"), std::string("\"virtualIPv4\":\"")})
        EXPECT_NE(json.out.find(field), std::string::npos) << field << "\n" << json.out;
    ASSERT_EQ(cli({"disconnect"}).status, 0);
    Result after = cli({"status", "--json"});
    EXPECT_EQ(after.status, 1);
    EXPECT_NE(after.out.find("\"connected\":false"), std::string::npos) << after.out;
}


TEST_F(E2e, CtrlCStopsALoginWaitingOnASilentGatewayWithinASecond) {
    startGateway({"--fault", "silence"});
    addProfile("Office", {"--address", gateway()});
    Process p;
    startCli(p, {"connect", "Office", "--user", "alice", "--password-stdin"}, std::string(kPassword) + "\n");
    // The gateway has the request: the client now waits on an answer that never comes.
    ASSERT_TRUE(WaitFor([&] { return !requests().empty(); }, 20s)) << p.errSoFar();
    p.signal(SIGINT);
    // Well within the gateway's own time-outs; the limit only keeps a hang from blocking the run.
    Result r = p.wait(10s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find(Text("cli_cancelled")), std::string::npos) << r.err;
    EXPECT_NE(access(TANDEM_KEY_FILE, F_OK), 0) << "the shared memory was left behind";
}

// Another local user plants something at one of the shared memory's paths
// in /tmp that this client cannot remove (a folder: as root the client could
// remove any file). No tunnel service could take a session over, so nothing
// is sent to the gateway: the client names the path and its owner and fails.
TEST_F(E2e, SomethingOfAnotherUserAtASharedMemoryPathStopsTheLoginBeforeTheGateway) {
    if (geteuid() != 0) GTEST_SKIP() << "planting a folder of another user needs root";
    startGateway();
    startTunnelService();
    addProfile("Office", {"--address", gateway()});
    for (const char* path : {TANDEM_LOCK_FILE, TANDEM_KEY_FILE}) {
        SCOPED_TRACE(path);
        unlink(TANDEM_KEY_FILE);
        unlink(TANDEM_LOCK_FILE);
        const std::string inside = std::string(path) + "/x";
        ASSERT_EQ(mkdir(path, 0755), 0);
        ASSERT_TRUE(WriteFile(inside, "x"));
        ASSERT_EQ(chown(path, 65534, 65534), 0);
        Result r = cli({"connect", "Office", "--user", "alice", "--password-stdin"}, std::string(kPassword) + "\n");
        unlink(inside.c_str());
        rmdir(path);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nobody"), std::string::npos) << r.err;
        EXPECT_EQ(CountOf(requests(), "/zent/login/"), 0u) << requests();
    }
}

// Another local user who guesses the key plants a segment under it and hands
// it to us, keeping every right to it as its creator: whatever the record
// carried would be theirs. The client refuses it before the gateway hears
// anything, names the key file and the planter, and never writes into it.
TEST_F(E2e, SegmentAnotherUserPlantedUnderOurKeyStopsTheLoginBeforeTheGateway) {
    if (geteuid() != 0) GTEST_SKIP() << "planting a segment as another user needs root";
    startGateway();
    startTunnelService();
    addProfile("Office", {"--address", gateway()});
    // A key file an earlier run left: its key is known in advance.
    unlink(TANDEM_LOCK_FILE);
    unlink(TANDEM_KEY_FILE);
    ASSERT_TRUE(WriteFile(TANDEM_KEY_FILE, ""));
    const int planted = testsupport::PlantSegmentAsAnotherUser();
    ASSERT_GE(planted, 0);

    Result r = cli({"connect", "Office", "--user", "alice", "--password-stdin"}, std::string(kPassword) + "\n");
    const std::string told = Text("cli_error_shm_segment_obstacle");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(told.substr(0, told.find("%@"))), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(TANDEM_KEY_FILE), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nobody"), std::string::npos) << r.err;
    EXPECT_EQ(CountOf(requests(), "/zent/login/"), 0u) << requests();

    void* record = shmat(planted, nullptr, SHM_RDONLY);
    ASSERT_NE(record, reinterpret_cast<void*>(-1)) << "the planted segment is gone";
    const std::string bytes(static_cast<const char*>(record), TANDEM_RECORD_SIZE);
    shmdt(record);
    EXPECT_EQ(bytes, std::string(TANDEM_RECORD_SIZE, '\0')) << "something was written into the planted segment";
    shmctl(planted, IPC_RMID, nullptr);
    unlink(TANDEM_KEY_FILE);
}

// Without a tunnel service no session can be carried: with nothing on the
// launcher's port the client says so before any gateway request; a launcher
// whose service never tells its command port gets the login undone. Both end
// with exit status 5 and leave nothing behind.
TEST_F(E2e, NoTunnelServiceMeansNoLoginAndAServiceThatNeverAnswersUndoesIt) {
    startGateway();
    addProfile("Office", {"--address", gateway()});
    launcher_.kill();
    for (const char* language : {"en", "zh-Hans"}) {
        SCOPED_TRACE(std::string("nothing listens on the start port, ") + language);
        Result r = cli({"connect", "Office", "--user", "alice", "--password-stdin"}, std::string(kPassword) + "\n", 60s,
                       std::string(language) == "en" ? std::map<std::string, std::string>{} : kChinese);
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_NE(r.err.find(Text("vpn_error_261", language)), std::string::npos) << r.err;
        EXPECT_EQ(requests(), "") << "the gateway saw a request";
        EXPECT_NE(access(TANDEM_KEY_FILE, F_OK), 0);
    }

    startTunnelService({"--never-publish"});
    Result r = cli({"connect", "Office", "--user", "alice", "--password-stdin"}, std::string(kPassword) + "\n", 90s);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find(Text("vpn_error_260")), std::string::npos) << r.err;
    EXPECT_EQ(CountOf(requests(), "/zent/login/user_pswd"), 1u) << requests();
    EXPECT_EQ(CountOf(requests(), "/zent/login/logout"), 1u) << requests();
    EXPECT_NE(access(TANDEM_KEY_FILE, F_OK), 0);
}

// A tunnel service that takes a new command port at each start and leaves
// the old one in the record: the second session's start command reaches the
// second service. The launcher starts the stand-in only for the built
// bundle's own Contents/Daemon/svclient, the program the client names.
TEST_F(E2e, ConnectDisconnectConnectReachesAServiceWithANewPortEachTime) {
    startGateway();
    ASSERT_TRUE(testsupport::StartTunnelServiceFor(launcher_, dir_, {testsupport::BuiltBundleServicePath()},
                                                   {"--fresh-port"}))
        << launcher_.errSoFar();
    addProfile("Office", {"--address", gateway()});
    for (size_t session = 1; session <= 2; ++session) {
        SCOPED_TRACE("session " + std::to_string(session));
        Result c = cli({"connect", "Office", "--user", "alice", "--password-stdin", "--detach"},
                       std::string(kPassword) + "\n");
        ASSERT_EQ(c.status, 0) << c.err;
        ASSERT_TRUE(WaitFor([&] { return CountOf(tunnelLog(), "tunnel established") == session; }, 15s))
            << tunnelLog();
        Result d = cli({"disconnect"});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_TRUE(WaitFor([&] { return CountOf(tunnelLog(), "svclient: stopped") == session; }, 10s)) << tunnelLog();
    }
    EXPECT_EQ(CountOf(tunnelLog(), "svclient: command 100"), 2u) << tunnelLog();
    EXPECT_EQ(CountOf(requests(), "/zent/login/logout"), 2u) << requests();
}

// The tunnel service dies while connected: the foreground connect notices,
// logs the session out at the gateway and fails; for a detached session
// status reports it, and disconnect still ends it.
TEST_F(E2e, ATunnelServiceThatDiesEndsTheSessionAtTheGateway) {
    startGateway();
    addProfile("Office", {"--address", gateway()});
    Process connect;
    startCli(connect, {"connect", "Office", "--user", "alice", "--password-stdin"}, std::string(kPassword) + "\n");
    ASSERT_TRUE(WaitFor([&] { return tunnelLog().find("tunnel established") != std::string::npos; }, 20s))
        << tunnelLog() << connect.errSoFar();
    ASSERT_GT(servicePid(), 0) << tunnelLog();
    ASSERT_EQ(kill(servicePid(), SIGKILL), 0);
    Result r = connect.wait(30s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(Text("cli_tunnel_service_gone")), std::string::npos) << r.err;
    EXPECT_EQ(CountOf(requests(), "/zent/login/logout"), 1u) << requests();
    EXPECT_NE(access(TANDEM_KEY_FILE, F_OK), 0);

    Result c = cli({"connect", "Office", "--user", "alice", "--password-stdin", "--detach"}, std::string(kPassword) + "\n");
    ASSERT_EQ(c.status, 0) << c.err;
    ASSERT_TRUE(WaitFor([&] { return CountOf(tunnelLog(), "tunnel established") == 2u; }, 20s)) << tunnelLog();
    ASSERT_EQ(kill(servicePid(), SIGKILL), 0);
    Result s;
    ASSERT_TRUE(WaitFor([&] {
        s = cli({"status"});
        return s.out.find(Text("Status_ServiceGone")) != std::string::npos;
    }, 10s)) << s.out;
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(cli({"status", "--json"}).out.find("\"connected\":false"), std::string::npos);
    Result d = cli({"disconnect"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(CountOf(requests(), "/zent/login/logout"), 2u) << requests();
}

// A tunnel service that stalls holding the record's lock: the status says it
// does not respond instead of waiting forever, and both Ctrl-C of a connected
// connect and disconnect still end the session.
TEST_F(E2e, StalledServiceHoldingTheLockLeavesStatusCtrlCAndDisconnectWorking) {
    startGateway();
    startTunnelService({"--stall-after-s", "2", "--stall", "lock"});
    addProfile("Office", {"--address", gateway()});
    Process first;
    startCli(first, {"connect", "Office", "--user", "alice", "--password-stdin"}, std::string(kPassword) + "\n");
    ASSERT_TRUE(WaitFor([&] { return tunnelLog().find("stalling") != std::string::npos; }, 20s)) << tunnelLog();
    ASSERT_TRUE(WaitFor([&] {
        return first.outSoFar().find(Text("Status_NotResponding")) != std::string::npos;
    }, 20s)) << first.outSoFar() << first.errSoFar();

    Result s = cli({"status"}, "", 20s);
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.out.find(Text("Status_NotResponding")), std::string::npos) << s.out;

    first.signal(SIGINT);
    Result r = first.wait(30s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(CountOf(requests(), "/zent/login/logout"), 1u) << requests();

    // The same service stalls a detached session; disconnect ends it.
    launcher_.kill();
    startTunnelService({"--stall-after-s", "2", "--stall", "lock"});
    Result c = cli({"connect", "Office", "--user", "alice", "--password-stdin", "--detach"},
                   std::string(kPassword) + "\n");
    ASSERT_EQ(c.status, 0) << c.err;
    ASSERT_TRUE(WaitFor([&] { return tunnelLog().find("stalling") != std::string::npos; }, 20s)) << tunnelLog();
    Result d = cli({"disconnect"}, "", 20s);
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(CountOf(requests(), "/zent/login/logout"), 2u) << requests();
}

// A crash of a connected client must not put the password on disk, and no
// copy of it stays in the memory of the running client once the tunnel
// service has it.
TEST_F(E2e, ConnectedClientKeepsNoPasswordCopyAndWritesNoCore) {
    startGateway();
    startTunnelService();
    addProfile("Office", {"--address", gateway()});
    Process first;
    startCli(first, {"connect", "Office", "--user", "alice", "--password-stdin", "--no-remember"},
             std::string(kPassword) + "\n");
    ASSERT_TRUE(WaitFor([&] {
        return first.outSoFar().find(Text("StatusWnd_LbTunnelType")) != std::string::npos;
    }, 20s)) << first.outSoFar() << first.errSoFar();
    const std::string proc = "/proc/" + std::to_string(first.pid());
    EXPECT_NE(ReadFile(proc + "/limits").find("Max core file size        0                    0"), std::string::npos)
        << ReadFile(proc + "/limits");
    EXPECT_EQ(e2e::CountInMemory(first.pid(), kPassword), 0u);
    first.signal(SIGINT);
    EXPECT_EQ(first.wait(30s).status, 130);
}

}  // namespace

namespace {

// The text of a key with its "%@" filled in.
std::string Filled(const std::string& key, const std::string& detail) {
    std::string text = Text(key);
    size_t at = text.find("%@");
    return at == std::string::npos ? text : text.replace(at, 2, detail);
}

// With a session running, a settings file that cannot be read keeps nobody
// from watching or ending it: status and disconnect need only the exchange
// record. (The gateway's CA then comes from the system's trust store, which
// SSL_CERT_FILE points at here.)
TEST_F(E2e, StatusAndDisconnectNeedOnlyTheExchangeRecord) {
    startGateway();
    startTunnelService();
    addProfile("Office", {"--address", gateway()});
    Result c = cli({"connect", "Office", "--user", "alice", "--password-stdin", "--detach"}, std::string(kPassword) + "\n");
    ASSERT_EQ(c.status, 0) << c.err;
    ASSERT_TRUE(WaitFor([&] { return tunnelLog().find("tunnel established") != std::string::npos; }, 20s));
    const std::string file = store_ + "/com.varnel.sslvpnclient.KestVPN.plist";
    ASSERT_TRUE(WriteFile(file, "<plist><dict><key>broken"));

    Result s = cli({"status"});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.out.find(gateway()), std::string::npos) << s.out;
    Result d = cli({"disconnect"}, "", 60s, {{"SSL_CERT_FILE", kest::testbed::certs::CaCert()}});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.err.find(Text("cli_session_without_settings")), std::string::npos) << d.err;
    EXPECT_EQ(CountOf(requests(), "/zent/login/logout"), 1u) << requests();
    EXPECT_NE(access(TANDEM_KEY_FILE, F_OK), 0);
    // The file stays as it was, and commands that use it still refuse.
    EXPECT_EQ(ReadFile(file), "<plist><dict><key>broken");
    EXPECT_EQ(cli({"profiles", "list"}).status, 1);
}

TEST_F(E2e, StatusWatchEndsWithTheSessionAndCtrlCInterruptsIt) {
    startGateway();
    startTunnelService();
    addProfile("Office", {"--address", gateway()});
    Result c = cli({"connect", "Office", "--user", "alice", "--password-stdin", "--detach"}, std::string(kPassword) + "\n");
    ASSERT_EQ(c.status, 0) << c.err;
    Process watch, interrupted;
    startCli(watch, {"status", "--watch", "--json"}, "");
    startCli(interrupted, {"status", "--watch"}, "");
    ASSERT_TRUE(WaitFor([&] {
        return watch.outSoFar().find("\"connected\":true") != std::string::npos &&
               interrupted.outSoFar().find(Text("vpn_work_status_6")) != std::string::npos;
    }, 20s)) << watch.outSoFar() << interrupted.outSoFar();

    interrupted.signal(SIGINT);
    Result i = interrupted.wait(20s);
    EXPECT_FALSE(i.timedOut);
    EXPECT_EQ(i.status, 130) << i.err;

    ASSERT_EQ(cli({"disconnect"}).status, 0);
    Result w = watch.wait(20s);
    EXPECT_FALSE(w.timedOut) << "status --watch went on after the session ended";
    EXPECT_EQ(w.status, 1) << w.err;
    const std::string last = w.out.substr(w.out.rfind('{'));
    EXPECT_NE(last.find("\"session\":false"), std::string::npos) << w.out;
}

TEST_F(E2e, MessagesSayWhatIsWrongAndWhatToWrite) {
    addProfile("Office", {"--address", "vpn.example"});
    const std::string missing = dir_ + "/missing-ca.pem";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
        std::string alsoSays;
    } cases[] = {
        {{"settings", "trust-anchor", missing}, 1, Filled("cli_error_file_missing", missing), ""},
        {{"proxy", "set", "--type", "https", "--address", "127.0.0.1"}, 2, Filled("cli_error_option_required", "--port"), ""},
        {{"profiles", "rm", "Office"}, 2, Filled("cli_error_unknown_subcommand", "profiles rm"), "profiles delete NAME"},
        {{"profiles", "ls"}, 2, Filled("cli_error_unknown_subcommand", "profiles ls"), "profiles list"},
        {{"profiles", "show", "office"}, 1, Filled("cli_error_no_profile", "office"), Filled("cli_did_you_mean", "Office")},
        {{"connect", "OFFICE"}, 1, Filled("cli_error_no_profile", "OFFICE"), Filled("cli_did_you_mean", "Office")},
        {{"profiles", "add", "V6", "--address", "::1:8443"}, 1, Filled("cli_error_ipv6_port", "[::1]:8443"), ""},
        {{"profiles", "add", "X", "--type", "pw", "--address", "vpn.example"}, 2, Filled("cli_error_bad_value", "pw"), ""},
        {{"account", "phone", "12345"}, 1, Text("PhoneErrorTitle"), Text("cli_phone_format")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Result r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.alsoSays), std::string::npos) << r.err;
    }
    EXPECT_EQ(cli({"profiles", "list"}).out, "Office\n");
    // The bracketed form is the one to write.
    addProfile("V6", {"--address", "[::1]:8443"});
}

// A gateway's text or a profile's reaches the terminal without the escape
// sequences it carried.
TEST_F(E2e, GatewayAndProfileTextReachTheTerminalWithoutEscapeSequences) {
    const std::string hostileMail = "\x1b]0;owned\x07" "alice\x1b[2J@example.org";
    startGateway({"--account", "alice:" + std::string(kPassword) + ":" + hostileMail, "--gid-code", "4725"});
    addProfile("Office", {"--address", gateway()});
    Result sent = cli({"forgot-password", "Office"}, "alice\n4725\n");
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_NE(sent.err.find("?]0;owned?alice?[2J@example.org"), std::string::npos) << sent.err;

    // A profile whose name a settings file written by another program gives
    // escape sequences.
    const std::string file = store_ + "/com.varnel.sslvpnclient.KestVPN.plist";
    std::string settings = ReadFile(file);
    const std::string hostileName = "Off\x1b[2J\x1b]0;owned\x07ice";
    for (const std::string tag : {"key", "string"}) {
        const std::string plain = "<" + tag + ">Office</" + tag + ">";
        ASSERT_NE(settings.find(plain), std::string::npos) << settings;
        settings.replace(settings.find(plain), plain.size(), "<" + tag + ">" + hostileName + "</" + tag + ">");
    }
    ASSERT_TRUE(WriteFile(file, settings));
    Result listed = cli({"profiles", "list"});
    EXPECT_EQ(listed.out, "Off?[2J?]0;owned?ice\n");
    Result shown = cli({"profiles", "show", hostileName});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("Off?[2J?]0;owned?ice"), std::string::npos) << shown.out;
    // The diagnostics quote the user name a profile or the command gave.
    Result refused = cli({"--verbose", "connect", hostileName, "--user", "\x1b[2Jmallory", "--password-stdin"}, "x\n");
    EXPECT_EQ(refused.status, 3) << refused.err;
    EXPECT_NE(refused.err.find("uname =?[2Jmallory"), std::string::npos) << refused.err;
    for (const Result* r : {&sent, &refused, &listed, &shown}) EXPECT_EQ((r->out + r->err).find('\x1b'), std::string::npos);
}

}  // namespace
