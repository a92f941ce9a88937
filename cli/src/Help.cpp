// SPDX-License-Identifier: Apache-2.0
#include <map>

#include "CliText.h"
#include "Commands.h"
#include "Terminal.h"

namespace kest::cli {

namespace {
struct Usage {
    std::vector<std::string> lines;  // command syntax, not translated
    const char* descriptionKey;
};

const std::map<std::string, Usage>& Usages() {
    static const std::map<std::string, Usage> usages = {
        {"", {{"kestvpn [--store DIR] [--verbose] COMMAND [ARGS] [--help]",
               "kestvpn --version [--json]",
               "kestvpn demo"},
              "cli_help_main"}},
        {"connect", {{"kestvpn [--store DIR] connect [PROFILE] [--user NAME] [--password-stdin] [--detach]",
                      "        [--remember | --no-remember] [--reconnect [--reconnect-timeout MIN|never]]"},
                     "cli_help_connect"}},
        {"status", {{"kestvpn [--store DIR] status [--watch] [--json]"}, "cli_help_status"}},
        {"disconnect", {{"kestvpn [--store DIR] disconnect"}, "cli_help_disconnect"}},
        {"lines", {{"kestvpn [--store DIR] lines PROFILE [--json]"}, "cli_help_lines"}},
        {"profiles",
         {{"kestvpn [--store DIR] profiles list [--json]",
           "kestvpn [--store DIR] profiles show NAME [--json]",
           "kestvpn [--store DIR] profiles add NAME --address HOST[:PORT]... [--type password|certificate|both]",
           "        [--method single|best|backup] [--pick-line] [--timeout S]",
           "        [--cert FILE [--cert-password-stdin]] [--replace]",
           "kestvpn [--store DIR] profiles delete NAME",
           "kestvpn [--store DIR] profiles import FILE [--replace]",
           "kestvpn [--store DIR] profiles export NAME DIR [--force]"},
          "cli_help_profiles"}},
        {"settings",
         {{"kestvpn [--store DIR] settings show [--json]",
           "kestvpn [--store DIR] settings import FILE [--yes]",
           "kestvpn [--store DIR] settings export DIR [--force]",
           "kestvpn [--store DIR] settings clear [--yes]",
           "kestvpn [--store DIR] settings trust-anchor FILE|\"\""},
          "cli_help_settings"}},
        {"proxy",
         {{"kestvpn [--store DIR] proxy set --type HTTPS|SOCKS --address HOST --port N [--ask-credentials]",
           "kestvpn [--store DIR] proxy off",
           "kestvpn [--store DIR] proxy show"},
          "cli_help_proxy"}},
        {"account",
         {{"kestvpn [--store DIR] account password [--user NAME] [--stdin]",
           "kestvpn [--store DIR] account mail ADDRESS",
           "kestvpn [--store DIR] account phone NUMBER"},
          "cli_help_account"}},
        {"forgot-password", {{"kestvpn [--store DIR] forgot-password PROFILE"}, "cli_help_forgot_password"}},
        {"demo", {{"kestvpn demo"}, "cli_help_demo"}},
        {"diagnose", {{"kestvpn [--store DIR] diagnose [PROFILE] [--output FILE]"}, "cli_help_diagnose"}},
    };
    return usages;
}
}  // namespace

void PrintHelp(const std::string& command) {
    auto it = Usages().find(command);
    if (it == Usages().end()) it = Usages().find("");
    Terminal& term = Terminal::shared();
    term.out(T("cli_usage"));
    for (const auto& line : it->second.lines) term.out("  " + line);
    term.out("");
    term.out(T(it->second.descriptionKey));
}

int UsageError(const std::string& command, const std::string& messageKey, const std::string& detail) {
    std::string text = T(messageKey);
    Terminal::shared().err(detail.empty() ? text : Fill(text, {detail}));
    auto it = Usages().find(command);
    if (it == Usages().end()) it = Usages().find("");
    Terminal::shared().err(T("cli_usage"));
    for (const auto& line : it->second.lines) Terminal::shared().err("  " + line);
    return kExitUsage;
}

std::optional<int> StartCommand(const std::string& command, const Args& args, const std::vector<OptionDef>& defs,
                                ParsedArgs* p) {
    std::string key, bad;
    if (!ParseArgs(args, defs, p, &key, &bad)) return UsageError(command, key, bad);
    if (p->help) {
        PrintHelp(command);
        return kExitOk;
    }
    return std::nullopt;
}

int Fail(const std::string& messageKey, const std::string& detail) { return FailWith(kExitFailed, messageKey, detail); }

int FailWith(int status, const std::string& messageKey, const std::string& detail) {
    std::string text = T(messageKey);
    Terminal::shared().err(detail.empty() ? text : Fill(text, {detail}));
    return status;
}

}  // namespace kest::cli
