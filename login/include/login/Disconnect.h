// SPDX-License-Identifier: Apache-2.0
// Disconnecting a session, shared by the status window and the command-line
// client: stop the tunnel service, log out at the gateway and hand over to the
// login window.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/AppNotifications.h"

class KestVPNLib;

namespace kest::login {

using platform::kShowLoginWindow;

// Runs on the high-priority queue while the caller waits: splits the status
// message ("<address>port<port>") into the gateway, sends the stop command
// (kSvclientCmdStop) to the tunnel service and logs out at the gateway. When the logout
// answers 0 it goes on with ShowLoginWindow and answers 0; otherwise nothing
// else happens and the logout's code is answered.
// windowObject is the object of "show_login_window" (the status window
// controller, or nothing); closeWindow runs on the main queue after the post.
int32_t ExitMethod(KestVPNLib& lib, const std::string& statusMessage, std::any windowObject,
                   std::function<void()> closeWindow);

// Makes the control datagrams to the tunnel service carry lib's protocol code
// (GetZentVersion). The login workflow calls it when it is created, the
// disconnect before it stops the service.
void UseZentVersionOf(KestVPNLib& lib);

// The tunnel service died while its session ran: the tunnel is gone as when
// it drops, and nobody else will end the gateway session. Sends the stop
// command (as for a drop), then on the gateway queue logs out at the
// gateway, takes the dead service's session out of the record (status,
// credentials, command port) and goes on with ShowLoginWindow, whatever the
// logout answered.
void EndSessionOfLostService(KestVPNLib& lib, const std::string& statusMessage, std::any windowObject,
                             std::function<void()> closeWindow);

// Sends the stop command at once, wipes the secrets from the exchange record
// (the session is over), then on the main queue posts
// "show_login_window" with windowObject and runs closeWindow (which also stops
// the status refresh).
void ShowLoginWindow(std::any windowObject, std::function<void()> closeWindow);

}  // namespace kest::login
