// SPDX-License-Identifier: Apache-2.0
// The stand-in programs of testbed/ as processes of their own, started the
// way the tests wait for them: kest-testgw and kest-testproxy print their
// port as their first line, the tunnel service's launcher says "listening".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace testsupport {

// Starts argv in workDir and waits (at most 10 s) for the port it prints as
// its first line; answers that port, 0 when it printed none.
uint16_t StartAndReadPort(Process& program, const std::vector<std::string>& argv, const std::string& workDir);

// kest-testgw on any free port, recording its requests in requestLog, with
// further options; answers its port, 0 when it did not start.
uint16_t StartTestGateway(Process& gateway, const std::string& workDir, const std::string& requestLog,
                          const std::vector<std::string>& options = {});

// The tunnel service program a start request names: the built bundle's own
// (what the programs of this build send) and the installed bundle's (what a
// program outside any bundle, such as a test, sends).
std::string BuiltBundleServicePath();
inline constexpr const char* kInstalledServicePath = "/opt/KestVPN-Client.app/Contents/Daemon/svclient";

// The launcher stand-in (UDP 4444), which maps both program paths above to
// the stand-in svclient and passes serviceArgs on to it. A launcher of an
// earlier run may still hold the port on its way out, so it tries again for a
// while; false when it never listened.
bool StartTunnelService(Process& launcher, const std::string& workDir,
                        const std::vector<std::string>& serviceArgs = {});
// The same, starting the stand-in for the given program paths only.
bool StartTunnelServiceFor(Process& launcher, const std::string& workDir, const std::vector<std::string>& programPaths,
                           const std::vector<std::string>& serviceArgs = {});

}  // namespace testsupport
