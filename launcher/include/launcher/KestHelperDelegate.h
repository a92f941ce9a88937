// SPDX-License-Identifier: Apache-2.0
// KestHelper, the login item inside KestVPN's bundle: when the desktop starts
// it at login, it starts KestVPN unless KestVPN already runs, and quits. It
// keeps no settings and shows nothing.
#pragma once

#include <string>

namespace kest::platform {
class Workspace;
}

namespace kest::launcher {

inline constexpr const char* kMainApplicationIdentifier = "com.varnel.sslvpnclient.KestVPN";

// The main application's executable for a helper bundle at helperBundlePath:
// three folders up (out of Contents/Library/LoginItems), then MacOS/KestVPN.
// A helper outside that layout still gets a path three levels up (never above
// the root), where the launch then fails.
std::string MainApplicationPath(const std::string& helperBundlePath);

// Whether the desktop application runs: a process of the main bundle's
// identifier whose executable is Contents/MacOS/KestVPN. The command-line
// client in the same bundle (kestvpn) does not count.
bool IsMainApplicationRunning(platform::Workspace& workspace);

class KestHelperDelegate {
public:
    // ownBundlePath: the helper's .app folder.
    KestHelperDelegate(platform::Workspace& workspace, std::string ownBundlePath);

    // Starts KestVPN unless it runs. A failed launch is logged and otherwise
    // ignored: the helper quits in any case. Answers whether a launch was asked.
    bool applicationDidFinishLaunching();
    void applicationWillTerminate() {}

private:
    platform::Workspace& workspace_;
    std::string ownBundlePath_;
};

}  // namespace kest::launcher
