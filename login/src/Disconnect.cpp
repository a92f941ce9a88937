#include "login/Disconnect.h"

#include <utility>

#include "gateway/KestVPNLib.h"
#include "login/status/StatusFormat.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "service/control/SvclientControl.h"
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
