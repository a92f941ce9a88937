// SPDX-License-Identifier: Apache-2.0
// Gateway transport: connect with time-out, proxy tunnels (HTTPS CONNECT and
// SOCKS5), TLS set-up with its cipher fall-back, and the teardown.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gateway/GatewaySession.h"
#include "gateway/ProxyInfo.h"

// Connect time-out in seconds for every connection of the process; 0 waits
// without limit. Initial value 5.
extern std::atomic<int32_t> g_iConnectOverTime;
void SetConnectOverTime(int32_t seconds);

// Time-out in seconds for each TLS handshake, read and write of an exchange and
// for the proxy replies; expiry fails the exchange (code 5, "timed out" on the
// TLS error queue). Default 30; values below 1 are taken as 1.
void SetIoOverTime(int32_t seconds);
int32_t GetIoOverTime();

// Extra trust anchors (PEM file) for the gateway's certificate, on top of the
// system store. Process-wide; null or empty = none. The application sets it from
// the settings key "TrustAnchorFile".
void SetTrustAnchorFile(const char* path);

// Non-blocking connect bounded by g_iConnectOverTime; 0 or -1 with errno set.
// After a time-out (errno ETIMEDOUT) or a pending socket error the socket has
// been closed; after an immediate failure it stays open for the caller.
int32_t connect_nonb(int sockfd, const struct sockaddr* saptr, socklen_t salen);

// The same wait, but the socket is never closed: the caller owns it either way.
// Used wherever the socket has one owner that closes it exactly once.
int32_t ConnectWithTimeout(int sockfd, const struct sockaddr* saptr, socklen_t salen);

// Proxy tunnels: connect the unconnected IPv4 socket to the proxy and ask for
// a tunnel to host:port; 0 (the socket now leads to the target) or -1. They
// never close the socket.
int32_t ConnectHttpsProxyAnonymous(int sock, const char* host, uint16_t port,
                                   const char* proxyHost, uint16_t proxyPort);
int32_t ConnectHttpsProxy(int sock, const char* host, uint16_t port,
                          const char* proxyHost, uint16_t proxyPort,
                          const char* userName, const char* password);
int32_t ConnectSocks5ProxyAnonymous(int sock, const char* host, uint16_t port,
                                    const char* proxyHost, uint16_t proxyPort);
int32_t ConnectSocks5Proxy(int sock, const char* host, uint16_t port,
                           const char* proxyHost, uint16_t proxyPort,
                           const char* userName, const char* password);

// Base64 (standard alphabet, "=" padding) of len input bytes into output,
// NUL-terminated; output must hold 4 * ((len + 2) / 3) + 1 bytes. Returns the
// number of characters written.
int32_t To64Frombits(char* output, const unsigned char* input, int32_t len);

// Connects sock (an unconnected IPv4 socket) to the gateway, directly when
// proxy is null or its nProxyType is 0, else through the configured proxy.
// Direct path: 411 host not resolvable, 420 port 0, 435 connect failed (the
// socket has then been closed). Proxy path: the tunnel's result.
int32_t ConnectWithProxyOption(int sock, const char* host, uint16_t port, const _PROXY_INFO* proxy);

// Reads a certificate file whole into buffer (kCertContentMax bytes); its
// length, or 0 when it is missing, not a regular file, larger than the buffer
// or cannot be read whole.
constexpr size_t kCertContentMax = 8192;
int32_t getcertcontent(const char* path, unsigned char* buffer);

// Connects and completes the TLS handshake (up to three attempts: the common
// suites, then twice the SM suites). useClientCert 1 with a certPath presents
// the PKCS#12 client certificate. 0: pSSL's pSsl, pSslCtx, pSslMethod, nSocket
// (and pPrivateKey, pClientCert) describe the live connection. -1 on failure,
// 50000 for a wrong certificate password. The caller releases any previous
// connection first.
int32_t CreateSSLConnectEx(const char* host, uint16_t port, int32_t useClientCert,
                           const char* certPath, const char* certPassword,
                           GatewaySession* pSSL, const _PROXY_INFO* proxy);

// Tears the connection down (close notification, socket, TLS objects, client
// key and certificate). Always 0; harmless on an idle record.
int32_t ReleaseKestSSL(GatewaySession* pSSL);
