// SPDX-License-Identifier: Apache-2.0
#include "login/Disconnect.h"

#include <cstring>
#include <utility>

#include "gateway/KestVPNLib.h"
#include "login/status/StatusFormat.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "service/control/SvclientControl.h"
#include "tandem/ShareMemoryAccessors.h"
#include "tandem/RecordSecrets.h"
#include "tandem/ShareMemory.h"

namespace kest::login {

int32_t ExitMethod(KestVPNLib& lib, const std::string& statusMessage, std::any windowObject,
                   std::function<void()> closeWindow) {
    int32_t result = 0;
    kest::platform::dispatch::highPrioritySync([&] {
        GatewayOfSession gateway = SplitStatusMessage(statusMessage);
        UseZentVersionOf(lib);
        Stop_Svclient();
        result = lib.LogOutVPN(gateway.address, gateway.port);
        if (result == 0) ShowLoginWindow(std::move(windowObject), std::move(closeWindow));
    });
    return result;
}

void EndSessionOfLostService(KestVPNLib& lib, const std::string& statusMessage, std::any windowObject,
                             std::function<void()> closeWindow) {
    kest::platform::Log("the tunnel service stopped without ending its session: logging it out");
    UseZentVersionOf(lib);
    Stop_Svclient();
    GatewayOfSession gateway = SplitStatusMessage(statusMessage);
    kest::platform::dispatch::gatewayAsync(
        [&lib, gateway, object = std::move(windowObject), close = std::move(closeWindow)]() mutable {
            int32_t result = lib.LogOutVPN(gateway.address, gateway.port);
            if (result != 0) kest::platform::Log("logout after the tunnel service stopped ended with %d", result);
            // The record still shows the dead service's last values: without
            // them no one takes the session for a live one.
            _RUNTIME_SHMMSTATUS none;
            _LOGIN_AUTH_PARAM noLogin;
            std::memset(&none, 0, sizeof none);
            std::memset(&noLogin, 0, sizeof noLogin);
            SHMEM_SetRunTimeSHMMStatus(&none);
            SHMEM_SetLoginAuthParam(&noLogin);
            SHMEM_SetCommandUdpFd(0, 0);
            ShowLoginWindow(std::move(object), std::move(close));
        });
}

void UseZentVersionOf(KestVPNLib& lib) {
    // The facade is a process-wide object that is never destroyed.
    SetZentVersionSource([&lib] { return lib.GetZentVersion(); });
}

void ShowLoginWindow(std::any windowObject, std::function<void()> closeWindow) {
    Stop_Svclient();
    // The session is over: the service has had the secrets, nobody needs them.
    kest::sharedmem::WipeRecordSecrets(g_pNetAccessShareMemory);
    kest::platform::dispatch::mainAsync([object = std::move(windowObject), close = std::move(closeWindow)] {
        kest::platform::NotificationCenter::shared().post(kShowLoginWindow, object);
        if (close) close();
    });
}

}  // namespace kest::login
