// SPDX-License-Identifier: Apache-2.0
// The settings file a command works on: the user's own, or the one in the
// folder of --store. A folder that does not exist is only made by commands
// that create settings; a file that cannot be read stops every command but
// status and disconnect, which work from the exchange record alone.
#pragma once

#include "Commands.h"

namespace kest::cli {

// True for the commands that store settings and may start a settings file.
bool CreatesSettings(const std::string& command, const Args& args);

// Points the settings store at the file and checks it; answers the exit
// status (kExitOk to go on) after telling the user what is wrong.
int OpenSettings(const Context& ctx, const std::string& command, const Args& args);

}  // namespace kest::cli
