// SPDX-License-Identifier: Apache-2.0
// diagnose [PROFILE] [--output FILE]: the diagnostics report for support.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "ArgParser.h"
#include "CliText.h"
#include "Commands.h"
#include "Session.h"
#include "Terminal.h"
#include "config/store/ProxyAndStartSettings.h"
#include "config/store/SettingsStore.h"
#include "common/WipeSecret.h"
#include "diagnostics/DiagnosticsReport.h"
#include "platform/Defaults.h"
#include "platform/Localization.h"

namespace kest::cli {

namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file the report goes to: --output as given (a folder gets the usual
// name inside it), else the usual name in the current folder; absolute, so
// the message names it wherever the user reads it.
std::string ReportPath(const ParsedArgs& p) {
    std::string path = p.value("--output");
    if (path.empty()) path = ".";
    if (IsFolder(path)) path += (path.back() == '/' ? "" : "/") + kest::diagnostics::ReportFileName();
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr) path = std::string(cwd) + "/" + (path.rfind("./", 0) == 0 ? path.substr(2) : path);
    }
    return path;
}

}  // namespace

int RunDiagnose(const Args& args, const Context&) {
    ParsedArgs p;
    if (auto done = StartCommand("diagnose", args, {{"--output", OptionKind::Value}}, &p)) return *done;
    if (p.positionals.size() > 1) return UsageError("diagnose", "cli_error_arguments");
    if (p.has("--output") && p.value("--output").empty()) return UsageError("diagnose", "cli_error_missing_value", "--output");

    auto& store = kest::config::SettingsStore::shared();
    kest::diagnostics::ReportSources sources;
    sources.defaults = &kest::platform::Defaults::standard();
    sources.store = &store;
    if (!p.positionals.empty()) {
        sources.profileName = p.positionals[0];
        if (!store.profile(sources.profileName)) return Fail("cli_error_no_profile", sources.profileName);
    }
    const std::string path = ReportPath(p);
    // The proxy's credentials, when asked at each login, are asked here too;
    // without a terminal the checks go without them.
    const kest::config::ProxySetting proxy = kest::config::ReadProxySetting(store.delegateSettings());
    if (proxy.proxyType != kest::config::kProxyNone && proxy.askCredentials && Terminal::shared().interactive()) {
        Terminal::shared().err(kest::platform::L("ProxyServerInformation_Title"));
        sources.proxyUserName = Terminal::shared().ask(kest::platform::L("ProxyServer_LbName"), false).value_or("");
        sources.proxyPassword = Terminal::shared().ask(kest::platform::L("ProxyServer_LbPsd"), true).value_or("");
    }
    ApplyTrustAnchor();

    Terminal::shared().err(T("cli_diagnose_running"));
    kest::diagnostics::ReportPlan plan = kest::diagnostics::PrepareReport(sources);
    kest::common::WipeSecret(sources.proxyPassword);
    const std::string text = kest::diagnostics::CompleteReport(plan);
    std::string error;
    if (!kest::diagnostics::WriteReportFile(path, text, &error)) return Fail("cli_diagnose_write_failed", error);
    Terminal::shared().out(Fill(T("cli_diagnose_written"), {path}));
    return kExitOk;
}

}  // namespace kest::cli
