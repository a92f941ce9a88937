// SPDX-License-Identifier: Apache-2.0
#include "platform/Bundle.h"

#include <climits>
#include <memory>
#include <mutex>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlistIO.h"

namespace kest::platform {
namespace {

std::string ParentOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::mutex g_mainMutex;
std::string g_mainOverride;
bool g_mainOverridden = false;
Bundle* g_main = nullptr;
// Every main bundle made so far: callers may still hold a reference to an
// earlier one, so none is freed before the process ends.
std::vector<std::unique_ptr<Bundle>>& MainBundles() {
    static auto* bundles = new std::vector<std::unique_ptr<Bundle>>;
    return *bundles;
}

std::string SelfExecutable() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

std::string BundlePathForExecutable(const std::string& executablePath) {
    std::string macos = ParentOf(executablePath);
    if (NameOf(macos) != "MacOS") return {};
    std::string contents = ParentOf(macos);
    if (NameOf(contents) != "Contents") return {};
    std::string bundle = ParentOf(contents);
    std::string name = NameOf(bundle);
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".app") != 0) return {};
    return bundle;
}

Bundle::Bundle(std::string bundlePath) : bundlePath_(std::move(bundlePath)) {
    while (bundlePath_.size() > 1 && bundlePath_.back() == '/') bundlePath_.pop_back();
    if (bundlePath_.empty()) return;
    PlistValue root;
    if (!ReadPlistFile(infoPlistPath(), &root, &infoError_)) return;
    if (!root.isDict()) {
        infoError_ = infoPlistPath() + ": not a dictionary";
        return;
    }
    info_ = std::move(*root.asDict());
}

const Bundle& Bundle::main() {
    std::lock_guard lock(g_mainMutex);
    if (!g_main) {
        MainBundles().push_back(
            std::make_unique<Bundle>(g_mainOverridden ? g_mainOverride : BundlePathForExecutable(SelfExecutable())));
        g_main = MainBundles().back().get();
    }
    return *g_main;
}

void Bundle::setMainBundlePath(const std::string& bundlePath) {
    std::lock_guard lock(g_mainMutex);
    g_mainOverride = bundlePath;
    g_mainOverridden = true;
    MainBundles().push_back(std::make_unique<Bundle>(bundlePath));
    g_main = MainBundles().back().get();
}

std::string Bundle::contentsPath() const { return isValid() ? bundlePath_ + "/Contents" : std::string(); }
std::string Bundle::executableFolder() const { return isValid() ? contentsPath() + "/MacOS" : std::string(); }
std::string Bundle::libraryPath() const { return isValid() ? contentsPath() + "/Library" : std::string(); }
std::string Bundle::resourcesPath() const { return isValid() ? contentsPath() + "/Resources" : std::string(); }
std::string Bundle::infoPlistPath() const { return isValid() ? contentsPath() + "/Info.plist" : std::string(); }

std::string Bundle::executablePath() const {
    std::string name = infoString("CFBundleExecutable");
    // The name must stay inside MacOS/.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
    return executableFolder() + "/" + name;
}

std::optional<PlistValue> Bundle::infoValue(const std::string& key) const {
    auto it = info_.find(key);
    if (it == info_.end()) return std::nullopt;
    return it->second;
}

std::string Bundle::infoString(const std::string& key) const {
    auto it = info_.find(key);
    if (it == info_.end() || !it->second.isString()) return {};
    return *it->second.asString();
}

std::string Bundle::pathForResource(const std::string& name, const std::string& type) const {
    if (!isValid() || name.empty() || name.find("..") != std::string::npos) return {};
    std::string path = resourcesPath() + "/" + name + (type.empty() ? "" : "." + type);
    return Exists(path) ? path : std::string();
}

}  // namespace kest::platform
