#include "BundlePaths.h"

#include <unistd.h>

#include <climits>

namespace kest::cli {

static std::string Parent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string ExecutablePath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    return buf;
}

std::string ContentsDir() { return Parent(Parent(ExecutablePath())); }

std::string ResourcesDir() { return ContentsDir() + "/Resources"; }

std::string TestbedDir() {
    // build/KestVPN-Client.app/Contents -> build/testbed
    return Parent(Parent(ContentsDir())) + "/testbed";
}

}  // namespace kest::cli
