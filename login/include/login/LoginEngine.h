// SPDX-License-Identifier: Apache-2.0
// The login workflow, free of any window: from Connect through the input
// checks, remembering the credentials, the proxy hand-off, the choice of the
// gateway line, the session parameters, the graphic-code prompt and the login
// call to the handling of its outcome (take-over, challenge answer, forced
// password change, errors) and the hand-off of a session to the tunnel
// service. Also the forgotten-password request.
//
// The engine talks to the user only through LoginPrompts. It runs its stages
// on the platform's dispatch queues: checks, prompts and the hand-off on the
// main queue; every gateway exchange (line probes, the parameter query, the
// graphic code and its reloads, the login calls, the forgotten-password
// request) on the serial gateway queue, so a window keeps drawing while the
// gateway is slow and no exchange overlaps another gateway operation. The
// window and the command-line client drive the same engine; they differ only
// in their LoginPrompts and in the queues installed (Qt's event loop, or a
// loop of their own).
//
// One attempt at a time: while an attempt runs (from Connect until it ends or
// waits for the user's line choice), a second Connect, a line choice or a
// forgotten-password request is refused with kEngineBusy and changes nothing.
// (That the exchanges of different operations never overlap on the one
// session is the gateway queue's doing: each waits its turn.)
//
// After a successful login the engine writes the hand-off records into the
// exchange record, starts the tunnel service, waits for its command port with
// main-queue timers (at most 101 reads 0.2 s apart; the attempt stays busy
// meanwhile), sends the start command, posts "show_status_window" with a
// std::string object "<address>port<port text>" and reports Connected.
//
// The engine reaches the gateway through a gateway::Client (each program
// wires the real one over the facade; rule tests wire a scripted one) and the
// tunnel service through a TunnelService. The flows live beside it: the line
// choice (LineChoice), the hand-off (HandOff) and the forgotten-password
// request (ForgottenPassword); the engine keeps the attempt's stage chain and
// its cancel rules.
//
// The LoginPrompts, the gateway client, the tunnel service and the store must
// outlive the engine. Stages
// still queued or in flight when the engine is destroyed end without calling
// its LoginPrompts again (a window may be closed during an attempt). The texts the
// engine hands to LoginPrompts are looked up with kest::platform::L.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "login/LoginPrompts.h"
#include "login/TunnelService.h"

class KestVPNLib;
namespace kest::config {
class SettingsStore;
struct StoreResult;
}
namespace kest::gateway {
class Client;
}

namespace kest::login {

// Answers of the engine's entry points.
constexpr int32_t kEngineStarted = 0;     // the work started; its end comes
                                          // through LoginPrompts::attemptFinished
constexpr int32_t kEngineBusy = 1;        // an attempt runs; nothing was done
constexpr int32_t kEngineNotStarted = 2;  // input check failed, or nothing to do

// The values of the current (or last) attempt. They keep their values from one
// attempt to the next.
struct AttemptValues {
    std::string vpnaddr;                // gateway host of the attempt
    std::string vpnPort;                // its port, as text
    std::string loginType;              // the profile's "ConnectionType"
    std::optional<std::string> mark;    // last typed graphic code; kept after use
    int32_t connTime = 0;               // last line's probe result (backup: the chosen line's)
};

class LoginEngine {
public:
    LoginEngine(LoginPrompts& prompts, kest::gateway::Client& gateway, kest::config::SettingsStore& store,
                TunnelService& tunnel = SystemTunnelService());
    // The same over the facade itself (the windows' form); the control
    // datagrams carry the facade's protocol from now on.
    LoginEngine(LoginPrompts& prompts, KestVPNLib& lib, kest::config::SettingsStore& store);
    ~LoginEngine();
    LoginEngine(const LoginEngine&) = delete;
    LoginEngine& operator=(const LoginEngine&) = delete;

    // The Connect action: runs the connect sequence for the form as it is now.
    // kEngineStarted when the attempt got past the checks (its end is told by
    // LoginPrompts::attemptFinished), kEngineNotStarted when a check failed
    // (its alert was shown, nothing stored), kEngineBusy while an attempt runs.
    // When no tunnel service's launcher listens, the attempt ends at once as
    // Failed with kTunnelServiceMissing and its error shown: nothing stored,
    // nothing sent to a gateway.
    int32_t ConnectClicked();

    // The automatic connection when the login window loads: with "autoConnection"
    // "YES" and an existing "StartConnectionName" profile, fills the form from
    // that profile and connects. kEngineNotStarted when there is nothing to do,
    // and when the profile's remembered password cannot be read (a locked
    // credential store): the form is filled without it, nothing is sent, and
    // readResult (when given) says why, for the window to show.
    int32_t autoRunningSettings(config::StoreResult* readResult = nullptr);

    // The user picked a line in the speed-test list ("ip:port"): the waiting
    // attempt continues with it, with the profile named at its Connect. Refused with kEngineBusy while another attempt runs, and with
    // kEngineNotStarted when no attempt waits for a choice (none was offered,
    // it was taken already, or a newer Connect replaced it): a list left open
    // never starts a second login, nor one while connected.
    int32_t continueWithChosenLine(const std::string& chosenLine);
    // The speed-test window's name for continueWithChosenLine.
    int32_t SpeedTestWindowControllerInformationMethod(const std::string& chosenLine) {
        return continueWithChosenLine(chosenLine);
    }
    // The front end withdrew the line list (the user chose another profile):
    // the waiting attempt ends without a login; a later choice is refused.
    void abandonLineChoice();

    // The forgotten-password action: sets the attempt's gateway to the first
    // line of the chosen profile and posts the prompt, the request and its
    // message to the main queue; the end is told by attemptFinished
    // (PasswordSent or Failed). kEngineNotStarted when no profile name is typed
    // (its message was shown). Does not touch the busy state.
    int32_t ForgetPasswordClick();

    // True from a started attempt until it ends. An attempt waiting for the
    // user's line choice is not running: Connect may start a new one.
    bool attemptRunning() const;

    // Asks the running attempt to stop at its next step boundary: before the
    // next probe, gateway exchange or prompt, or when the exchange in flight
    // returns (an exchange itself is not interrupted). The attempt then ends
    // with busy off, the message "LoginWnd_AttemptCancelled" and a Cancelled
    // result; a login the gateway accepted meanwhile is logged out first.
    // false when no attempt runs or the hand-off to the tunnel service has
    // begun (the session is then already being delivered).
    bool cancelAttempt();

    AttemptValues attemptValues() const;

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace kest::login
