// SPDX-License-Identifier: Apache-2.0
// The tunnel service as the login engine sees it: is its launcher there, take
// a session over, and withdraw one that no service carries. The system one
// goes through the exchange record and the launcher's UDP port; the engine's
// rule tests put a scripted one in its place.
#pragma once

#include <functional>

#include "service/control/TunnelStart.h"

namespace kest::login {

class TunnelService {
public:
    virtual ~TunnelService() = default;

    // false only when it is known that no launcher listens.
    virtual bool launcherListening() = 0;
    // Writes the hand-off records and starts the service; done is called once
    // (see service::StartTunnelService). protocolVersion: that of the
    // session's control datagrams.
    virtual void start(const service::TunnelHandOff& handOff, int32_t protocolVersion,
                       service::ScheduleAfter scheduleAfter,
                       std::function<void(const service::TunnelStartResult&)> done) = 0;
    // Sends the stop command to a service that may have started.
    virtual void stop() = 0;
    // Takes the login and proxy credentials back out of the record.
    virtual void forgetCredentials() = 0;
};

// The tunnel service of this machine.
TunnelService& SystemTunnelService();

}  // namespace kest::login
