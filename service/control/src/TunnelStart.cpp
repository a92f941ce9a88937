// SPDX-License-Identifier: Apache-2.0
#include "service/control/TunnelStart.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "common/BoundedCopy.h"
#include "platform/Log.h"
#include "service/control/SvclientControl.h"
#include "tandem/ShareMemoryAccessors.h"

namespace kest::service {

namespace {

bool Fits(const char* text, size_t fieldSize) { return text == nullptr || strnlen(text, fieldSize) < fieldSize; }

// The wait for the command port: read, log, then either stop (101st read) or
// pause and stop once the port is known, else read again.
class CommandPortWait : public std::enable_shared_from_this<CommandPortWait> {
public:
    CommandPortWait(ScheduleAfter scheduleAfter, std::function<void(const TunnelStartResult&)> done)
        : scheduleAfter_(std::move(scheduleAfter)), done_(std::move(done)) {}

    void Read() {
        _FD_INFORMATION fdInfo{};
        SHMEM_GetFdInformation(&fdInfo);
        g_iSvclientUDPPort = fdInfo.usCommandUdpPort;
        ++result_.nReads;
        kest::platform::Log("UPD Commd Port = %d", g_iSvclientUDPPort);
        if (result_.nReads >= kCommandPortReads) {
            Finish();
            return;
        }
        std::shared_ptr<CommandPortWait> self = shared_from_this();
        scheduleAfter_(kCommandPortPause, [self] {
            if (g_iSvclientUDPPort != 0)
                self->Finish();
            else
                self->Read();
        });
    }

private:
    void Finish() {
        if (g_iSvclientUDPPort > 0) {
            Start_tunnel();
            result_.bStartCommandSent = true;
        } else {
            result_.nResult = kTunnelServiceSilent;
        }
        result_.nCommandPort = g_iSvclientUDPPort;
        done_(result_);
    }

    ScheduleAfter scheduleAfter_;
    std::function<void(const TunnelStartResult&)> done_;
    TunnelStartResult result_;
};

}  // namespace

int32_t BuildZentParam(const char* zentAddr, int32_t port, int32_t serverVersion, _ZENT_PARAM* param) {
    memset(param, 0, sizeof *param);
    char portText[16];
    snprintf(portText, sizeof portText, "%d", port);
    if (!Fits(zentAddr, sizeof param->szZentAddr)) {
        kest::platform::Log("tunnel hand-off refused: gateway address longer than %zu bytes", sizeof param->szZentAddr - 1);
        return kHandOffValueTooLong;
    }
    if (!Fits(portText, sizeof param->szZentPort)) {
        kest::platform::Log("tunnel hand-off refused: gateway port %d does not fit", port);
        return kHandOffValueTooLong;
    }
    kest::common::BoundedCopy(param->szZentAddr, zentAddr);
    kest::common::BoundedCopy(param->szZentPort, portText);
    param->nServerVersion = serverVersion;
    return 0;
}

int32_t BuildLoginAuthParam(const char* userName, const char* password, const char* sessionId,
                            _LOGIN_AUTH_PARAM* param) {
    memset(param, 0, sizeof *param);
    const char* tooLong = nullptr;
    size_t limit = 0;
    if (!Fits(userName, sizeof param->szUserName)) {
        tooLong = "user name";
        limit = sizeof param->szUserName - 1;
    } else if (!Fits(password, sizeof param->szPassword)) {
        tooLong = "password";
        limit = sizeof param->szPassword - 1;
    } else if (!Fits(sessionId, sizeof param->szSessionID)) {
        tooLong = "session id";
        limit = sizeof param->szSessionID - 1;
    }
    if (tooLong != nullptr) {
        kest::platform::Log("tunnel hand-off refused: %s longer than %zu bytes", tooLong, limit);
        return kHandOffValueTooLong;
    }
    param->nLoginKind = 0;
    kest::common::BoundedCopy(param->szUserName, userName);
    kest::common::BoundedCopy(param->szPassword, password);
    kest::common::BoundedCopy(param->szSessionID, sessionId);
    return 0;
}

void StartTunnelService(const TunnelHandOff& handOff, ScheduleAfter scheduleAfter,
                        std::function<void(const TunnelStartResult&)> done) {
    _ZENT_PARAM zentParam;
    _LOGIN_AUTH_PARAM loginParam;
    int32_t built = BuildZentParam(handOff.zentAddr.c_str(), handOff.port, handOff.serverVersion, &zentParam);
    if (built == 0)
        built = BuildLoginAuthParam(handOff.userName.c_str(), handOff.password.c_str(), handOff.sessionId.c_str(),
                                    &loginParam);
    if (built != 0) {
        // Nothing is written and no service is started with a cut credential.
        explicit_bzero(&loginParam, sizeof loginParam);
        TunnelStartResult refused;
        refused.nResult = built;
        refused.nCommandPort = g_iSvclientUDPPort;
        done(refused);
        return;
    }

    int32_t written = SHMEM_SetZEntParam(&zentParam);
    kest::platform::Log("call SHMEM_SetZEntParam ret is :%d", written);
    int32_t ret = SHMEM_SetProxyParam(&handOff.proxyInfo);
    kest::platform::Log("call SHMEM_SetProxyParam ret is :%d", ret);
    if (written == 0) written = ret;
    ret = SHMEM_SetLoginAuthParam(&loginParam);
    kest::platform::Log("call SHMEM_SetLoginAuthParam ret is :%d", ret);
    if (written == 0) written = ret;
    // The local copy of the password is not needed any more.
    explicit_bzero(&loginParam, sizeof loginParam);
    if (written != 0) {
        // No record, no service to take the session over: never start one.
        TunnelStartResult refused;
        refused.nResult = written;
        refused.nCommandPort = g_iSvclientUDPPort;
        done(refused);
        return;
    }

    // A service that ran before may have left its command port in the record
    // (one that takes a new port at each start does): read now, it would get
    // the start command, and the new service would never hear it.
    ret = SHMEM_SetCommandUdpFd(0, 0);
    if (ret != 0) kest::platform::Log("clearing the command port ended with %d", ret);
    Start_Svclient();
    auto wait = std::make_shared<CommandPortWait>(std::move(scheduleAfter), std::move(done));
    wait->Read();
}

TunnelStartResult StartTunnelServiceBlocking(const TunnelHandOff& handOff) {
    // Each step hands the next one back here instead of nesting calls.
    std::function<void()> next;
    std::chrono::milliseconds delay{0};
    TunnelStartResult result;
    bool finished = false;
    StartTunnelService(
        handOff,
        [&](std::chrono::milliseconds after, std::function<void()> step) {
            delay = after;
            next = std::move(step);
        },
        [&](const TunnelStartResult& outcome) {
            result = outcome;
            finished = true;
        });
    while (!finished && next) {
        std::function<void()> step = std::move(next);
        next = nullptr;
        std::this_thread::sleep_for(delay);
        step();
    }
    return result;
}

}  // namespace kest::service
