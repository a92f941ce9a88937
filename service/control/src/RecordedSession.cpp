// SPDX-License-Identifier: Apache-2.0
#include "service/control/RecordedSession.h"

#include <string.h>

#include "tandem/ShareMemoryAccessors.h"

namespace kest::service {
namespace {

// A text field another process wrote: never read past it, terminated or not.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace

int32_t ReadRecordedSession(RecordedSession* session) {
    _ZENT_PARAM zent;
    _LOGIN_AUTH_PARAM auth;
    _FD_INFORMATION fd;
    memset(&zent, 0, sizeof zent);
    memset(&auth, 0, sizeof auth);
    memset(&fd, 0, sizeof fd);
    const int32_t result = SHMEM_GetZEntParam(&zent);
    SHMEM_GetLoginAuthParam(&auth);
    SHMEM_GetFdInformation(&fd);
    session->zentAddr = FieldText(zent.szZentAddr);
    session->zentPort = FieldText(zent.szZentPort);
    session->serverVersion = zent.nServerVersion;
    session->sessionId = FieldText(auth.szSessionID);
    session->commandUdpPort = fd.usCommandUdpPort;
    explicit_bzero(&auth, sizeof auth);
    return result;
}

}  // namespace kest::service
