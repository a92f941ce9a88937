// SPDX-License-Identifier: Apache-2.0
// What the tray shows for the state of the VPN: the icon, the tool tip naming
// state, connection and gateway, the menu's status line and whether the menu
// offers Disconnect. Pure functions, so the rules are tested without a tray.
#pragma once

#include <cstdint>
#include <string>

namespace kest::app {

enum class TrayState {
    Disconnected,
    Connecting,    // a login attempt runs, or the tunnel is being set up
    Connected,     // the tunnel is up
    Reconnecting,  // the session is being restored after the network came back
};

struct TrayLook {
    std::string iconName;    // resource base name: "<iconName>-<size>.png", "<iconName>.svg"
    std::string stateText;   // localized
    std::string toolTip;     // localized: state, connection and gateway, one per line
    std::string statusLine;  // localized: the menu's first (disabled) entry
    bool disconnectShown = false;
};

// The look for a state; profile and gateway may be empty (then left out).
TrayLook TrayLookFor(TrayState state, const std::string& profile, const std::string& gateway);

// The state the work status and a running login attempt give: the tunnel
// up (6) is Connected, any other session (above 1) or an attempt is
// Connecting, anything else Disconnected.
TrayState TrayStateFor(uint32_t workStatus, bool attemptRunning);

}  // namespace kest::app
