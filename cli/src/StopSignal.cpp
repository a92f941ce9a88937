// SPDX-License-Identifier: Apache-2.0
#include "StopSignal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "Terminal.h"

namespace kest::cli {

namespace {
std::atomic<bool> g_stop{false};
int g_wakeUp[2] = {-1, -1};   // read end, write end
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void Install(void (*handler)(int)) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a blocking read returns, so a question can end.
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

extern "C" void OnStopSignal(int) {
    int saved = errno;
    g_stop = true;
    if (g_wakeUp[1] >= 0) {
        char one = 1;
        (void)!write(g_wakeUp[1], &one, 1);   // a full pipe already wakes the reader
    }
    RestoreTerminalEcho();
    errno = saved;
}

extern "C" void OnEndSignal(int sig) {
    RestoreTerminalEcho();
    signal(sig, SIG_DFL);
    raise(sig);
}
}  // namespace

void InstallTerminalRestore() { Install(OnEndSignal); }
void InstallStopSignals() {
    if (g_wakeUp[0] < 0 && pipe2(g_wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) g_wakeUp[0] = g_wakeUp[1] = -1;
    Install(OnStopSignal);
}
bool StopRequested() { return g_stop.load(); }
void ClearStopRequest() { g_stop = false; }
int StopWakeUpFd() { return g_wakeUp[0]; }

void DrainStopWakeUp() {
    char buf[64];
    while (g_wakeUp[0] >= 0 && read(g_wakeUp[0], buf, sizeof buf) > 0) {
    }
}

}  // namespace kest::cli
