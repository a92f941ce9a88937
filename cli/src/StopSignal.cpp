#include "StopSignal.h"

#include <signal.h>

#include <atomic>
#include <cstring>

#include "Terminal.h"

namespace kest::cli {

namespace {
std::atomic<bool> g_stop{false};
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
    g_stop = true;
    RestoreTerminalEcho();
}

extern "C" void OnEndSignal(int sig) {
    RestoreTerminalEcho();
    signal(sig, SIG_DFL);
    raise(sig);
}
}  // namespace

void InstallTerminalRestore() { Install(OnEndSignal); }
void InstallStopSignals() { Install(OnStopSignal); }
bool StopRequested() { return g_stop.load(); }
void ClearStopRequest() { g_stop = false; }

}  // namespace kest::cli
