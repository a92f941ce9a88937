// SPDX-License-Identifier: Apache-2.0
#include "launcher/KestHelperDelegate.h"

#include <vector>

#include "platform/Log.h"
#include "platform/Workspace.h"

namespace kest::launcher {
namespace {

std::vector<std::string> PathComponents(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string MainApplicationPath(const std::string& helperBundlePath) {
    std::vector<std::string> parts = PathComponents(helperBundlePath);
    parts.resize(parts.size() > 3 ? parts.size() - 3 : 0);
    parts.push_back("MacOS");
    parts.push_back("KestVPN");
    // Absolute in, absolute out: a relative result would depend on the
    // folder the helper happens to run in.
    std::string path = helperBundlePath.starts_with('/') ? "" : ".";
    for (const std::string& part : parts) path += "/" + part;
    return path;
}

bool IsMainApplicationRunning(platform::Workspace& workspace) {
    for (const platform::RunningApplication& app :
         platform::RunningApplicationsWithIdentifier(workspace, kMainApplicationIdentifier))
        if (BaseName(app.executablePath) == "KestVPN") return true;
    return false;
}

KestHelperDelegate::KestHelperDelegate(platform::Workspace& workspace, std::string ownBundlePath)
    : workspace_(workspace), ownBundlePath_(std::move(ownBundlePath)) {}

bool KestHelperDelegate::applicationDidFinishLaunching() {
    if (IsMainApplicationRunning(workspace_)) return false;
    std::string path = MainApplicationPath(ownBundlePath_);
    std::string error;
    if (workspace_.launchApplication(path, &error) < 0) platform::Log("KestHelper: %s", error.c_str());
    return true;
}

}  // namespace kest::launcher
