// SPDX-License-Identifier: Apache-2.0
// kestvpn demo: the whole path on loopback with the test bed's stand-ins —
// the test gateway and the tunnel service's launcher — in a throwaway
// settings folder with an in-memory credential store, so the user's own
// settings and keyring are never touched.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "CliText.h"
#include "Commands.h"
#include "Session.h"
#include "StoreAccess.h"
#include "Terminal.h"
#include "config/store/SettingsStore.h"
#include "gateway/Client.h"
#include "platform/CredentialStore.h"
#include "platform/Defaults.h"
#include "platform/Bundle.h"
#include "platform/Localization.h"
#include "service/control/SvclientControl.h"

namespace kest::cli {

namespace {

using kest::platform::PlistValue;
using namespace kest::login;

constexpr const char* kDemoProfile = "Demo";
constexpr const char* kDemoUser = "demo";
constexpr const char* kDemoChallengeAnswer = "246810";

// The demo's own prompts: the terminal's, except that the challenge is
// answered by the demo itself, which says so.
class DemoPrompts : public TerminalPrompts {
public:
    using TerminalPrompts::TerminalPrompts;
    std::optional<std::string> askChallenge(const ChallengeRequest& request) override {
        Terminal::shared().err(request.message);
        Terminal::shared().err(Fill(T("cli_demo_challenge"), {kDemoChallengeAnswer}));
        return kDemoChallengeAnswer;
    }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A random password for the demo account, so no fixed secret ships.
std::string DemoPassword() {
    std::string out = "demo-";
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    for (int i = 0; i < 12; ++i) {
        unsigned char c = static_cast<unsigned char>(urandom.get());
        out += "abcdefghijkmnpqrstuvwxyz23456789"[c % 32];
    }
    return out;
}

struct DemoRun {
    std::string folder;
    ChildProcess gateway;
    ChildProcess launcher;
    kest::platform::MemoryCredentialStore credentials;

    ~DemoRun() {
        launcher.stop();
        gateway.stop();
        kest::platform::SetCurrentCredentialStore(nullptr);
        std::error_code ignored;  // links inside are removed, never followed
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }

    int fail(const std::string& why) {
        Terminal::shared().err(Fill(T("cli_error_demo"), {why}));
        return kExitFailed;
    }

    int needsBuildTree(const std::string& missing) {
        Terminal::shared().err(Fill(T("cli_error_demo_needs_build_tree"), {missing}));
        return kExitFailed;
    }

    void step(const std::string& what) { Terminal::shared().err(Fill(T("cli_demo_step"), {what})); }
};

}  // namespace

int RunDemo(const Args& args, const Context& ctx) {
    ParsedArgs p;
    if (auto done = StartCommand("demo", args, {}, &p)) return *done;
    if (!p.positionals.empty()) return UsageError("demo", "cli_error_arguments");
    (void)ctx;

    DemoRun run;
    // build/KestVPN-Client.app -> build/testbed
    const std::string bundle = platform::Bundle::main().bundlePath();
    const std::string testbed = bundle.substr(0, bundle.find_last_of('/') + 1) + "testbed";
    const std::string certs = testbed + "/certs";
    // The stand-ins and the test certificates are made beside the bundle in the
    // build tree and never installed.
    for (const char* needed : {"kest-testgw", "svclient", "svclient-launcher"})
        if (access((testbed + "/" + needed).c_str(), X_OK) != 0)
            return run.needsBuildTree(testbed + "/" + needed);
    if (access((certs + "/ca.crt").c_str(), R_OK) != 0) return run.needsBuildTree(certs + "/ca.crt");

    char folderTemplate[] = "/tmp/kestvpn-demo-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) return run.fail("mkdtemp");
    run.folder = folderTemplate;

    InstanceGuard guard;
    if (guard.running()) return run.fail(kest::platform::L(kInstanceRunningKey));
    if (SessionInSharedMemory()) return run.fail(T("cli_error_session_running"));

    // The gateway: one account, an SMS challenge after the password.
    const std::string password = DemoPassword();
    const std::string requestLog = run.folder + "/gateway-requests.log";
    const std::string accounts = run.folder + "/accounts";
    {
        // The account goes through a private file, never the command line.
        std::ofstream out(accounts);
        out << kDemoUser << ":" << password << ":demo@example.com:13800000000\n";
    }
    chmod(accounts.c_str(), 0600);
    std::string error;
    run.step("kest-testgw");
    if (!run.gateway.start({testbed + "/kest-testgw", "--port", "0", "--cert", certs + "/server.crt", "--key",
                            certs + "/server.key", "--client-ca", certs + "/ca.crt", "--accounts-file", accounts,
                            "--challenge", "sms", "--challenge-answer", kDemoChallengeAnswer, "--request-log",
                            requestLog},
                           run.folder + "/kest-testgw.log", &error))
        return run.fail(error);
    std::optional<std::string> portLine = run.gateway.readLine(std::chrono::seconds(10));
    if (!portLine || portLine->empty()) return run.fail(ReadFile(run.folder + "/kest-testgw.log"));
    std::string gatewayPort = portLine->substr(portLine->find_last_of(" :") == std::string::npos
                                                   ? 0
                                                   : portLine->find_last_of(" :") + 1);

    run.step("svclient-launcher");
    if (!run.launcher.start({testbed + "/svclient-launcher", "--map",
                             SvclientProgramPath() + "=" + testbed + "/svclient"},
                            run.folder + "/svclient.log", &error))
        return run.fail(error);
    std::optional<std::string> ready = run.launcher.readLine(std::chrono::seconds(10));
    if (!ready || ready->find("listening") == std::string::npos)
        return run.fail(ReadFile(run.folder + "/svclient.log"));

    // Throwaway settings: the demo profile and the test CA as trust anchor.
    kest::platform::Defaults::setStandardFolder(run.folder);
    kest::platform::SetCurrentCredentialStore(&run.credentials);
    auto& store = kest::config::SettingsStore::shared();
    kest::config::ConnectionProfile profile;
    profile[kest::config::kConnectionName] = PlistValue(std::string(kDemoProfile));
    profile[kest::config::kOverTime] = PlistValue(std::string("5"));
    profile[kest::config::kConnectionType] = PlistValue(std::string(kest::config::kUserItem));
    profile[kest::config::kConnectionCertInformation] = PlistValue(std::string());
    profile[kest::config::kConnectionCertPsd] = PlistValue(std::string());
    profile[kest::config::kConnectionMethods] = PlistValue(std::string(kest::config::kSingleItem));
    profile[kest::config::kAddressAndPort] =
        PlistValue(PlistValue::Array{PlistValue(kest::config::MakeAddressEntry("127.0.0.1", gatewayPort))});
    kest::config::StoreResult saved = store.storeProfile(profile);
    if (saved) saved = store.setTrustAnchorFile(certs + "/ca.crt");
    if (!saved) return ReportStoreFailure(saved);

    InstallStopSignals();
    int32_t shm = SetUpSharedMemory();
    if (shm != 0) return run.fail(Fill(T("cli_error_shared_memory"), {std::to_string(shm)}));
    ApplyTrustAnchor();

    run.step(std::string("connect ") + kDemoProfile + " (" + kDemoUser + "@127.0.0.1:" + gatewayPort + ")");
    LoginForm form{.connectionName = kDemoProfile, .userName = kDemoUser, .password = password, .saveSettings = false};
    DemoPrompts prompts(form);
    int status = kExitFailed;
    {
        LoginEngine engine(prompts, ctx.gateway(), store);
        bool abandoned = false;
        std::optional<AttemptResult> result = RunLoginAttempt(engine, prompts, &abandoned);
        // The demo cleans up after itself: the exchange in flight ends first.
        if (abandoned) RunEventLoopFor(std::chrono::seconds(30), [&] { return !engine.attemptRunning(); });
        if (result && result->kind == AttemptResult::Kind::Connected) {
            Terminal::shared().err(Fill(T("cli_connected"), {"127.0.0.1:" + gatewayPort}));
            SessionEnd end = WatchSession(result->statusMessage, std::chrono::seconds(5));
            if (end == SessionEnd::Disconnected) {
                std::string log = ReadFile(requestLog);
                if (log.find("/zent/login/logout") != std::string::npos) {
                    Terminal::shared().out(T("cli_demo_done"));
                    status = kExitOk;
                } else {
                    run.fail("/zent/login/logout");
                }
            } else {
                run.fail(T(end == SessionEnd::TunnelDropped ? "cli_tunnel_dropped" : "cli_error_login_failed"));
            }
        } else {
            run.fail(T("cli_error_login_failed"));
        }
    }
    ReleaseSharedMemory();
    return status;
}

}  // namespace kest::cli
