// SPDX-License-Identifier: Apache-2.0
// The two datagrams the application sends to the tunnel service: the start
// request to its launcher and the control command to the service itself.
// Integers are in host byte order.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t kSvclientLauncherPort = 4444;
// The tunnel service program inside a bundle, and the installed bundle's one
// (for a program that runs outside any bundle).
constexpr const char* kSvclientBundleSubpath = "Contents/Daemon/svclient";
constexpr const char* kSvclientInstalledProgramPath = "/opt/KestVPN-Client.app/Contents/Daemon/svclient";
// Info.plist key naming a tunnel service program installed elsewhere.
constexpr const char* kSvclientProgramPathKey = "SvclientProgramPath";
constexpr uint8_t kSvclientStartRequestKind = 1;

constexpr int32_t kSvclientCmdStartTunnel = 100;
constexpr int32_t kSvclientCmdStop = 108;

// Start request: 284 bytes to 127.0.0.1:4444.
struct _SVCLIENT_START_REQUEST {
    uint8_t ucKind;
    uint8_t abZero1[3];
    char szProgramPath[260];
    uint8_t abZero264[20];
};
static_assert(sizeof(_SVCLIENT_START_REQUEST) == 284);
static_assert(offsetof(_SVCLIENT_START_REQUEST, szProgramPath) == 4);
static_assert(offsetof(_SVCLIENT_START_REQUEST, abZero264) == 264);

// Control command: 12 bytes to the service's published command port.
struct _SVCLIENT_CTRL_CMD {
    int32_t nProtocol;  // 4 for gateways of server version 2, else 3
    int32_t nCommand;
    uint8_t abReserved[4];
};
static_assert(sizeof(_SVCLIENT_CTRL_CMD) == 12);
static_assert(offsetof(_SVCLIENT_CTRL_CMD, nCommand) == 4);
static_assert(offsetof(_SVCLIENT_CTRL_CMD, abReserved) == 8);
