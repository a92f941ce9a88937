// SPDX-License-Identifier: Apache-2.0
// Connection reuse changes nothing but the connections: every exchange of the
// library, driven through KestVPNLib, gives the same results, the same
// session state and the same request bytes whether each exchange has a
// connection of its own, later exchanges take the connection the previous one
// left open, or the gateway closes the connection after every answer; and
// also when the gateway acts on a request and never answers it.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "gateway/ConnectionOptions.h"
#include "gateway/GatewaySession.h"
#include "gateway/KestVPNLib.h"
#include "test_facade_support.h"

namespace {

using namespace logintest;
using kest::testbed::ChallengeKind;
using kest::testbed::ConnectionMode;
using kest::testbed::Scenario;
namespace certs = kest::testbed::certs;

// One run of a flow: what the client reported after each step, the requests
// as the gateway received them, and what the gateway still holds afterwards.
struct FlowRun {
    std::vector<std::string> seen;
    std::vector<std::string> requests;
    size_t liveSessionsAfter = 0;
    size_t connections = 0;
};

// What a flow drives: the facade and the gateway, recording each step's
// result with the session record as it stands after the step.
class Client {
public:
    Client(kest::testbed::TestGateway& gw, FlowRun& run) : gw_(gw), run_(run), port_(gw.port()) {}

    uint16_t port() const { return port_; }
    KestVPNLib& lib() { return lib_; }
    kest::testbed::TestGateway& gateway() { return gw_; }

    void query() { note("query", lib_.GetLoginParam(kHost, port_)); }
    void password(const std::string& pwd = "alice-pass", bool kick = false, const std::string& gid = "",
                  const std::string& challenge = "") {
        note("password login", lib_.LoginVPNSvrByUPwd(kHost, port_, "alice", pwd, kick, gid, challenge));
    }
    void certificate(const std::string& challenge = "", bool kick = false) {
        note("certificate login",
             lib_.LoginVPNSvrByCert(kHost, port_, certs::ClientP12(), certs::ClientP12Password(), kick, challenge));
    }
    void twoFactor(const std::string& challenge = "") {
        note("two-factor login", lib_.LoginVPNSvrByTwoFactor(kHost, port_, "alice", "alice-pass", certs::ClientP12(),
                                                             certs::ClientP12Password(), false, challenge));
    }
    void graphicCode() {
        std::vector<uint8_t> image;
        const int32_t len = lib_.GetServerGid(kHost, port_, image);
        note("graphic code", len);
        run_.seen.push_back(std::string("image as served: ") + (image == gw_.lastGidImage() ? "yes" : "no"));
    }
    void changePassword(const std::string& user, const std::string& oldPwd, const std::string& newPwd) {
        note("password change", lib_.ModifyPasswordFromVPNSvr(kHost, port_, user, oldPwd, newPwd));
    }
    void forgotten(const std::string& gid) {
        note("forgotten password", lib_.forgetPassword(kHost, port_, "alice", gid));
        run_.seen.push_back("receiver " + lib_.getPasswordReceiver());
    }
    void mail(const std::string& text) { note("mail change", lib_.modifyMail(kHost, port_, text)); }
    void phone(const std::string& text) { note("phone change", lib_.modifyPhone(kHost, port_, text)); }
    void logout() { note("logout", lib_.LogOutVPN(kHost, port_)); }
    // How often the gateway received requests to path, and the account as
    // the gateway now holds it: what a request it acted on has changed.
    void received(const std::string& path) {
        run_.seen.push_back(path + " received " + std::to_string(gw_.requestsTo(path).size()) + " time(s)");
    }
    void account() {
        kest::testbed::Account a;
        if (!gw_.account("alice", &a)) a = kest::testbed::Account{"none", ""};
        run_.seen.push_back("account " + a.userName + " password " + a.password + " mail " + a.email + " phone " +
                            a.phone);
    }
    // The gateway's next request to path meets the fault, once.
    void fault(kest::testbed::Fault f, const std::string& path) {
        gw_.update([&](Scenario& s) {
            s.fault = f;
            s.faultPath = path;
            s.faultTimes = 1;
        });
    }

    // The gateway goes away and comes back on the same port: every
    // connection it had is closed from its side, its sessions stay.
    void restartGateway() {
        gw_.stop();
        gw_.update([this](Scenario& s) { s.port = port_; });
        ASSERT_EQ(gw_.start(), 0) << gw_.lastError();
        run_.seen.push_back("gateway restarted");
    }

private:
    // The result with every field of the session record an exchange fills.
    // Values the gateway draws at random (session id, cookies) count by
    // presence; the session id also by whether the gateway knows it.
    void note(const std::string& step, int32_t result) {
        const GatewaySession& s = m_KestSSL;
        const std::string sid = lib_.getSid();
        std::string line = step + " -> " + std::to_string(result);
        line += " | sid " + std::string(sid.empty() ? "none" : gw_.isLiveSession(sid) ? "live" : "dead");
        line += " | version " + std::to_string(s.nServerVersion) + " gid mode " + std::to_string(s.nGidMode);
        line += " need gid " + std::to_string(lib_.IsVPNSvrNeedGid());
        line += " | methods " + std::to_string(s.bPswdAuth) + std::to_string(s.bCertAuth) +
                std::to_string(s.bTwoFactorAuth) + std::to_string(s.bTwoFactorHideOff);
        line += " | op " + std::to_string(s.bPortForward) + std::to_string(s.bNetAccess) +
                std::to_string(s.bCompress) + std::to_string(s.bSM4Version) + std::to_string(s.bEnableSM) +
                std::to_string(s.bOpSwitch) + std::to_string(s.bStandardProtocol) + std::to_string(s.UseSCBII);
        line += " | last " + std::string(s.szLastResult) + " | fingerprint " + s.szFingerprint;
        line += " | remind " + std::string(s.szPwdRemind) + " end " + s.szAccountEnd;
        line += " | challenge sms " + std::to_string(s.bSmsChallenge) + " radius " +
                std::to_string(s.bRadiusChallenge) + " state " + (s.szChallengeState[0] ? "set" : "none");
        line += " cookies " + std::string(s.szCookieAaa[0] ? "a" : "-") + (s.szCookieBbb[0] ? "b" : "-") +
                (s.szCookieCcc[0] ? "c" : "-") + (s.szCookieDdd[0] ? "d" : "-") + (s.szCookieKkk[0] ? "k" : "-") +
                " " + std::to_string(s.nCookieEee) + "/" + std::to_string(s.nCookieFff);
        line += " | take over " + std::string(s.szSvUn);
        line += " | image " + std::to_string(s.nGidImageLen) + " cgid " + (s.szCgid[0] ? "set" : "none");
        run_.seen.push_back(line);
    }

    kest::testbed::TestGateway& gw_;
    FlowRun& run_;
    uint16_t port_;
    KestVPNLib& lib_ = KestVPNLib::sharedInstace();
};

// The random values the gateway hands out and the client sends back.
std::string Masked(const std::string& raw) {
    static const std::regex drawn(
        "(kestafasfasfassession_id|cgid|Challenge_state|varnelsvaaa|varnelsvbbb|varnelsvccc|varnelsvddd|varnelsvkkk)"
        "=[0-9A-F]+");
    return std::regex_replace(raw, drawn, "$1=*");
}

struct Flow {
    const char* what;
    std::function<void(Scenario&)> edit;
    std::function<void(Client&)> steps;
};

class ConnectionReuse : public GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        Reset();
    }
    void TearDown() override {
        Reset();
        SetGatewayConnectionOptions(GatewayConnectionOptions());
        GatewayTest::TearDown();
    }
    static void Reset() {
        // Generous: only the silent-gateway flow waits for a time-out, and it
        // sets its own; a busy machine must not turn a slow answer into one.
        SetIoOverTime(30);
        KestVPNLib::sharedInstace().LogOutVPN("", 0);
        KestVPNLib::sharedInstace().SetProxyInfo(0, "", -1, "", "");
        ForgetGatewayConnections();
    }

    // The flow against a fresh gateway of the scenario, the client's options
    // set to reuse or not.
    FlowRun RunFlow(const Flow& flow, bool reuse, ConnectionMode connection) {
        Reset();
        GatewayConnectionOptions options;
        options.reuse = reuse;
        SetGatewayConnectionOptions(options);
        Scenario sc;
        sc.expectedDeviceCode = kDeviceCodeDecoded;
        sc.opParams.portForward = true;
        sc.opParams.compress = true;
        sc.opParams.opSwitch = true;
        sc.connectionMode = connection;
        flow.edit(sc);
        kest::testbed::TestGateway gateway(sc);
        FlowRun run;
        if (gateway.start() != 0) {
            ADD_FAILURE() << gateway.lastError();
            return run;
        }
        Client client(gateway, run);
        flow.steps(client);
        // A flow without logout (the forgotten password) leaves a kept
        // connection behind; the records are whole once it is closed.
        ForgetGatewayConnections();
        EXPECT_TRUE(gateway.waitForIdle()) << flow.what;
        for (const auto& r : gateway.requests()) run.requests.push_back(Masked(r.raw));
        run.liveSessionsAfter = gateway.liveSessionCount();
        run.connections = gateway.connectionCount();
        return run;
    }
};

const Flow kFlows[] = {
    {"password login with account changes",
     [](Scenario&) {},
     [](Client& c) {
         c.query();
         c.password();
         c.mail("alice@example.org");
         c.mail("nope");
         c.phone("13900000002");
         c.phone("139-0000");
         c.changePassword("", "alice-pass", "alice-new");
         c.changePassword("alice", "wrong", "x");
         c.logout();
     }},
    {"wrong password, then the right one",
     [](Scenario&) {},
     [](Client& c) {
         c.query();
         c.password("wrong");
         c.query();
         c.password();
         c.logout();
     }},
    {"certificate login",
     [](Scenario&) {},
     [](Client& c) {
         c.query();
         c.certificate();
         c.phone("13900000003");
         c.logout();
     }},
    {"two-factor login",
     [](Scenario&) {},
     [](Client& c) {
         c.query();
         c.twoFactor();
         c.mail("a@b.c");
         c.logout();
     }},
    {"RADIUS challenge",
     [](Scenario& s) { s.challenge = ChallengeKind::Radius; },
     [](Client& c) {
         c.query();
         c.password();
         c.password("alice-pass", false, "", "654321");   // wrong answer
         c.query();
         c.password();
         c.password("alice-pass", false, "", "123456");
         c.logout();
     }},
    {"SMS challenge",
     [](Scenario& s) { s.challenge = ChallengeKind::Sms; },
     [](Client& c) {
         c.query();
         c.password();
         c.password("alice-pass", false, "", "123456");
         c.logout();
         c.query();
         c.twoFactor();
         c.twoFactor("123456");
         c.logout();
     }},
    {"dynamic code",
     [](Scenario& s) { s.challenge = ChallengeKind::Dynamic; },
     [](Client& c) {
         c.query();
         c.password();
         c.password("alice-pass", false, "", "123456");
         c.logout();
         c.query();
         c.certificate();
         c.certificate("123456");
         c.logout();
     }},
    {"dynamic code, second form",
     [](Scenario& s) { s.challenge = ChallengeKind::DynamicAlt; },
     [](Client& c) {
         c.query();
         c.password();
         c.twoFactor();
         c.logout();
     }},
    {"graphic code",
     [](Scenario& s) { s.gidMode = kest::testbed::GidMode::On; },
     [](Client& c) {
         c.query();
         c.password("alice-pass", false, "4725");   // no image fetched: no cookie
         c.graphicCode();
         c.password("alice-pass", false, "4725");
         c.logout();
     }},
    {"take-over of an existing session",
     [](Scenario& s) { s.accounts[0].hasExistingSession = true; },
     [](Client& c) {
         c.query();
         c.password();
         c.password("alice-pass", true);
         c.logout();
         c.gateway().update([](Scenario& s) { s.accounts[0].hasExistingSession = true; });
         c.query();
         c.certificate();
         c.certificate("", true);
         c.logout();
     }},
    {"forced password change",
     [](Scenario& s) { s.accounts[0].mustChangePassword = true; },
     [](Client& c) {
         c.query();
         c.password();
         c.changePassword("alice", "alice-pass", "alice-new");
         c.query();
         c.password("alice-new");
         c.logout();
     }},
    {"forgotten password",
     [](Scenario&) {},
     [](Client& c) {
         c.graphicCode();
         c.forgotten("0000");
         c.graphicCode();
         c.forgotten("4725");
     }},
    {"security check refuses the device",
     [](Scenario& s) { s.expectedDeviceCode = "AAAAAAAAAAAAAAAAAAAAAA=="; },
     [](Client& c) {
         c.query();
         c.password();
         c.logout();
     }},
    {"security check without device code",
     [](Scenario& s) { s.secCheckNeedsCode = false; },
     [](Client& c) {
         c.query();
         c.password();
         c.logout();
     }},
    {"refused account changes",
     [](Scenario& s) {
         s.passwordChangeRefusal = -40081;
         s.mailChangeRefusal = -40010;
         s.phoneChangeRefusal = -40011;
         s.forgotPasswordRefusal = -40031;
     },
     [](Client& c) {
         c.query();
         c.password();
         c.changePassword("", "alice-pass", "alice-new");
         c.mail("a@b.c");
         c.phone("1");
         c.graphicCode();
         c.forgotten("4725");
         c.logout();
     }},
    // A gateway that takes a request and never answers: the exchange fails
    // on its time-out and the request is not sent a second time.
    {"gateway silent on one request",
     [](Scenario& s) {
         s.fault = kest::testbed::Fault::Silence;
         s.faultPath = "/zent/chg_mail";
         s.faultTimes = 1;
     },
     [](Client& c) {
         c.query();
         c.password();
         SetIoOverTime(1);
         c.mail("a@b.c");
         SetIoOverTime(5);
         c.mail("a@b.c");
         c.logout();
     }},
    // The gateway acts on a request and closes the connection before its
    // answer leaves: the client reports the failure it would report on a
    // connection of its own, and never sends the request a second time
    // (which would log in twice, change the password twice, or issue two
    // new passwords).
    {"login acted on, answer lost",
     [](Scenario&) {},
     [](Client& c) {
         c.query();
         c.fault(kest::testbed::Fault::ActThenClose, "/zent/login/user_pswd");
         c.password();
         c.received("/zent/login/user_pswd");
         c.query();
         c.password();               // the first login holds the account
         c.password("alice-pass", true);
         c.logout();
     }},
    {"password change acted on, answer lost",
     [](Scenario&) {},
     [](Client& c) {
         c.query();
         c.password();
         c.fault(kest::testbed::Fault::ActThenClose, "/zent/chg_pwd");
         c.changePassword("", "alice-pass", "alice-new");
         c.received("/zent/chg_pwd");
         c.account();
         c.logout();
         c.query();
         c.password("alice-new");
         c.logout();
     }},
    {"contact changes acted on, answers lost",
     [](Scenario&) {},
     [](Client& c) {
         c.query();
         c.password();
         c.fault(kest::testbed::Fault::ActThenClose, "/zent/chg_mail");
         c.mail("new@example.org");
         c.fault(kest::testbed::Fault::ActThenClose, "/zent/chg_tel");
         c.phone("13900000006");
         c.received("/zent/chg_mail");
         c.received("/zent/chg_tel");
         c.account();
         c.logout();
     }},
    {"forgotten password acted on, answer lost",
     [](Scenario&) {},
     [](Client& c) {
         c.graphicCode();
         c.fault(kest::testbed::Fault::ActThenClose, "/zent/find_pswd");
         c.forgotten("4725");
         c.received("/zent/find_pswd");
     }},
    // The gateway closes the connection as the request arrives, without
    // acting: the request may have been read, so it is not sent again either.
    {"connection closed as a request came",
     [](Scenario&) {},
     [](Client& c) {
         c.query();
         c.password();
         c.fault(kest::testbed::Fault::CloseUnanswered, "/zent/chg_tel");
         c.phone("13900000005");
         c.received("/zent/chg_tel");
         c.phone("13900000005");
         c.logout();
     }},
    // Exchanges long after the login: the gateway has closed every
    // connection in between, and a kept one it closed is never used.
    {"exchanges after the gateway closed the connections",
     [](Scenario&) {},
     [](Client& c) {
         c.query();
         c.password();
         c.restartGateway();
         c.phone("13900000004");
         c.changePassword("", "alice-pass", "alice-new");
         c.restartGateway();
         c.logout();
         c.restartGateway();
         c.query();
         c.certificate();
         c.restartGateway();
         c.logout();
     }},
};

TEST_F(ConnectionReuse, EveryExchangeGivesTheSameResultsAndBytesWithKeptConnections) {
    for (const Flow& flow : kFlows) {
        // One connection per exchange against a gateway that keeps
        // connections open: what the client does without reuse.
        const FlowRun apart = RunFlow(flow, false, ConnectionMode::KeepAlive);
        ASSERT_FALSE(apart.seen.empty()) << flow.what;
        EXPECT_EQ(apart.liveSessionsAfter, 0u) << flow.what;
        for (ConnectionMode connection : {ConnectionMode::KeepAlive, ConnectionMode::CloseAfterAnswer}) {
            const std::string what =
                std::string(flow.what) + (connection == ConnectionMode::KeepAlive ? ", keep-alive" : ", close-after-answer");
            const FlowRun kept = RunFlow(flow, true, connection);
            EXPECT_EQ(kept.seen, apart.seen) << what;
            EXPECT_EQ(kept.requests, apart.requests) << what;   // byte for byte
            EXPECT_EQ(kept.liveSessionsAfter, 0u) << what;
            // Kept open, the exchanges share connections; closed after
            // every answer, every request has a connection of its own.
            if (connection == ConnectionMode::KeepAlive) {
                EXPECT_LT(kept.connections, apart.connections) << what;
            } else {
                EXPECT_EQ(kept.connections, kept.requests.size()) << what;
            }
        }
    }
}

}  // namespace
