// SPDX-License-Identifier: Apache-2.0
// Ctrl-C, SIGTERM and SIGHUP. By default they end the program (after putting
// the terminal's echo back). Commands that hold a session switch to the
// stop flag instead, so the session is disconnected before the program ends.
#pragma once

namespace kest::cli {

// Default handling: restore the terminal, then end as the signal would.
void InstallTerminalRestore();
// Flag handling: the signal only sets the stop flag; a question being asked
// on standard input ends as if the input had ended.
void InstallStopSignals();
bool StopRequested();
void ClearStopRequest();
// Becomes readable when a stop signal arrives (a self-pipe), so an event
// loop can sleep until then instead of polling the flag; -1 before
// InstallStopSignals. DrainStopWakeUp empties it.
int StopWakeUpFd();
void DrainStopWakeUp();

}  // namespace kest::cli
