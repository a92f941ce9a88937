// kestvpn: the command-line client. It shares the settings store, the
// credential store, the texts and the login workflow with the application.
#include <QCoreApplication>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>

#include "BundlePaths.h"
#include "CliText.h"
#include "Commands.h"
#include "StopSignal.h"
#include "Terminal.h"
#include "TerminalAlerts.h"
#include "common/CoreDumpGuard.h"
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
    };
    return runners;
}

}  // namespace

int main(int argc, char** argv) {
    // The password must never reach a core file.
    kest::common::KeepSecretsOutOfCoreFiles();
    // Writing to a closed pipe must end in an error code, not a signal.
    signal(SIGPIPE, SIG_IGN);
    kest::cli::InstallTerminalRestore();
    QCoreApplication app(argc, argv);

    const std::string resources = kest::cli::ResourcesDir();
    const std::string language = kest::platform::Localization::preferredLanguage();
    kest::platform::Localization::shared().load(resources, language);
    kest::cli::LoadCliTexts(resources, language);

    static kest::cli::TerminalAlerts alerts;
    kest::platform::SetCurrentAlerts(&alerts);

    std::vector<std::string> args(argv + 1, argv + argc);
    kest::cli::Context ctx;
    size_t i = 0;
    while (i < args.size()) {
        if (args[i] == "--store") {
            if (i + 1 >= args.size()) return kest::cli::UsageError("", "cli_error_missing_value", "--store");
            ctx.storeDir = args[i + 1];
            i += 2;
        } else if (args[i].rfind("--store=", 0) == 0) {
            ctx.storeDir = args[i].substr(strlen("--store="));
            ++i;
        } else if (args[i] == "--verbose") {
            // Diagnostics of the libraries stay in the log unless asked for;
            // the variable reaches both logs and the programs the client starts.
            setenv("KEST_LOG_STDERR", "1", 1);
            ++i;
        } else if (args[i] == "--help" || args[i] == "-h") {
            kest::cli::PrintHelp("");
            return kest::cli::kExitOk;
        } else {
            break;
        }
    }
    if (i >= args.size()) return kest::cli::UsageError("", "cli_error_no_command");
    const std::string command = args[i];
    auto runner = Runners().find(command);
    if (runner == Runners().end()) return kest::cli::UsageError("", "cli_error_unknown_command", command);
    if (!ctx.storeDir.empty()) {
        if (ctx.storeDir.find('\0') != std::string::npos || ctx.storeDir.empty())
            return kest::cli::UsageError("", "cli_error_missing_value", "--store");
        kest::platform::Defaults::setStandardFolder(ctx.storeDir);
    }
    kest::cli::Args rest(args.begin() + static_cast<long>(i) + 1, args.end());
    int status = runner->second(rest, ctx);
    kest::cli::RestoreTerminalEcho();
    return status;
}
