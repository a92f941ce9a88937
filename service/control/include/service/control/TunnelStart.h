// SPDX-License-Identifier: Apache-2.0
// Hand-off of a successful login to the tunnel service: write the gateway,
// proxy and login records into the exchange record, clear the command port a
// service before may have left there, ask the launcher to start the service,
// wait for its new command port (at most 101 reads, 0.2 s apart) and
// send the start command. The wait is a chain of timer steps, so a GUI stays
// responsive; the command-line client and tests may use the blocking form.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/WipeSecret.h"
#include "tandem/ExchangeRecord.h"

namespace kest::service {

// A value too long for its record field. The hand-off is refused rather than
// cut; the code is the client's bad-arguments code, whose message key exists.
constexpr int32_t kHandOffValueTooLong = 100;

// The tunnel service never published its command port within the reads:
// no tunnel will carry the session, so the login must be undone.
constexpr int32_t kTunnelServiceSilent = 260;

// Nothing listens where the tunnel service's launcher takes its start
// requests (the service is not installed or not running): found before the
// login, so nothing was sent to the gateway.
constexpr int32_t kTunnelServiceMissing = 261;

constexpr int kCommandPortReads = 101;
constexpr std::chrono::milliseconds kCommandPortPause{200};

struct TunnelHandOff {
    std::string zentAddr;      // gateway address of the session, at most 31 bytes
    int32_t port = 0;          // gateway port as an integer, written as decimal text
    int32_t serverVersion = 0; // facade GetServerVersion
    _PROXY_INFO proxyInfo{};   // facade GetProxyInfo, copied unchanged
    std::string userName;      // at most 63 bytes
    std::string password;      // at most 63 bytes; never logged
    std::string sessionId;     // facade getSid, at most 127 bytes; never logged
    ~TunnelHandOff() {
        kest::common::WipeSecret(password);
        kest::common::WipeSecret(sessionId);
    }
};

// 0, or kHandOffValueTooLong when a value does not fit (the record is then
// left zeroed).
int32_t BuildZentParam(const char* zentAddr, int32_t port, int32_t serverVersion, _ZENT_PARAM* param);
int32_t BuildLoginAuthParam(const char* userName, const char* password, const char* sessionId,
                            _LOGIN_AUTH_PARAM* param);

struct TunnelStartResult {
    int32_t nResult = 0;              // 0; kHandOffValueTooLong or a libtandem code when the
                                      // records could not be written (no service started);
                                      // kTunnelServiceSilent when no command port came
    int32_t nCommandPort = 0;         // g_iSvclientUDPPort at the end
    int nReads = 0;                   // reads of the descriptor block
    bool bStartCommandSent = false;   // command 100 went out
};

// Runs fn after the delay (a QTimer single shot in the GUI).
using ScheduleAfter = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

// Writes the records, sends the start request and reads the command port at
// once; each further read runs through scheduleAfter. done is called exactly
// once, synchronously when the hand-off is refused.
void StartTunnelService(const TunnelHandOff& handOff, ScheduleAfter scheduleAfter,
                        std::function<void(const TunnelStartResult&)> done);

// The same, pausing the calling thread between reads (up to 20 seconds).
TunnelStartResult StartTunnelServiceBlocking(const TunnelHandOff& handOff);

}  // namespace kest::service
