// SPDX-License-Identifier: Apache-2.0
#include "login/DisconnectInTurn.h"

#include <utility>

#include "login/Disconnect.h"
#include "platform/Dispatch.h"

namespace kest::login {

void ExitMethodInTurn(KestVPNLib& lib, const std::string& statusMessage, std::any windowObject,
                      std::function<void()> closeWindow, std::function<void(int32_t)> done) {
    namespace dispatch = kest::platform::dispatch;
    dispatch::gatewayAsync([&lib, statusMessage, object = std::move(windowObject), close = std::move(closeWindow),
                            done = std::move(done)]() mutable {
        // The facade is a process-wide object that is never destroyed.
        int32_t result = ExitMethod(lib, statusMessage, std::move(object), std::move(close));
        dispatch::mainAsync([done = std::move(done), result] {
            if (done) done(result);
        });
    });
}

}  // namespace kest::login
