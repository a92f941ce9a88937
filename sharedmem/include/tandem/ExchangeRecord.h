// SPDX-License-Identifier: Apache-2.0
// The exchange record shared with the tunnel service: one System V segment of
// exactly 1872 bytes. Every offset and size here is a binary contract with
// svclient, so each one is pinned by a static_assert.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Run-time status, written by the tunnel service. nWorkStatus: 0 and 1 no
// session, 2 and above a session exists, 6 the tunnel is established.
typedef struct _RUNTIME_SHMMSTATUS {
    uint32_t nWorkStatus;
    uint32_t dwServiceField4;   // the service's own; carried unchanged
    uint32_t dwServiceField8;   // the service's own; carried unchanged
    uint32_t dwPadding12;
    uint64_t ullConnectSeconds;
    uint64_t ullRecvBytes;
    uint64_t ullSendBytes;
} _RUNTIME_SHMMSTATUS;

// Run-time tunnel data, written by the tunnel service. The two IPv4 fields are
// in network byte order, everything else in host order.
typedef struct _RUNTIME_VPN {
    uint32_t nTunnelType;
    int32_t nServiceField4;
    uint32_t dwVirtualIP;
    uint32_t dwVirtualMask;
    uint32_t dwServiceField16;
    uint32_t dwServiceField20;
    uint32_t dwServiceField24;
    uint32_t adwServiceField28[2];
    uint32_t adwServiceField36[2];
    uint32_t dwServiceField44;
    char szIPv6Addr[64];
    char szServiceText112[64];
    char szServiceText176[64];
    char szIPv6Prefix[4];
    uint8_t bIPv6Enable;
    uint8_t abPadding245[3];
} _RUNTIME_VPN;

// Gateway hand-off, written by the application after a successful login.
typedef struct _ZENT_PARAM {
    uint32_t dwReserved0;
    char szZentAddr[32];
    char szZentPort[8];
    uint8_t abReserved44[16];
    int32_t nServerVersion;
} _ZENT_PARAM;

// Login hand-off, written by the application after a successful login. It
// carries the password in clear for the tunnel service: never log it.
typedef struct _LOGIN_AUTH_PARAM {
    int32_t nLoginKind;
    uint8_t abReserved4[4];
    char szUserName[64];
    char szPassword[64];
    uint8_t abReserved136[140];
    char szSessionID[128];
} _LOGIN_AUTH_PARAM;

// Operation parameters: the tunnel service's own bytes, copied whole.
typedef struct _OPERATION_PARAM {
    uint8_t abData[16];
} _OPERATION_PARAM;

// Proxy settings, owned by the gateway library (same layout, same guard), and
// carried here as 804 opaque bytes.
#ifndef KEST_PROXY_INFO_DEFINED
#define KEST_PROXY_INFO_DEFINED 1
typedef struct _PROXY_INFO {
    int32_t bEnableProxy;
    int32_t bEnableBrowserProxy;
    int32_t bAnonymousProxy;
    int32_t nProxyType;
    int32_t bReserved1;
    char HttpsUserName[64];
    char HttpsPassword[64];
    char SocksUserName[64];
    char SocksPassword[64];
    char Https_Proxy_Name[256];
    char Https_Proxy_Port[8];
    char Socks_Proxy_Name[256];
    char Socks_Proxy_Port[8];
} _PROXY_INFO;
#endif

// Descriptors and the command port of the tunnel service (host byte order).
typedef struct _FD_INFORMATION {
    int32_t nLocalRecvFd;
    int32_t nLocalSendFd;
    int32_t nCommandUdpFd;
    uint16_t usCommandUdpPort;
    uint16_t wPadding14;
    int32_t nSSLFd;
    int32_t nReconnectSSLFd;
    int32_t nDNSFd;
} _FD_INFORMATION;

typedef struct _NET_ACCESS_SHARE_MEMORY {
    uint8_t abReserved0[8];
    _RUNTIME_SHMMSTATUS stRunTimeSHMMStatus;
    _RUNTIME_VPN stRunTimeVPN;
    _ZENT_PARAM stZEntParam;
    _LOGIN_AUTH_PARAM stLoginAuthParam;
    _OPERATION_PARAM stOperationParam;
    _PROXY_INFO stProxyInfo;
    uint8_t abReserved1584[256];
    _FD_INFORMATION stFdInformation;
    uint8_t abReserved1868[4];
} _NET_ACCESS_SHARE_MEMORY;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define KEST_RECORD_ASSERT(cond) static_assert(cond, #cond)
#else
#define KEST_RECORD_ASSERT(cond) _Static_assert(cond, #cond)
#endif

KEST_RECORD_ASSERT(sizeof(_NET_ACCESS_SHARE_MEMORY) == 1872);
KEST_RECORD_ASSERT(offsetof(_NET_ACCESS_SHARE_MEMORY, stRunTimeSHMMStatus) == 8);
KEST_RECORD_ASSERT(offsetof(_NET_ACCESS_SHARE_MEMORY, stRunTimeVPN) == 48);
KEST_RECORD_ASSERT(offsetof(_NET_ACCESS_SHARE_MEMORY, stZEntParam) == 296);
KEST_RECORD_ASSERT(offsetof(_NET_ACCESS_SHARE_MEMORY, stLoginAuthParam) == 360);
KEST_RECORD_ASSERT(offsetof(_NET_ACCESS_SHARE_MEMORY, stOperationParam) == 764);
KEST_RECORD_ASSERT(offsetof(_NET_ACCESS_SHARE_MEMORY, stProxyInfo) == 780);
KEST_RECORD_ASSERT(offsetof(_NET_ACCESS_SHARE_MEMORY, abReserved1584) == 1584);
KEST_RECORD_ASSERT(offsetof(_NET_ACCESS_SHARE_MEMORY, stFdInformation) == 1840);
KEST_RECORD_ASSERT(offsetof(_NET_ACCESS_SHARE_MEMORY, abReserved1868) == 1868);

KEST_RECORD_ASSERT(sizeof(_RUNTIME_SHMMSTATUS) == 40);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_SHMMSTATUS, nWorkStatus) == 0);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_SHMMSTATUS, dwServiceField4) == 4);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_SHMMSTATUS, dwServiceField8) == 8);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_SHMMSTATUS, ullConnectSeconds) == 16);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_SHMMSTATUS, ullRecvBytes) == 24);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_SHMMSTATUS, ullSendBytes) == 32);

KEST_RECORD_ASSERT(sizeof(_RUNTIME_VPN) == 248);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_VPN, nTunnelType) == 0);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_VPN, nServiceField4) == 4);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_VPN, dwVirtualIP) == 8);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_VPN, dwVirtualMask) == 12);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_VPN, dwServiceField16) == 16);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_VPN, dwServiceField20) == 20);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_VPN, dwServiceField24) == 24);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_VPN, adwServiceField28) == 28);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_VPN, adwServiceField36) == 36);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_VPN, dwServiceField44) == 44);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_VPN, szIPv6Addr) == 48);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_VPN, szServiceText112) == 112);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_VPN, szServiceText176) == 176);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_VPN, szIPv6Prefix) == 240);
KEST_RECORD_ASSERT(offsetof(_RUNTIME_VPN, bIPv6Enable) == 244);

KEST_RECORD_ASSERT(sizeof(_ZENT_PARAM) == 64);
KEST_RECORD_ASSERT(offsetof(_ZENT_PARAM, szZentAddr) == 4);
KEST_RECORD_ASSERT(offsetof(_ZENT_PARAM, szZentPort) == 36);
KEST_RECORD_ASSERT(offsetof(_ZENT_PARAM, abReserved44) == 44);
KEST_RECORD_ASSERT(offsetof(_ZENT_PARAM, nServerVersion) == 60);

KEST_RECORD_ASSERT(sizeof(_LOGIN_AUTH_PARAM) == 404);
KEST_RECORD_ASSERT(offsetof(_LOGIN_AUTH_PARAM, nLoginKind) == 0);
KEST_RECORD_ASSERT(offsetof(_LOGIN_AUTH_PARAM, szUserName) == 8);
KEST_RECORD_ASSERT(offsetof(_LOGIN_AUTH_PARAM, szPassword) == 72);
KEST_RECORD_ASSERT(offsetof(_LOGIN_AUTH_PARAM, abReserved136) == 136);
KEST_RECORD_ASSERT(offsetof(_LOGIN_AUTH_PARAM, szSessionID) == 276);

KEST_RECORD_ASSERT(sizeof(_OPERATION_PARAM) == 16);

KEST_RECORD_ASSERT(sizeof(_PROXY_INFO) == 804);
KEST_RECORD_ASSERT(offsetof(_PROXY_INFO, bEnableProxy) == 0);
KEST_RECORD_ASSERT(offsetof(_PROXY_INFO, bEnableBrowserProxy) == 4);
KEST_RECORD_ASSERT(offsetof(_PROXY_INFO, bAnonymousProxy) == 8);
KEST_RECORD_ASSERT(offsetof(_PROXY_INFO, nProxyType) == 12);
KEST_RECORD_ASSERT(offsetof(_PROXY_INFO, bReserved1) == 16);
KEST_RECORD_ASSERT(offsetof(_PROXY_INFO, HttpsUserName) == 20);
KEST_RECORD_ASSERT(offsetof(_PROXY_INFO, HttpsPassword) == 84);
KEST_RECORD_ASSERT(offsetof(_PROXY_INFO, SocksUserName) == 148);
KEST_RECORD_ASSERT(offsetof(_PROXY_INFO, SocksPassword) == 212);
KEST_RECORD_ASSERT(offsetof(_PROXY_INFO, Https_Proxy_Name) == 276);
KEST_RECORD_ASSERT(offsetof(_PROXY_INFO, Https_Proxy_Port) == 532);
KEST_RECORD_ASSERT(offsetof(_PROXY_INFO, Socks_Proxy_Name) == 540);
KEST_RECORD_ASSERT(offsetof(_PROXY_INFO, Socks_Proxy_Port) == 796);

KEST_RECORD_ASSERT(sizeof(_FD_INFORMATION) == 28);
KEST_RECORD_ASSERT(offsetof(_FD_INFORMATION, nLocalRecvFd) == 0);
KEST_RECORD_ASSERT(offsetof(_FD_INFORMATION, nLocalSendFd) == 4);
KEST_RECORD_ASSERT(offsetof(_FD_INFORMATION, nCommandUdpFd) == 8);
KEST_RECORD_ASSERT(offsetof(_FD_INFORMATION, usCommandUdpPort) == 12);
KEST_RECORD_ASSERT(offsetof(_FD_INFORMATION, nSSLFd) == 16);
KEST_RECORD_ASSERT(offsetof(_FD_INFORMATION, nReconnectSSLFd) == 20);
KEST_RECORD_ASSERT(offsetof(_FD_INFORMATION, nDNSFd) == 24);

#undef KEST_RECORD_ASSERT
