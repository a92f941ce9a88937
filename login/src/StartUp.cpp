// SPDX-License-Identifier: Apache-2.0
#include "login/StartUp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "config/store/SettingsStore.h"
#include "service/control/RecordedSession.h"
#include "service/control/ShareMemSetup.h"
#include "service/control/SvclientControl.h"
#include "gateway/GatewaySession.h"
#include "gateway/KestVPNLib.h"
#include "gateway/Transport.h"
#include "common/BoundedCopy.h"
#include "common/FillPlaceholders.h"
#include "common/LeadingInteger.h"
#include "common/ZentVersion.h"
#include "login/status/StatusFormat.h"
#include "platform/Localization.h"
#include "tandem/ShareMemory.h"
#include "tandem/ShareMemoryAccessors.h"

namespace kest::login {
namespace {

// A text field another process wrote: never read past it, terminated or not.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

bool RecordHoldsSession(service::RecordedSession* session) {
    bool live = service::ReadRecordedSession(session) == 0 && !session->zentAddr.empty();
    StatusSnapshot snapshot;
    ReadStatusSnapshot(&snapshot);
    // A service that holds the lock and does not answer still has the session.
    return live || snapshot.bServiceNotResponding || IsConnectedStatus(snapshot.nWorkStatus);
}

void ApplyRecordProxy(KestVPNLib& lib) {
    _PROXY_INFO proxy;
    std::memset(&proxy, 0, sizeof proxy);
    SHMEM_GetProxyParam(&proxy);
    if (proxy.nProxyType == 1) {
        lib.SetProxyInfo(1, FieldText(proxy.Socks_Proxy_Name), common::PortValue(FieldText(proxy.Socks_Proxy_Port)),
                         FieldText(proxy.SocksUserName), FieldText(proxy.SocksPassword));
    } else if (proxy.nProxyType == 2) {
        lib.SetProxyInfo(2, FieldText(proxy.Https_Proxy_Name), common::PortValue(FieldText(proxy.Https_Proxy_Port)),
                         FieldText(proxy.HttpsUserName), FieldText(proxy.HttpsPassword));
    }
    std::memset(&proxy, 0, sizeof proxy);
}

}  // namespace

void ApplyTrustAnchor(const config::SettingsStore& store) {
    std::string anchor = store.trustAnchorFile();
    SetTrustAnchorFile(anchor.empty() ? nullptr : anchor.c_str());
}

bool AttachExistingSharedMemory() { return service::AttachExistingShareMem(); }

void DetachSharedMemory() {
    ReleaseShareMemory();
    CloseMemoryLock();
}

bool SessionInSharedMemory() {
    if (!AttachExistingSharedMemory()) return false;
    service::RecordedSession session;
    bool live = RecordHoldsSession(&session);
    DetachSharedMemory();
    return live;
}

std::optional<std::string> AdoptSessionInSharedMemory(KestVPNLib& lib) {
    if (!AttachExistingSharedMemory()) return std::nullopt;
    service::RecordedSession session;
    if (!RecordHoldsSession(&session)) {
        DetachSharedMemory();
        return std::nullopt;
    }

    // lib exists, so the facade has already cleared the session record it
    // clears on creation; the session id written now stays.
    common::BoundedCopy(m_KestSSL.szSid, sizeof m_KestSSL.szSid, session.sessionId.c_str());
    ApplyRecordProxy(lib);

    g_iSvclientUDPPort = session.commandUdpPort;
    const int32_t serverVersion = session.serverVersion;
    SetZentVersionSource([serverVersion] { return common::ZentVersionForServerVersion(serverVersion); });
    return JoinStatusMessage(session.zentAddr, session.zentPort);
}

std::string ShareMemObstacleText(const service::ShareMemObstacle& obstacle) {
    std::string text = platform::L(obstacle.kind == service::ShareMemObstacle::Kind::Segment
                                       ? "ShareMem_SegmentObstacle"
                                       : "ShareMem_Obstacle");
    // The two "%@" places, in order: the path, then the user.
    return common::FillPlaceholders(std::move(text), {obstacle.path, obstacle.owner});
}

}  // namespace kest::login
