// SPDX-License-Identifier: Apache-2.0
#include "service/control/SvclientControl.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/BoundedCopy.h"
#include "common/ZentVersion.h"
#include "platform/Bundle.h"
#include "platform/Log.h"

int32_t g_iSvclientUDPPort = 0;

namespace {

ZentVersionSource& VersionSource() {
    static ZentVersionSource source;
    return source;
}

int32_t CurrentZentVersion() {
    const ZentVersionSource& source = VersionSource();
    // Without a source no gateway is known (server version 0).
    return source ? source() : kest::common::ZentVersionForServerVersion(0);
}

// One datagram to 127.0.0.1:port. 0 when at least one byte left, else -1.
int32_t SendToLoopback(uint16_t port, const void* bytes, size_t size) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd <= 0) {
        if (fd == 0) close(fd);  // descriptor 0 counts as a failure, but must not leak
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t sent = sendto(fd, bytes, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(fd);
    return sent > 0 ? 0 : -1;
}

// An absolute path the request's field holds whole: a cut one would name
// another program.
bool FitsStartRequest(const std::string& path) {
    return !path.empty() && path[0] == '/' && path.size() < sizeof(_SVCLIENT_START_REQUEST::szProgramPath);
}

}  // namespace

std::string SvclientProgramPathFor(const kest::platform::Bundle& bundle) {
    const std::string configured = bundle.infoString(kSvclientProgramPathKey);
    if (FitsStartRequest(configured)) return configured;
    if (!configured.empty())
        kest::platform::Log("%s in Info.plist is not an absolute path of fewer than %zu bytes, not used",
                            kSvclientProgramPathKey, sizeof(_SVCLIENT_START_REQUEST::szProgramPath));
    if (bundle.isValid()) {
        const std::string own = bundle.bundlePath() + "/" + kSvclientBundleSubpath;
        if (FitsStartRequest(own)) return own;
        kest::platform::Log("the bundle's path is too long for the start request");
    }
    return kSvclientInstalledProgramPath;
}

std::string SvclientProgramPath() { return SvclientProgramPathFor(kest::platform::Bundle::main()); }

void BuildStartRequest(_SVCLIENT_START_REQUEST* request) {
    memset(request, 0, sizeof *request);
    request->ucKind = kSvclientStartRequestKind;
    kest::common::BoundedCopy(request->szProgramPath, SvclientProgramPath().c_str());
}

void BuildCtrlCmd(int32_t nProtocol, int32_t nCommand, _SVCLIENT_CTRL_CMD* command) {
    memset(command, 0, sizeof *command);
    command->nProtocol = nProtocol;
    command->nCommand = nCommand;
}

void SetZentVersionSource(ZentVersionSource source) { VersionSource() = std::move(source); }

int32_t Start_Svclient() {
    _SVCLIENT_START_REQUEST request;
    BuildStartRequest(&request);
    g_iSvclientUDPPort = 0;
    kest::platform::Log("%s", request.szProgramPath);
    return SendToLoopback(kSvclientLauncherPort, &request, sizeof request);
}

int32_t SendCtrlCmd(int32_t nCommand) {
    _SVCLIENT_CTRL_CMD command;
    BuildCtrlCmd(CurrentZentVersion(), nCommand, &command);
    // The port is not checked: before any service published one this goes to port 0.
    return SendToLoopback(static_cast<uint16_t>(g_iSvclientUDPPort & 0xffff), &command, sizeof command);
}

int32_t Start_tunnel() {
    SendCtrlCmd(kSvclientCmdStartTunnel);
    return 0;
}

int32_t Stop_Svclient() {
    SendCtrlCmd(kSvclientCmdStop);
    return 0;
}
