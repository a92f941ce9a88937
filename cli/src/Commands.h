// SPDX-License-Identifier: Apache-2.0
// The commands of kestvpn. Each takes the words after its name and answers
// the process exit status, by cause, so scripts can act on it (the manual
// page lists them): 0 success, 1 any other failure (message on standard
// error; nothing was changed), 2 wrong usage, 3 the gateway refused the
// credentials or the challenge, 4 the gateway cannot be reached, 5 no tunnel
// service or it did not start, 6 a session or another client is running,
// 130 interrupted by Ctrl-C.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ArgParser.h"

namespace kest::gateway {
class Client;
}

namespace kest::cli {

using Args = std::vector<std::string>;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRefused = 3;          // credentials or challenge refused by the gateway
inline constexpr int kExitUnreachable = 4;      // name, port, time-out, proxy, certificate
inline constexpr int kExitNoTunnelService = 5;  // not there, or it did not start
inline constexpr int kExitSessionRunning = 6;   // a session or another client is running
inline constexpr int kExitInterrupted = 130;  // Ctrl-C ended the command

struct Context {
    std::string storeDir;  // --store
    bool storeGiven = false;  // false: the user's own settings
    // The gateway, wired in main; made on first use, so a command that never
    // talks to a gateway never creates the facade.
    std::function<kest::gateway::Client&()> gateway;
};

int RunConnect(const Args& args, const Context& ctx);
int RunStatus(const Args& args, const Context& ctx);
int RunDisconnect(const Args& args, const Context& ctx);
int RunLines(const Args& args, const Context& ctx);
int RunProfiles(const Args& args, const Context& ctx);
int RunSettings(const Args& args, const Context& ctx);
int RunProxy(const Args& args, const Context& ctx);
int RunAccount(const Args& args, const Context& ctx);
int RunForgotPassword(const Args& args, const Context& ctx);
int RunDemo(const Args& args, const Context& ctx);
int RunDiagnose(const Args& args, const Context& ctx);

// Prints the usage of a command (or of kestvpn as a whole for "").
void PrintHelp(const std::string& command);
// Wrong usage: the message on standard error, the usage after it; answers 2.
int UsageError(const std::string& command, const std::string& messageKey, const std::string& detail = {});
// The start every command shares: parses its options into *p. Answers the
// exit status when the command is over before it began (wrong usage, or its
// help printed for --help), else nothing.
std::optional<int> StartCommand(const std::string& command, const Args& args, const std::vector<OptionDef>& defs,
                                ParsedArgs* p);
// A failure told by its message key; answers 1 (or the status given).
int Fail(const std::string& messageKey, const std::string& detail = {});
int FailWith(int status, const std::string& messageKey, const std::string& detail = {});

}  // namespace kest::cli
