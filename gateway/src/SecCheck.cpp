// SPDX-License-Identifier: Apache-2.0
// Device security check right after a login.
#include <cstdio>
#include <cstring>

#include "RequestText.h"
#include "gateway/HttpExchange.h"
#include "gateway/ResultCodes.h"
#include "gateway/SessionExchanges.h"
#include "gateway/Transport.h"

namespace {

void AppendHead(kest::gateway::RequestText& req, const char* host) {
    req.Append("POST /zent/login/client_sec_check HTTP/1.1\r\nAccept: */*\r\n");
    req.Append("Referer: https://%s/\r\n%s\r\nHost: %s\r\n", host, kest::gateway::kUserAgent, host);
}

int32_t Finish(GatewaySession* pSSL, int32_t result) {
    ReleaseKestSSL(pSSL);
    return result;
}

}  // namespace

int32_t SetSecCheck(const char* host, uint16_t port, const char* deviceCode, GatewaySession* pSSL,
                    const _PROXY_INFO* proxy) {
    if (pSSL == nullptr) return kKestFailed;
    int32_t result = CreateSSLConnectEx(host, port, 0, nullptr, nullptr, pSSL, proxy);
    if (result != kKestOk) return result;

    {
        kest::gateway::RequestText req(pSSL);
        AppendHead(req, host);
        req.Append("Content-Type: application/x-www-form-urlencoded\r\nCookie: kestafasfasfassession_id=%.127s;\r\n\r\n",
                   pSSL->szSid);
        result = req.ok() ? SSLWriteRequest(pSSL) : kKestFailed;
    }
    if (result != kKestOk) return Finish(pSSL, result);
    result = ReadServerReturn(pSSL);
    if (result != kKestOk) return Finish(pSSL, result);
    if (strstri(pSSL->ResponseBuf, "s_code:\"no\"") != nullptr) return Finish(pSSL, kKestOk);

    // The gateway wants the device code: second request on the same connection.
    int bodyLen = snprintf(pSSL->ScratchBuf, sizeof(pSSL->ScratchBuf), "s_code=%s", deviceCode ? deviceCode : "");
    if (bodyLen < 0 || static_cast<size_t>(bodyLen) >= sizeof(pSSL->ScratchBuf)) return Finish(pSSL, kKestFailed);
    {
        kest::gateway::RequestText req(pSSL);
        AppendHead(req, host);
        req.Append("Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n"
                   "Cookie: kestafasfasfassession_id=%.127s;\r\n\r\n%s",
                   bodyLen, pSSL->szSid, pSSL->ScratchBuf);
        result = req.ok() ? SSLWriteRequest(pSSL) : kKestFailed;
    }
    if (result != kKestOk) return Finish(pSSL, result);
    result = ReadServerReturn(pSSL);
    ReleaseKestSSL(pSSL);
    if (result != kKestOk) return result;

    if (strstri(pSSL->ResponseBuf, "X-sv-ret: 0") != nullptr) return kKestOk;
    // Refused: drop the half-made session at the gateway.
    CopyResultLine(pSSL);
    PostLogout(host, port, pSSL->szSid, proxy);
    return kKestFailed;
}
