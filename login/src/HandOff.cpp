// SPDX-License-Identifier: Apache-2.0
#include "HandOff.h"

#include <cstring>
#include <utility>

#include "LoginEngineImpl.h"
#include "common/WipeSecret.h"
#include "login/status/StatusFormat.h"
#include "platform/AppNotifications.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "service/messages/Messages.h"

#include "common/LeadingInteger.h"
#include "platform/Log.h"
#include "service/control/LoopbackListener.h"
#include "service/control/SvclientControl.h"
#include "tandem/RecordSecrets.h"
#include "tandem/ShareMemoryAccessors.h"

namespace kest::login {

namespace dispatch = kest::platform::dispatch;
using kest::common::WipeSecret;

namespace {

class SystemTunnel final : public TunnelService {
public:
    bool launcherListening() override { return service::TunnelServiceLauncherListening(); }

    void start(const service::TunnelHandOff& handOff, int32_t protocolVersion, service::ScheduleAfter scheduleAfter,
               std::function<void(const service::TunnelStartResult&)> done) override {
        // The session's datagrams (the start command now, the stop command
        // later) carry the protocol of the gateway that granted it.
        SetZentVersionSource([protocolVersion] { return protocolVersion; });
        service::StartTunnelService(handOff, std::move(scheduleAfter), std::move(done));
    }

    void stop() override { Stop_Svclient(); }

    void forgetCredentials() override {
        _LOGIN_AUTH_PARAM empty;
        std::memset(&empty, 0, sizeof empty);
        SHMEM_SetLoginAuthParam(&empty);
        // The proxy's password went in with the hand-off too.
        kest::sharedmem::WipeRecordSecrets(g_pNetAccessShareMemory);
    }
};

}  // namespace

TunnelService& SystemTunnelService() {
    static SystemTunnel tunnel;
    return tunnel;
}

service::TunnelHandOff BuildHandOff(kest::gateway::Client& gateway, const AttemptValues& values,
                                    const std::string& userName, const std::string& password) {
    service::TunnelHandOff handOff;
    handOff.zentAddr = values.vpnaddr;
    handOff.port = kest::common::PortValue(values.vpnPort);
    handOff.serverVersion = gateway.serverVersion();
    handOff.proxyInfo = gateway.proxyRecord();
    handOff.userName = userName;
    handOff.password = password;
    handOff.sessionId = gateway.sessionId();
    return handOff;
}

void UndoHandOff(kest::gateway::Client& gateway, TunnelService& tunnel, const AttemptValues& values) {
    tunnel.stop();
    const int32_t logout = gateway.logout(values.vpnaddr, kest::common::PortValue(values.vpnPort));
    if (logout != 0) kest::platform::Log("logout after a failed hand-off ended with %d", logout);
    tunnel.forgetCredentials();
}

// ---- The engine's hand-off stage -------------------------------------------------

void LoginEngine::Impl::handOff(const AttemptPtr& attempt, const std::string& userName, const std::string& password) {
    auto self = shared_from_this();
    onMain([self, attempt, userName, secret = std::string(password)]() mutable {
        if (self->endIfCancelledAfterLogin(attempt, 0)) return;
        attempt->update([](AttemptState& s) { s.handingOff = true; });  // from here on the session is delivered
        const AttemptValues values = attempt->values();
        const service::TunnelHandOff records = BuildHandOff(self->gateway_, values, userName, secret);
        const std::string statusMessage = JoinStatusMessage(values.vpnaddr, values.vpnPort);
        // The wait for the service's command port is a chain of main-queue
        // timers, so the window keeps drawing; the attempt (and the busy
        // state) lasts until the hand-off is done.
        auto schedule = [](std::chrono::milliseconds delay, std::function<void()> step) {
            dispatch::mainAfter(delay, std::move(step));
        };
        self->prompts_.showProgress(AttemptStep::WaitingForTunnelService);
        self->tunnel_.start(records, self->gateway_.protocolVersion(), schedule,
                            [self, attempt, statusMessage](const service::TunnelStartResult& result) {
            if (self->detached_) return;
            self->prompts_.setBusy(false);
            if (result.nResult != 0) {
                UndoHandOff(self->gateway_, self->tunnel_, attempt->values());
                self->prompts_.showError(result.nResult, GetErrMsg(result.nResult));
                self->finish(attempt, AttemptResult::Kind::Failed, result.nResult);
                return;
            }
            kest::platform::Log("Sending notification");
            kest::platform::NotificationCenter::shared().post(kest::platform::kShowStatusWindow, statusMessage);
            self->finish(attempt, AttemptResult::Kind::Connected, 0, statusMessage);
        });
        // The records are written (or refused) before the wait starts: the
        // copies here are not needed any more.
        WipeSecret(secret);
    });
}

}  // namespace kest::login
