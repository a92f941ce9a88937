// SPDX-License-Identifier: Apache-2.0
// The session a tunnel service holds, read back from the exchange record by a
// process that did not log it in itself (the status window, a second start).
#pragma once

#include <cstdint>
#include <string>

#include "common/WipeSecret.h"

namespace kest::service {

struct RecordedSession {
    std::string zentAddr;          // the gateway's address; empty where the record holds no session
    std::string zentPort;          // its port, as the record holds it
    int32_t serverVersion = 0;
    std::string sessionId;         // never logged
    uint16_t commandUdpPort = 0;   // where the tunnel service takes its commands
    ~RecordedSession() { kest::common::WipeSecret(sessionId); }
};

// Reads the gateway, login and descriptor records of the attached segment.
// Each is zeroed before it is read, so one that cannot be read leaves its
// fields empty, and the login record is wiped once its session id is taken.
// Answers the result of the gateway record's read (0 when it was read).
int32_t ReadRecordedSession(RecordedSession* session);

}  // namespace kest::service
