// SPDX-License-Identifier: Apache-2.0
// kestvpn: the command-line client. It shares the settings store, the
// credential store, the texts and the login workflow with the application.
#include <QCoreApplication>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>

#include "CliText.h"
#include "Commands.h"
#include "JsonOutput.h"
#include "SettingsFolder.h"
#include "StopSignal.h"
#include "Terminal.h"
#include "TerminalAlerts.h"
#include "common/CoreDumpGuard.h"
#include "gateway/FacadeClient.h"
#include "gateway/KestVPNLib.h"
#include "platform/Alerts.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "platform/Localization.h"

namespace {

using Runner = int (*)(const kest::cli::Args&, const kest::cli::Context&);

const std::map<std::string, Runner>& Runners() {
    static const std::map<std::string, Runner> runners = {
        {"connect", kest::cli::RunConnect},       {"status", kest::cli::RunStatus},
        {"disconnect", kest::cli::RunDisconnect}, {"lines", kest::cli::RunLines},
        {"profiles", kest::cli::RunProfiles},     {"settings", kest::cli::RunSettings},
        {"proxy", kest::cli::RunProxy},           {"account", kest::cli::RunAccount},
        {"forgot-password", kest::cli::RunForgotPassword},
        {"demo", kest::cli::RunDemo},
        {"diagnose", kest::cli::RunDiagnose},
    };
    return runners;
}

int PrintVersion(bool json) {
    auto version = kest::platform::Bundle::main().infoValue("CFBundleShortVersionString");
    auto build = kest::platform::Bundle::main().infoValue("CFBundleVersion");
    const std::string versionText = version && version->asString() ? *version->asString() : std::string("?");
    const std::string buildText = build && build->asString() ? *build->asString() : std::string();
    if (json) {
        kest::cli::Terminal::shared().out(kest::cli::VersionJson(versionText, buildText));
        return kest::cli::kExitOk;
    }
    std::string text = "kestvpn " + versionText;
    if (!buildText.empty()) text += " (" + buildText + ")";
    kest::cli::Terminal::shared().out(text);
    return kest::cli::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // The password must never reach a core file.
    kest::common::KeepSecretsOutOfCoreFiles();
    // Writing to a closed pipe must end in an error code, not a signal.
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    kest::cli::InstallTerminalRestore();
    QCoreApplication app(argc, argv);

    // The texts load on first use from the bundle around this program.
    static kest::cli::TerminalAlerts alerts;
    kest::platform::SetCurrentAlerts(&alerts);

    kest::cli::Context ctx;
    // The composition root: the commands reach the gateway through this client.
    ctx.gateway = []() -> kest::gateway::Client& {
        static kest::gateway::FacadeClient gateway(KestVPNLib::sharedInstace());
        return gateway;
    };
    size_t i = 0;
    while (i < args.size()) {
        if (args[i] == "--store") {
            if (i + 1 >= args.size()) return kest::cli::UsageError("", "cli_error_missing_value", "--store");
            ctx.storeDir = args[i + 1];
            ctx.storeGiven = true;
            i += 2;
        } else if (args[i].rfind("--store=", 0) == 0) {
            ctx.storeDir = args[i].substr(strlen("--store="));
            ctx.storeGiven = true;
            ++i;
        } else if (args[i] == "--verbose") {
            // Diagnostics of the libraries stay in the log unless asked for;
            // the variable reaches both logs and the programs the client starts.
            setenv("KEST_LOG_STDERR", "1", 1);
            ++i;
        } else if (args[i] == "--version" || args[i] == "-V") {
            const bool json = i + 1 < args.size() && args[i + 1] == "--json";
            if (i + 1 + (json ? 1 : 0) != args.size())
                return kest::cli::UsageError("", "cli_error_unknown_option", args[i + 1 + (json ? 1 : 0)]);
            return PrintVersion(json);
        } else if (args[i] == "--help" || args[i] == "-h") {
            kest::cli::PrintHelp("");
            return kest::cli::kExitOk;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            return kest::cli::UsageError("", "cli_error_unknown_option", args[i]);
        } else {
            break;
        }
    }
    // An empty folder would quietly mean the user's own settings.
    if (ctx.storeGiven && ctx.storeDir.empty()) return kest::cli::UsageError("", "cli_error_store_empty");
    if (i >= args.size()) return kest::cli::UsageError("", "cli_error_no_command");
    const std::string command = args[i];
    auto runner = Runners().find(command);
    if (runner == Runners().end()) return kest::cli::UsageError("", "cli_error_unknown_command", command);
    kest::cli::Args rest(args.begin() + static_cast<long>(i) + 1, args.end());
    if (command != "demo") {
        int opened = kest::cli::OpenSettings(ctx, command, rest);
        if (opened != kest::cli::kExitOk) return opened;
    }
    int status = runner->second(rest, ctx);
    kest::cli::RestoreTerminalEcho();
    return status;
}
