// SPDX-License-Identifier: Apache-2.0
// Start-up steps both front ends take before a session can begin: the trust
// anchors for the gateway's certificate, and the check for a session that an
// earlier process (a detached `kestvpn connect`) left in the shared memory.
// Such a session belongs to the tunnel service that runs it: it is shown or
// ended, never wiped by a fresh shared-memory set-up. No Qt here.
#pragma once

#include <optional>
#include <string>

#include "service/control/ShareMemSetup.h"

class KestVPNLib;
namespace kest::config {
class SettingsStore;
}

namespace kest::login {

// The extra trust-anchor file named in the settings ("TrustAnchorFile"), or
// none, for every gateway connection of this process.
void ApplyTrustAnchor(const config::SettingsStore& store);

// Attaches the segment and opens the lock file of a session another process
// set up, without cleaning anything; false (nothing attached) when there is none.
bool AttachExistingSharedMemory();
// Detaches again and closes the lock file, leaving segment and files in place.
void DetachSharedMemory();

// True when the record holds a live session: a gateway in the hand-off record
// or a work status above 1. Attaches and detaches; leaves everything in place.
bool SessionInSharedMemory();

// Takes over a live session left in the shared memory: the segment stays
// attached for this process, the record's session id goes into the gateway
// session record and its proxy into the facade (so the logout and the account
// changes carry them), and the tunnel service's command port and protocol code
// are taken from the record. Answers the session's status message
// ("<address>port<port>"), or nothing (and nothing attached) when no live
// session is there.
std::optional<std::string> AdoptSessionInSharedMemory(KestVPNLib& lib);

// The desktop application's text naming what keeps the shared memory from
// being set up: a planted file, or a segment another user made under our key.
std::string ShareMemObstacleText(const service::ShareMemObstacle& obstacle);

}  // namespace kest::login
