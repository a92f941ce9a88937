// SPDX-License-Identifier: Apache-2.0
// The shell's decisions as small pure functions, so they are tested without
// windows: which menu entry is enabled, which windows a reopen brings up.
#pragma once

#include <cstdint>

namespace kest::app {

// Tags of the tray menu's entries the rules act on.
inline constexpr int kConnectTag = 1;
inline constexpr int kStatusTag = 2;

struct MenuStates {
    bool connectEnabled = true;
    bool statusEnabled = true;
};
// Connected (work status above 1, compared unsigned): Connect off, Status on;
// otherwise the reverse. Every other entry stays enabled.
MenuStates MenuStatesFor(uint32_t workStatus);

struct ReopenTargets {
    bool statusWindow = false;  // else the login window
    bool profileEditor = false;
    bool aboutWindow = false;
};
// A click on the tray icon or a second launch: the status window when a
// session exists (work status above 1, signed) or the status window is shown,
// else the login window; the editor and the about window again when shown.
ReopenTargets ReopenTargetsFor(int32_t workStatus, bool statusShown, bool editorShown, bool aboutShown);

}  // namespace kest::app
