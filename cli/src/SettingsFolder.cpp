// SPDX-License-Identifier: Apache-2.0
#include "SettingsFolder.h"

#include <sys/stat.h>

#include <filesystem>

#include "CliText.h"
#include "Terminal.h"
#include "platform/Defaults.h"

namespace kest::cli {

bool CreatesSettings(const std::string& command, const Args& args) {
    // The first word that is no option names the subcommand.
    std::string sub;
    for (const auto& a : args)
        if (!a.empty() && a[0] != '-') {
            sub = a;
            break;
        }
    if (command == "profiles") return sub == "add" || sub == "import";
    if (command == "settings") return sub == "import" || sub == "trust-anchor";
    if (command == "proxy") return sub == "set" || sub == "off";
    return false;
}

int OpenSettings(const Context& ctx, const std::string& command, const Args& args) {
    if (ctx.storeGiven) {
        std::error_code ec;
        const std::filesystem::path folder(ctx.storeDir);
        if (!std::filesystem::exists(folder, ec)) {
            if (!CreatesSettings(command, args)) return Fail("cli_error_store_missing", ctx.storeDir);
            std::filesystem::create_directories(folder, ec);
            if (ec) return Fail("cli_error_store_create", ctx.storeDir + ": " + ec.message());
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
            Terminal::shared().err(Fill(T("cli_store_created"), {ctx.storeDir}));
        } else if (!std::filesystem::is_directory(folder, ec)) {
            return Fail("cli_error_store_not_folder", ctx.storeDir);
        }
        kest::platform::Defaults::setStandardFolder(ctx.storeDir);
    }
    // Never work on an empty stand-in for a file that is there but unreadable:
    // the next write would replace it.
    const kest::platform::Defaults& defaults = kest::platform::Defaults::standard();
    const std::string error = defaults.loadError();
    // Session control reads the exchange record, not the settings, and never
    // writes them: a broken file must not keep the user from ending the VPN.
    if (!error.empty() && (command == "status" || command == "disconnect")) return kExitOk;
    if (!error.empty()) {
        Terminal::shared().err(Fill(T("cli_error_settings_unreadable"), {defaults.path(), error, defaults.path()}));
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace kest::cli
