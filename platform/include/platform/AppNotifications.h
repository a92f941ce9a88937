// SPDX-License-Identifier: Apache-2.0
// The notifications the application's parts send each other, each named once
// here with the type of its object. The profile editor's two names are kept
// as they have always been registered, for whatever observes them.
#pragma once

#include <string>

#include "platform/NotificationCenter.h"

namespace kest::platform {

// The shell's windows. The status window's object is "<address>port<port>";
// the login window's the window that asks for it, or nothing; the editor's a
// profile name (edit it) or nothing (a new profile).
inline constexpr const char* kShowStatusWindow = "show_status_window";
inline constexpr const char* kShowLoginWindow = "show_login_window";
inline constexpr const char* kShowConnWindow = "show_conn_window";
inline constexpr const char* kShowAboutWindow = "show_about_window";

// The profile editor after a save: the profile table changed (the lists are
// built again), and the name of the profile saved (the login window picks it).
inline constexpr Notification<void> kProfilesChanged{"123"};
inline constexpr Notification<std::string> kProfileSaved{"varnel"};

// The speed-test window's choice: "address:port" of the line picked.
inline constexpr Notification<std::string> kSpeedTestChoice{"SpeedTestWindowControllerInformation"};

}  // namespace kest::platform
