// SPDX-License-Identifier: Apache-2.0
// KestHelper: started by the desktop at login; starts KestVPN unless it runs.
#include <csignal>

#include "launcher/KestHelperDelegate.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/Workspace.h"

int main() {
    // The launched application starts with default signal handling anyway;
    // a closed terminal must not stop the helper half-way.
    signal(SIGPIPE, SIG_IGN);
    const kest::platform::Bundle& own = kest::platform::Bundle::main();
    if (!own.isValid()) {
        kest::platform::Log("KestHelper: not inside an application bundle");
        return 0;
    }
    kest::launcher::KestHelperDelegate delegate(kest::platform::CurrentWorkspace(), own.bundlePath());
    delegate.applicationDidFinishLaunching();
    delegate.applicationWillTerminate();
    return 0;
}
