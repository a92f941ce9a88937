// profiles import | export and settings import | export | clear
#include <unistd.h>

#include "ArgParser.h"
#include "CliText.h"
#include "Commands.h"
#include "StoreAccess.h"
#include "Terminal.h"
#include "config/store/ProfileFiles.h"
#include "config/store/SettingsStore.h"
#include "platform/Alerts.h"
#include "platform/Log.h"

namespace kest::cli {

namespace {

// An import that changed nothing: the window stays silent, the command says why.
int ReportImportFailure(const kest::config::StoreResult& result) {
    if (!result.messageKey.empty()) return ReportStoreFailure(result);
    return Fail("cli_error_file", result.detail);
}

int ReportExport(const kest::config::StoreResult& result, const std::string& written) {
    if (!result) {
        if (!result.messageKey.empty()) return ReportStoreFailure(result);
        return Fail("cli_error_file", result.detail);
    }
    Terminal::shared().out(Fill(T("cli_exported_to"), {written}));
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
        kest::config::StoreResult imported = kest::config::ImportConnectionFile(store, p.positionals[1]);
        if (!imported) return ReportImportFailure(imported);
        Terminal::shared().out(Fill(T("cli_profile_imported"), {kest::config::ProfileName(profile).value_or("")}));
        return kExitOk;
    }
    if (sub == "export" && p.positionals.size() == 3) {
        std::string written;
        return ReportExport(kest::config::ExportConnection(store, p.positionals[1], p.positionals[2], &written), written);
    }
    return UsageError("profiles", "cli_error_arguments");
}

int RunSettings(const Args& args, const Context&) {
    ParsedArgs p;
    if (auto done = StartCommand("settings", args, {{"--yes", OptionKind::Flag}}, &p)) return *done;
    auto& store = kest::config::SettingsStore::shared();
    const std::string sub = p.positionals.empty() ? "" : p.positionals[0];
    if (sub != "clear" && p.has("--yes")) return UsageError("settings", "cli_error_unknown_option", "--yes");
    if (sub == "import" && p.positionals.size() == 2) {
        kest::config::ProfileTable table;
        std::string error;
        if (!kest::config::ReadSettingsFile(p.positionals[1], &table, &error)) return Fail("cli_error_file", error);
        kest::config::StoreResult imported = kest::config::ImportSettingsFile(store, p.positionals[1]);
        if (!imported) return ReportImportFailure(imported);
        Terminal::shared().out(Fill(T("cli_settings_imported"), {std::to_string(table.size())}));
        return kExitOk;
    }
    if (sub == "export" && p.positionals.size() == 2) {
        std::string written;
        return ReportExport(kest::config::ExportSettings(store, p.positionals[1], &written), written);
    }
    if (sub == "trust-anchor" && p.positionals.size() == 2) {
        // Extra trust anchors (PEM) for gateway certificates; "" removes them.
        const std::string& path = p.positionals[1];
        if (!path.empty() && access(path.c_str(), R_OK) != 0) return Fail("cli_error_file", path);
        kest::config::StoreResult saved = store.setTrustAnchorFile(path);
        if (!saved) return ReportStoreFailure(saved);
        return kExitOk;
    }
    if (sub == "clear" && p.positionals.size() == 1) {
        if (!p.has("--yes")) {
            kest::platform::AlertRequest ask;
            ask.message = T("warning_title");
            ask.informative = T("warning_informatin_title");
            ask.buttons = {T("OK"), T("Cancel")};
            if (kest::platform::CurrentAlerts().run(ask).button != 0) {
                kest::platform::Log("不清空");
                return kExitFailed;
            }
        }
        kest::config::StoreResult cleared = store.clearProfiles();
        if (!cleared) return ReportStoreFailure(cleared);
        Terminal::shared().out(T("cli_settings_cleared"));
        return kExitOk;
    }
    return UsageError("settings", "cli_error_arguments");
}

}  // namespace kest::cli
