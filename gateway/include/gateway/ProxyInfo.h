// SPDX-License-Identifier: Apache-2.0
// The proxy settings record. Its layout is an interface format: the login
// hand-off copies it whole into the shared memory for the tunnel service, so
// every size and offset is fixed. libtandem defines the same layout under the
// same guard, so either header may come first.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef KEST_PROXY_INFO_DEFINED
#define KEST_PROXY_INFO_DEFINED

struct _PROXY_INFO {
    int32_t bEnableProxy;          // carried along, never set here (0)
    int32_t bEnableBrowserProxy;   // carried along, never set here (0)
    int32_t bAnonymousProxy;       // 1: proxy used without user name or password
    int32_t nProxyType;            // 0 none, 1 SOCKS5, 2 HTTPS (CONNECT)
    int32_t bReserved1;            // 0
    char HttpsUserName[64];
    char HttpsPassword[64];
    char SocksUserName[64];
    char SocksPassword[64];
    char Https_Proxy_Name[256];    // host name or dotted IPv4 address
    char Https_Proxy_Port[8];      // decimal text
    char Socks_Proxy_Name[256];
    char Socks_Proxy_Port[8];
};

#endif  // KEST_PROXY_INFO_DEFINED

// Checked whichever header defined the record.
static_assert(sizeof(_PROXY_INFO) == 804, "_PROXY_INFO is 804 bytes");
static_assert(offsetof(_PROXY_INFO, bEnableProxy) == 0);
static_assert(offsetof(_PROXY_INFO, bEnableBrowserProxy) == 4);
static_assert(offsetof(_PROXY_INFO, bAnonymousProxy) == 8);
static_assert(offsetof(_PROXY_INFO, nProxyType) == 12);
static_assert(offsetof(_PROXY_INFO, bReserved1) == 16);
static_assert(offsetof(_PROXY_INFO, HttpsUserName) == 20);
static_assert(offsetof(_PROXY_INFO, HttpsPassword) == 84);
static_assert(offsetof(_PROXY_INFO, SocksUserName) == 148);
static_assert(offsetof(_PROXY_INFO, SocksPassword) == 212);
static_assert(offsetof(_PROXY_INFO, Https_Proxy_Name) == 276);
static_assert(offsetof(_PROXY_INFO, Https_Proxy_Port) == 532);
static_assert(offsetof(_PROXY_INFO, Socks_Proxy_Name) == 540);
static_assert(offsetof(_PROXY_INFO, Socks_Proxy_Port) == 796);

// Proxy types of nProxyType.
constexpr int32_t kProxyTypeNone = 0;
constexpr int32_t kProxyTypeSocks5 = 1;
constexpr int32_t kProxyTypeHttps = 2;
