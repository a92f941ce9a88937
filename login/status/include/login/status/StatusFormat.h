// SPDX-License-Identifier: Apache-2.0
// Texts of the VPN status monitor, shared by the status window and the
// command-line client. Everything here is a pure function of a snapshot of the
// exchange record, so both front ends show the same strings.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kest::login {

// What one refresh reads from the exchange record (run-time status and
// run-time tunnel data). A failed read leaves the zero snapshot.
struct StatusSnapshot {
    uint32_t nWorkStatus = 0;
    uint64_t ullConnectSeconds = 0;
    uint64_t ullRecvBytes = 0;
    uint64_t ullSendBytes = 0;
    uint32_t nTunnelType = 0;
    // The two IPv4 values as their four bytes lie in memory (network order).
    uint8_t virtualIP[4] = {0, 0, 0, 0};
    uint8_t virtualMask[4] = {0, 0, 0, 0};
    bool bIPv6Enable = false;
    std::string szIPv6Addr;
    std::string szIPv6Prefix;
    // The tunnel service held the record's lock past the wait's bound (or the
    // user stopped the wait): the run-time status is unknown, not zero.
    bool bServiceNotResponding = false;
    // The record holds a session (work status above 1) and names the tunnel
    // service's command port, but nothing listens there any more: the
    // service died without ending the session, and the values above are its
    // last ones. The tunnel is gone.
    bool bServiceGone = false;
};

// How long a refresh waits for the record's lock, which the tunnel service
// holds while it writes. A stalled service must not freeze the client's
// refresh, Ctrl-C or disconnect: the wait ends at the bound or as soon as
// stopRequested answers true.
struct LockWait {
    std::chrono::milliseconds limit{2000};
    std::function<bool()> stopRequested;
};

// One refresh's read of the exchange record (run-time status under the lock,
// run-time tunnel data without). A failed read leaves zeros in its part, as the
// status window shows them. Texts from the other process are read only up to
// their field's size, terminated or not. Needs the tandem library (kest_status
// links it when it is built).
// The run-time status is read only when the lock comes within the wait;
// otherwise bServiceNotResponding is set and the status stays zero. A session
// whose service's command port nobody takes any more sets bServiceGone.
void ReadStatusSnapshot(StatusSnapshot* snapshot, const LockWait& wait = {});

// Takes the record's lock (this process's lock on the open lock file) within
// the wait: true when taken. POSIX record locks belong to the process, so a
// libtandem accessor that locks afterwards gets the lock at once.
bool AcquireRecordLockWithin(const LockWait& wait);

// Decimal digits with "," between groups of three: 1234567890 -> 1,234,567,890.
std::string GetBytesDisplay(uint64_t count);

// Hours, minutes, seconds as "%02lu:%02lu:%02lu"; hours beyond 99 get more digits.
std::string FormatConnectTime(uint64_t seconds);

// "inet  a.b.c.d/m.m.m.m" when there is an IPv4 address, "inet6 addr/prefix"
// when IPv6 is enabled, both joined by "\r\n\r\n"; empty when neither applies.
std::string FormatVipMask(const StatusSnapshot& snapshot);

// Key of the work-status text: "vpn_work_status_%d" formed with the status.
std::string WorkStatusKey(uint32_t workStatus);

// Key of the tunnel-type text while the tunnel is established (work status 6):
// "vpn_tunnel_type_%d", tunnel type 0 shown as 2. Empty for any other status.
std::string TunnelTypeKey(const StatusSnapshot& snapshot);

// A work status above 1 means a session exists.
inline bool IsConnectedStatus(uint32_t workStatus) { return workStatus > 1; }
// The work status of an established tunnel.
inline constexpr uint32_t kTunnelUpWorkStatus = 6;
inline bool IsTunnelUpStatus(uint32_t workStatus) { return workStatus == kTunnelUpWorkStatus; }
// A session exists and a tunnel service still carries it.
inline bool IsConnected(const StatusSnapshot& snapshot) {
    return IsConnectedStatus(snapshot.nWorkStatus) && !snapshot.bServiceGone;
}

// The status-window object "<address>port<port text>" split at the LAST
// "port": the address before it and the leading integer of the text after it.
// Without "port" the address is empty and the port 0. A port outside 1..65535
// reads as 0, which every gateway operation refuses.
struct GatewayOfSession {
    std::string address;
    uint16_t port = 0;
};
GatewayOfSession SplitStatusMessage(const std::string& statusMessage);

// "<address>port<port text>", the object of "show_status_window".
std::string JoinStatusMessage(const std::string& address, const std::string& portText);

// RFC 3986 escaping: every byte but letters, digits, "-", ".", "_", "~" as %XX.
std::string PercentEscape(const std::string& text);

// "https://%s:%s/zent/reopen?sv_sessionid=%s" with the session id escaped.
std::string ResourceListURL(const std::string& zentAddr, const std::string& zentPort,
                            const std::string& sessionId);

// Turns the "VPNExit" rule of the status window into a small state machine:
// Refresh answers true exactly when the window must return to the login window
// (the tunnel was seen up since the window loaded and is now down).
class TunnelDropWatch {
public:
    // windowDidLoad: forget whatever the first refresh saw.
    void Reset() { seenUp_ = false; }
    bool Refresh(uint32_t workStatus);
    bool SeenUp() const { return seenUp_; }

private:
    bool seenUp_ = false;
};

}  // namespace kest::login
