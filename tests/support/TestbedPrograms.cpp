// SPDX-License-Identifier: Apache-2.0
#include "TestbedPrograms.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

const std::string kTestbed = KEST_TESTBED_DIR;

bool SaysListening(const Process& launcher) {
    return launcher.outSoFar().find("listening") != std::string::npos;
}

}  // namespace

uint16_t StartAndReadPort(Process& program, const std::vector<std::string>& argv, const std::string& workDir) {
    if (!program.start(argv, "", workDir)) return 0;
    if (!WaitFor([&] { return program.outSoFar().find('\n') != std::string::npos; }, 60s)) return 0;
    const std::string line = program.outSoFar();
    const unsigned long port = std::strtoul(line.c_str(), nullptr, 10);
    return port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

uint16_t StartTestGateway(Process& gateway, const std::string& workDir, const std::string& requestLog,
                          const std::vector<std::string>& options) {
    std::vector<std::string> argv = {kTestbed + "/kest-testgw", "--port", "0", "--request-log", requestLog};
    argv.insert(argv.end(), options.begin(), options.end());
    return StartAndReadPort(gateway, argv, workDir);
}

std::string BuiltBundleServicePath() {
    std::error_code error;
    // The running bundle is found from /proc/self/exe, with links resolved.
    std::filesystem::path bundle = std::filesystem::canonical(KEST_BUNDLE_DIR, error);
    return (error ? std::string(KEST_BUNDLE_DIR) : bundle.string()) + "/Contents/Daemon/svclient";
}

bool StartTunnelService(Process& launcher, const std::string& workDir, const std::vector<std::string>& serviceArgs) {
    return StartTunnelServiceFor(launcher, workDir, {BuiltBundleServicePath(), kInstalledServicePath}, serviceArgs);
}

bool StartTunnelServiceFor(Process& launcher, const std::string& workDir, const std::vector<std::string>& programPaths,
                           const std::vector<std::string>& serviceArgs) {
    std::vector<std::string> argv = {kTestbed + "/svclient-launcher"};
    for (const std::string& path : programPaths) {
        argv.push_back("--map");
        argv.push_back(path + "=" + kTestbed + "/svclient");
    }
    for (const auto& a : serviceArgs) {
        argv.push_back("--arg");
        argv.push_back(a);
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
        launcher.kill();
        if (!launcher.start(argv, "", workDir)) return false;
        if (WaitFor([&] { return SaysListening(launcher) || !launcher.running(); }, 60s) && SaysListening(launcher))
            return true;
        std::this_thread::sleep_for(500ms);
    }
    return false;
}

}  // namespace testsupport
