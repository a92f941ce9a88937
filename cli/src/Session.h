// SPDX-License-Identifier: Apache-2.0
// A session from the command line: the shared memory around it, one login
// attempt through the workflow engine, the status once a second and the
// disconnect as the status window does it.
#pragma once

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "StopSignal.h"
#include "TerminalPrompts.h"
#include "login/LoginEngine.h"
#include "login/SingleInstance.h"
#include "login/status/StatusFormat.h"

namespace kest::cli {


// Shared memory of the session this process starts: set up as the
// application does at start-up, released at the end unless kept.
int32_t SetUpSharedMemory();
void ReleaseSharedMemory();

// The per-user guard: one client at a time sets up the shared memory.
struct InstanceGuard {
    kest::login::InstanceLock lock;
    int32_t state;
    InstanceGuard();
    ~InstanceGuard();
    bool running() const { return state == kest::login::kInstanceRunning; }
};

// A session that an earlier `connect --detach` handed to the tunnel service
// is still in the shared memory (its segment is left untouched).
bool SessionInSharedMemory();

// Extra trust anchors for the gateway's certificate from the settings.
void ApplyTrustAnchor();

// A text field of the exchange record, which another process writes: never
// read past the field, terminated or not.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Attaches the segment of a session started by another process, without
// cleaning anything; false when there is none.
bool AttachExistingSharedMemory();

// What one status refresh reads.
kest::login::StatusSnapshot ReadStatus();
// One line of status texts, as the status window shows them.
std::string StatusLine(const kest::login::StatusSnapshot& snapshot);

// Status lines: on a terminal each one replaces the one before it, in a pipe
// or a file each is a line of its own.
class StatusLineWriter {
public:
    void show(const std::string& line);
    // Ends a line left open on the terminal.
    void finish();
    ~StatusLineWriter() { finish(); }

private:
    bool open_ = false;
};

// Runs one attempt from Connect to its end (the engine's own prompts on the
// terminal, a line pick and a forced password change included). Nothing when
// the input checks refused to start. Ctrl-C ends it as Cancelled within a
// second; *abandoned is then true when a gateway exchange is still under way
// (the caller must end the process rather than wait for it).
std::optional<kest::login::AttemptResult> RunLoginAttempt(kest::login::LoginEngine& engine,
                                                          TerminalPrompts& prompts, bool* abandoned);

// Runs the event loop for the given time or until stop() answers true.
void RunEventLoopFor(std::chrono::milliseconds limit, const std::function<bool()>& stop);

enum class SessionEnd { Disconnected, Interrupted, TunnelDropped, LogoutFailed };
// Shows the status once a second until the tunnel drops, the user stops it
// or limit passes (then it disconnects as the Disconnect button does):
// Interrupted when a stop signal ended it, Disconnected when the limit did.
SessionEnd WatchSession(const std::string& statusMessage, std::optional<std::chrono::seconds> limit);

// The status window's disconnect: the stop command, gateway logout on the
// high-priority queue, and on success the stop command once more. Answers the logout's code.
int32_t DisconnectFromStatusMessage(const std::string& statusMessage);

// Ends the session that a detached connect left in the shared memory, as the
// status window's disconnect does: the stop command, logout with the session id the record
// holds, the stop command again; then the segment goes. The caller holds the instance guard.
// Answers the exit status.
int EndSessionInSharedMemory();

// Password change in the password-only form (forced by the gateway) or the
// full form (connected): asks old, new and confirmation. Answers the exit status.
int RunPasswordChange(const std::string& zentaddr, uint16_t zentport, const std::string& username);

}  // namespace kest::cli
