// kestvpn: the command-line client. It shares the settings store, the
// credential store, the texts and the login workflow with the application.
#include <QCoreApplication>

#include <csignal>
#include <cstring>
#include <map>

#include "BundlePaths.h"
#include "CliText.h"
#include "Commands.h"
#include "StopSignal.h"
#include "Terminal.h"
#include "TerminalAlerts.h"
#include "platform/Alerts.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "platform/Localization.h"

namespace {

using Runner = int (*)(const cli::Args&, const cli::Context&);

const std::map<std::string, Runner>& Runners() {
    static const std::map<std::string, Runner> runners = {
        {"connect", cli::RunConnect},       {"status", cli::RunStatus},
        {"disconnect", cli::RunDisconnect}, {"lines", cli::RunLines},
        {"profiles", cli::RunProfiles},     {"settings", cli::RunSettings},
        {"proxy", cli::RunProxy},           {"account", cli::RunAccount},
        {"forgot-password", cli::RunForgotPassword},
        {"demo", cli::RunDemo},
    };
    return runners;
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a closed pipe must end in an error code, not a signal.
    signal(SIGPIPE, SIG_IGN);
    cli::InstallTerminalRestore();
    QCoreApplication app(argc, argv);

    const std::string resources = cli::ResourcesDir();
    const std::string language = platform::Localization::preferredLanguage();
    platform::Localization::shared().load(resources, language);
    cli::LoadCliTexts(resources, language);

    static cli::TerminalAlerts alerts;
    platform::SetCurrentAlerts(&alerts);

    std::vector<std::string> args(argv + 1, argv + argc);
    cli::Context ctx;
    size_t i = 0;
    while (i < args.size()) {
        if (args[i] == "--store") {
            if (i + 1 >= args.size()) return cli::UsageError("", "cli_error_missing_value", "--store");
            ctx.storeDir = args[i + 1];
            i += 2;
        } else if (args[i].rfind("--store=", 0) == 0) {
            ctx.storeDir = args[i].substr(strlen("--store="));
            ++i;
        } else if (args[i] == "--help" || args[i] == "-h") {
            cli::PrintHelp("");
            return cli::kExitOk;
        } else {
            break;
        }
    }
    if (i >= args.size()) return cli::UsageError("", "cli_error_no_command");
    const std::string command = args[i];
    auto runner = Runners().find(command);
    if (runner == Runners().end()) return cli::UsageError("", "cli_error_unknown_command", command);
    if (!ctx.storeDir.empty()) {
        if (ctx.storeDir.find('\0') != std::string::npos || ctx.storeDir.empty())
            return cli::UsageError("", "cli_error_missing_value", "--store");
        platform::Defaults::setStandardFolder(ctx.storeDir);
    }
    cli::Args rest(args.begin() + static_cast<long>(i) + 1, args.end());
    int status = runner->second(rest, ctx);
    cli::RestoreTerminalEcho();
    return status;
}
