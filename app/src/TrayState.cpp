// SPDX-License-Identifier: Apache-2.0
#include "app/TrayState.h"
#include "common/FillPlaceholders.h"

#include "platform/Localization.h"

namespace kest::app {

TrayLook TrayLookFor(TrayState state, const std::string& profile, const std::string& gateway) {
    TrayLook look;
    switch (state) {
        case TrayState::Disconnected:
            look.iconName = "Tray-disconnected";
            look.stateText = platform::L("Tray_State_Disconnected");
            break;
        case TrayState::Connecting:
            look.iconName = "Tray-connecting";
            look.stateText = platform::L("Tray_State_Connecting");
            break;
        case TrayState::Connected:
            look.iconName = "Tray-connected";
            look.stateText = platform::L("Tray_State_Connected");
            look.disconnectShown = true;
            break;
        case TrayState::Reconnecting:
            look.iconName = "Tray-reconnecting";
            look.stateText = platform::L("Tray_State_Reconnecting");
            look.disconnectShown = true;
            break;
    }
    // A disconnected tray names no connection: the last one is history.
    const bool named = state != TrayState::Disconnected && !profile.empty();
    const bool withGateway = state != TrayState::Disconnected && !gateway.empty();
    look.toolTip = common::FillPlaceholders(platform::L("Tray_ToolTip_State"), {look.stateText});
    if (named) look.toolTip += "\n" + common::FillPlaceholders(platform::L("Tray_ToolTip_Connection"), {profile});
    if (withGateway) look.toolTip += "\n" + common::FillPlaceholders(platform::L("Tray_ToolTip_Gateway"), {gateway});
    if (named)
        look.statusLine = common::FillPlaceholders(platform::L("Tray_StatusLine_Named"), {look.stateText, profile});
    else
        look.statusLine = look.stateText;
    return look;
}

TrayState TrayStateFor(uint32_t workStatus, bool attemptRunning) {
    if (workStatus == 6u) return TrayState::Connected;
    // Any other session state (a value the service may add later too) is on
    // its way, as the menu's rule (above 1: a session) has it.
    if (workStatus > 1u || attemptRunning) return TrayState::Connecting;
    return TrayState::Disconnected;
}

}  // namespace kest::app
