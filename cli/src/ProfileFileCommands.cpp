// SPDX-License-Identifier: Apache-2.0
// profiles import | export and settings import | export | clear | show | trust-anchor
#include <filesystem>
#include <functional>

#include "ArgParser.h"
#include "CliText.h"
#include "Commands.h"
#include "JsonOutput.h"
#include "StoreAccess.h"
#include "Terminal.h"
#include "TerminalAlerts.h"
#include "config/checks/SettingsChecks.h"
#include "config/store/ProfileFiles.h"
#include "config/store/ProxyAndStartSettings.h"
#include "config/store/SettingsStore.h"
#include "config/store/TrustAnchor.h"
#include "platform/Defaults.h"
#include "platform/Log.h"

namespace kest::cli {

namespace {

// An import that changed nothing: the window stays silent, the command says why.
int ReportImportFailure(const kest::config::StoreResult& result) {
    if (!result.messageKey.empty()) return ReportStoreFailure(result);
    return Fail("cli_error_file", result.detail);
}

// A profile of the file that the editor's checks refuse: nothing is imported.
int RefuseImport(const kest::config::ProfileTable& table) {
    std::string name;
    kest::config::CheckResult refusal = kest::config::CheckImportedProfiles(table, &name);
    if (refusal) return kExitOk;
    Terminal::shared().err(Fill(T("cli_error_import_refused"), {name}));
    return Fail(refusal.messageKey, refusal.detail);
}

// An export never replaces an earlier one unless asked to; DIR is made when missing.
int Export(const std::string& dir, const char* folderName, const char* fileName, bool force,
           const std::function<kest::config::StoreResult(std::string*)>& write) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::path(dir) / folderName / fileName;
    if (std::filesystem::exists(target, ec) && !force) return Fail("cli_error_export_exists", target.string());
    if (!std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return Fail("cli_error_file", dir + ": " + ec.message());
    }
    std::string written;
    kest::config::StoreResult result = write(&written);
    if (!result) {
        if (!result.messageKey.empty()) return ReportStoreFailure(result);
        return Fail("cli_error_file", result.detail);
    }
    Terminal::shared().out(Fill(T("cli_exported_to"), {written}));
    return kExitOk;
}

int Show(bool json) {
    auto& store = kest::config::SettingsStore::shared();
    Terminal& term = Terminal::shared();
    if (json) {
        term.out(SettingsJson(kest::platform::Defaults::standard().path(), store.trustAnchorFile(),
                              kest::config::ReadProxySetting(store.delegateSettings()), store.profileTable().size()));
        return kExitOk;
    }
    term.out(T("cli_settings_file") + " " + kest::platform::Defaults::standard().path());
    std::string anchor = store.trustAnchorFile();
    term.out(T("cli_settings_trust_anchor") + " " + (anchor.empty() ? T("cli_none") : anchor));
    kest::config::ProxySetting proxy = kest::config::ReadProxySetting(store.delegateSettings());
    if (proxy.proxyType == kest::config::kProxyNone) {
        term.out(T("cli_settings_proxy") + " " + T("cli_none"));
    } else {
        term.out(T("cli_settings_proxy") + " " + (proxy.proxyType == kest::config::kProxyHttps ? "HTTPS " : "SOCKS ") +
                 proxy.address + ":" + std::to_string(proxy.port));
    }
    term.out(T("cli_settings_profiles") + " " + std::to_string(store.profileTable().size()));
    return kExitOk;
}

}  // namespace

int RunProfileFiles(const ParsedArgs& p) {
    auto& store = kest::config::SettingsStore::shared();
    const std::string& sub = p.positionals[0];
    if (sub == "import" && p.positionals.size() == 2) {
        kest::config::ConnectionProfile profile;
        std::string error;
        // Read first so that the name can be told; the import reads it again.
        if (!kest::config::ReadProfileFile(p.positionals[1], &profile, &error)) return Fail("cli_error_file", error);
        const std::string name = kest::config::ProfileName(profile).value_or("");
        if (int refused = RefuseImport({{name, profile}}); refused != kExitOk) return refused;
        if (store.profileTable().count(name) != 0 && !p.has("--replace")) return Fail("cli_error_profile_exists", name);
        kest::config::StoreResult imported = kest::config::ImportConnectionFile(store, p.positionals[1]);
        if (!imported) return ReportImportFailure(imported);
        ReportSecretsLeft(imported);
        Terminal::shared().out(Fill(T("cli_profile_imported"), {name}));
        return kExitOk;
    }
    if (sub == "export" && p.positionals.size() == 3) {
        if (store.profileTable().count(p.positionals[1]) == 0) return NoSuchProfile(p.positionals[1]);
        return Export(p.positionals[2], kest::config::kConnectionFolderName, kest::config::kConnectionFileName,
                      p.has("--force"), [&](std::string* written) {
                          return kest::config::ExportConnection(store, p.positionals[1], p.positionals[2], written);
                      });
    }
    return UsageError("profiles", "cli_error_arguments");
}

int RunSettings(const Args& args, const Context&) {
    ParsedArgs p;
    const std::vector<OptionDef> defs = {
        {"--yes", OptionKind::Flag}, {"--force", OptionKind::Flag}, {"--json", OptionKind::Flag}};
    if (auto done = StartCommand("settings", args, defs, &p)) return *done;
    auto& store = kest::config::SettingsStore::shared();
    const std::string sub = p.positionals.empty() ? "" : p.positionals[0];
    if (!sub.empty() && sub != "show" && sub != "import" && sub != "export" && sub != "clear" && sub != "trust-anchor")
        return UsageError("settings", "cli_error_unknown_subcommand", "settings " + sub);
    if (p.has("--yes") && sub != "clear" && sub != "import") return UsageError("settings", "cli_error_unknown_option", "--yes");
    if (p.has("--force") && sub != "export") return UsageError("settings", "cli_error_unknown_option", "--force");
    if (p.has("--json") && sub != "show") return UsageError("settings", "cli_error_unknown_option", "--json");
    if (sub == "show" && p.positionals.size() == 1) return Show(p.has("--json"));
    if (sub == "import" && p.positionals.size() == 2) {
        kest::config::ProfileTable table;
        std::string error;
        if (!kest::config::ReadSettingsFile(p.positionals[1], &table, &error)) return Fail("cli_error_file", error);
        if (int refused = RefuseImport(table); refused != kExitOk) return refused;
        const size_t current = store.profileTable().size();
        if (current != 0 && !p.has("--yes") &&
            !Confirm(Fill(T("cli_import_replaces"), {std::to_string(current), std::to_string(table.size())}))) {
            Terminal::shared().err(T("cli_nothing_changed"));
            return kExitFailed;
        }
        kest::config::StoreResult imported = kest::config::ImportSettingsFile(store, p.positionals[1]);
        if (!imported) return ReportImportFailure(imported);
        ReportSecretsLeft(imported);
        Terminal::shared().out(Fill(T("cli_settings_imported"), {std::to_string(table.size())}));
        return kExitOk;
    }
    if (sub == "export" && p.positionals.size() == 2) {
        if (store.profileTable().empty()) return Fail("settings_error_title");
        return Export(p.positionals[1], kest::config::kSettingsFolderName, kest::config::kSettingsFileName,
                      p.has("--force"), [&](std::string* written) {
                          return kest::config::ExportSettings(store, p.positionals[1], written);
                      });
    }
    if (sub == "trust-anchor" && p.positionals.size() == 2) {
        // Extra trust anchors (PEM) for gateway certificates; "" removes them.
        kest::config::TrustAnchorChange change = kest::config::ChangeTrustAnchor(store, p.positionals[1]);
        if (!change.check) return Fail(change.check.messageKey, change.check.detail);
        if (!change.stored) return ReportStoreFailure(change.stored);
        return kExitOk;
    }
    if (sub == "clear" && p.positionals.size() == 1) {
        if (!p.has("--yes") && !Confirm(T("warning_title"), T("warning_informatin_title"))) {
            Terminal::shared().err(T("cli_nothing_changed"));
            return kExitFailed;
        }
        kest::config::StoreResult cleared = store.clearProfiles();
        if (!cleared) return ReportStoreFailure(cleared);
        ReportSecretsLeft(cleared);
        Terminal::shared().out(T("cli_settings_cleared"));
        return kExitOk;
    }
    return UsageError("settings", "cli_error_arguments");
}

}  // namespace kest::cli
