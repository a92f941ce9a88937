// SPDX-License-Identifier: Apache-2.0
// Control of the tunnel service over local UDP: the start request to its
// launcher and the control commands to the port the service publishes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "service/control/SvclientDatagrams.h"

// The service's command port as last read from the exchange record; 0 = not
// known. SendCtrlCmd uses its low 16 bits.
extern int32_t g_iSvclientUDPPort;

// Sends the start request to 127.0.0.1:4444 and forgets the command port.
// 0 when the datagram left, -1 otherwise.
int32_t Start_Svclient();
// Sends one control command to g_iSvclientUDPPort on 127.0.0.1. 0 when the
// datagram left, -1 otherwise.
int32_t SendCtrlCmd(int32_t nCommand);
// Command 100; always 0.
int32_t Start_tunnel();
// The stop command (kSvclientCmdStop); always 0.
int32_t Stop_Svclient();

namespace kest::platform {
class Bundle;
}

// The program the start request names: the absolute path under the bundle's
// Info.plist key "SvclientProgramPath" (a tunnel service installed elsewhere),
// else the bundle's own Contents/Daemon/svclient, else (outside any bundle)
// the installed bundle's. A path that does not fit the request is passed over.
std::string SvclientProgramPathFor(const kest::platform::Bundle& bundle);
// The same for the bundle around the running program.
std::string SvclientProgramPath();

// Builders of the two datagrams, zero-filled first; the start request names
// SvclientProgramPath().
void BuildStartRequest(_SVCLIENT_START_REQUEST* request);
void BuildCtrlCmd(int32_t nProtocol, int32_t nCommand, _SVCLIENT_CTRL_CMD* command);

// Where SendCtrlCmd learns the protocol code. The login workflow sets the
// facade's GetZentVersion; a process without a gateway session sets the rule
// over the server version it read from the exchange record. Passing an empty
// function restores the default, 3 (no gateway known).
using ZentVersionSource = std::function<int32_t()>;
void SetZentVersionSource(ZentVersionSource source);
