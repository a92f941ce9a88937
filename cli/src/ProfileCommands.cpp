// SPDX-License-Identifier: Apache-2.0
// profiles list | show | add | delete | import | export
#include <algorithm>

#include "ArgParser.h"
#include "CliText.h"
#include "Commands.h"
#include "JsonOutput.h"
#include "ProfileWords.h"
#include "StoreAccess.h"
#include "Terminal.h"
#include "config/checks/AddressChecks.h"
#include "config/checks/ProfileChecks.h"
#include "config/store/ConnectionProfile.h"
#include "config/store/ProfileFromInput.h"
#include "config/store/SettingsStore.h"

namespace kest::cli {

namespace {

using kest::platform::PlistValue;

int List(bool json) {
    auto table = kest::config::SettingsStore::shared().profileTable();
    if (json) {
        Terminal::shared().out(ProfileListJson(table));
        return kExitOk;
    }
    // Standard output stays the plain list (empty here) for scripts.
    if (table.empty()) Terminal::shared().err(T("cli_no_profiles_yet"));
    for (const auto& entry : table) Terminal::shared().out(entry.first);
    return kExitOk;
}

std::string LabelOfToken(const std::string& token) {
    const char* key = kest::config::LabelKeyForToken(token);
    return key ? T(key) + " (" + token + ")" : token;
}

int Show(const std::string& name, bool json) {
    auto table = kest::config::SettingsStore::shared().profileTable();
    auto it = table.find(name);
    const PlistValue::Dict* profile = it == table.end() ? nullptr : AsProfile(it->second);
    if (profile == nullptr) return NoSuchProfile(name);
    Terminal& term = Terminal::shared();
    if (json) {
        term.out(ProfileJson(*profile));
        return kExitOk;
    }
    auto line = [&](const char* labelKey, const std::string& value) { term.out(T(labelKey) + " " + value); };
    line("ConnectionSettingsWnd_ConnectionName", kest::config::ProfileText(*profile, kest::config::kConnectionName));
    line("ConnectionSettingsWnd_Type", LabelOfToken(kest::config::ProfileText(*profile, kest::config::kConnectionType)));
    line("ConnectionSettingsWnd_ConnectionMethods",
         LabelOfToken(kest::config::ProfileText(*profile, kest::config::kConnectionMethods)));
    line("ConnectionSettingsWnd_ConnectionOverTime",
         kest::config::ProfileText(*profile, kest::config::kOverTime) + " " + T("ConnectionSettingsWnd_Seconds"));
    term.out(T("ConnectionSettingsWnd_AddressList"));
    for (const auto& entry : kest::config::ProfileAddresses(*profile)) {
        // The labels bring their own colon.
        term.out("  " + T("LoginWnd_tfAddress") + " " + kest::config::ProfileText(entry, kest::config::kIp) + "  " +
                 T("LoginWnd_tfPort") + " " + kest::config::ProfileText(entry, kest::config::kPort));
    }
    std::string cert = kest::config::ProfileText(*profile, kest::config::kConnectionCertInformation);
    if (!cert.empty()) line("ConnectionSettingsWnd_certType", cert);
    std::string user = kest::config::ProfileText(*profile, kest::config::kUserName);
    if (!user.empty()) line("LoginWnd_LbUserName", user);
    return kExitOk;
}

// "::1:8443" is an IPv6 address, but hardly the one meant: its last group
// reads as a port. Answers the bracketed form to write instead.
std::optional<std::string> AmbiguousIpv6WithPort(const std::string& text) {
    const std::string t = kest::config::TrimBlanks(text);
    const size_t colon = t.rfind(':');
    if (t.empty() || t.front() == '[' || colon == std::string::npos || t.find(':') == colon) return std::nullopt;
    const std::string host = t.substr(0, colon), port = t.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    if (!kest::config::IsHostOrIpLiteral(host) || !kest::config::IsHostOrIpLiteral(t)) return std::nullopt;
    return "[" + host + "]:" + port;
}

bool IsOneOf(const std::string& v, std::initializer_list<const char*> options) {
    return std::any_of(options.begin(), options.end(), [&](const char* o) { return v == o; });
}

// A refused check: its message, the offending text filled in where it says.
int Refuse(const kest::config::CheckResult& refusal) { return Fail(refusal.messageKey, refusal.detail); }

int Add(const ParsedArgs& p) {
    if (p.positionals.size() != 2) return UsageError("profiles", "cli_error_arguments");
    kest::config::ProfileInput form;
    form.name = p.positionals[1];
    // Omitted type and method take what a new editor window shows first; an
    // empty one is left to the editor's own message.
    const std::string type = p.value("--type", p.has("--type") ? "" : "password");
    const std::string method = p.value("--method", p.has("--method") ? "" : "single");
    form.overTime = p.has("--timeout") ? p.value("--timeout") : kest::config::kDefaultOverTime;
    // The window's combo boxes offer three choices each and nothing else.
    if (!type.empty()) {
        std::optional<std::string> token = TypeTokenFor(type);
        if (!token) return UsageError("profiles", "cli_error_bad_value", type);
        form.type = *token;
    }
    if (!method.empty()) {
        std::optional<std::string> token = MethodTokenFor(method);
        if (!token) return UsageError("profiles", "cli_error_bad_value", method);
        form.method = *token;
    }
    for (const auto& text : p.values("--address"))
        if (std::optional<std::string> bracketed = AmbiguousIpv6WithPort(text))
            return Fail("cli_error_ipv6_port", *bracketed);
    for (const auto& text : p.values("--address")) form.addresses.push_back(kest::config::SplitAddressText(text));
    form.certFile = p.value("--cert");

    auto& store = kest::config::SettingsStore::shared();
    const bool exists = store.profileTable().count(form.name) != 0;
    if (exists && !p.has("--replace")) return Fail("cli_error_profile_exists", form.name);

    // Everything but the password first, so nobody types a password for a
    // profile that is refused anyway.
    form.certPassword = std::string("-");
    if (kest::config::CheckResult r = kest::config::CheckProfileInput(form); !r) return Refuse(r);
    form.certPassword.reset();
    if (form.type != kest::config::kUserItem) {
        if (p.has("--cert-password-stdin")) {
            form.certPassword = Terminal::shared().readStdinLine();
        } else if (Terminal::shared().interactive()) {
            // The editor's certificate-password prompt.
            Terminal::shared().err(T("certInformation_Title"));
            form.certPassword = Terminal::shared().ask(T("cert_LbPsd"), true);
        }
    }
    if (kest::config::CheckResult r = kest::config::CheckProfileInput(form); !r) return Refuse(r);

    kest::config::StoreResult saved =
        kest::config::SaveProfile(store, kest::config::ProfileFromInput(form), p.has("--pick-line"));
    if (!saved) return ReportStoreFailure(saved);
    ReportSecretsLeft(saved);
    Terminal::shared().out(Fill(T("cli_profile_saved"), {form.name}));
    return kExitOk;
}

int Delete(const std::string& name) {
    auto& store = kest::config::SettingsStore::shared();
    if (store.profileTable().count(name) == 0) return NoSuchProfile(name);
    kest::config::StoreResult removed = store.removeProfile(name);
    if (!removed) return ReportStoreFailure(removed);
    ReportSecretsLeft(removed);
    Terminal::shared().out(Fill(T("cli_profile_deleted"), {name}));
    return kExitOk;
}

}  // namespace

int RunProfileFiles(const ParsedArgs& p);  // ProfileFileCommands.cpp

int RunProfiles(const Args& args, const Context&) {
    ParsedArgs p;
    const std::vector<OptionDef> defs = {
        {"--type", OptionKind::Value},        {"--method", OptionKind::Value},
        {"--timeout", OptionKind::Value},     {"--address", OptionKind::Values},
        {"--cert", OptionKind::Value},        {"--cert-password-stdin", OptionKind::Flag},
        {"--pick-line", OptionKind::Flag},    {"--replace", OptionKind::Flag},
        {"--force", OptionKind::Flag},        {"--json", OptionKind::Flag},
    };
    if (auto done = StartCommand("profiles", args, defs, &p)) return *done;
    if (p.positionals.empty()) return UsageError("profiles", "cli_error_arguments");
    const std::string& sub = p.positionals[0];
    if (!IsOneOf(sub, {"list", "show", "add", "delete", "import", "export"}))
        return UsageError("profiles", "cli_error_unknown_subcommand", "profiles " + sub);
    // Only add takes the profile's options; import takes --replace, export
    // --force, list and show --json.
    for (const auto& [option, values] : p.options) {
        bool allowed = sub == "add" ? option != "--force" && option != "--json"
                                    : (sub == "import" && option == "--replace") || (sub == "export" && option == "--force") ||
                                          ((sub == "list" || sub == "show") && option == "--json");
        if (!allowed) return UsageError("profiles", "cli_error_unknown_option", option);
    }
    if (sub == "list" && p.positionals.size() == 1) return List(p.has("--json"));
    if (sub == "show" && p.positionals.size() == 2) return Show(p.positionals[1], p.has("--json"));
    if (sub == "add") return Add(p);
    if (sub == "delete" && p.positionals.size() == 2) return Delete(p.positionals[1]);
    if (sub == "import" || sub == "export") return RunProfileFiles(p);
    return UsageError("profiles", "cli_error_arguments");
}

}  // namespace kest::cli
