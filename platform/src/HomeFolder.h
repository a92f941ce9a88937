// SPDX-License-Identifier: Apache-2.0
// The user's home folder: $HOME, else the account's entry in the password
// database. Never a shared folder such as /tmp, where another user could
// plant the files we are about to write.
#pragma once

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace kest::platform {

inline std::string HomeFolder() {
    const char* home = getenv("HOME");
    if (home && home[0] == '/') return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
    return {};
}

// $XDG_CONFIG_HOME when it is an absolute path, else <home>/.config.
inline std::string ConfigFolder() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    return HomeFolder() + "/.config";
}

}  // namespace kest::platform
