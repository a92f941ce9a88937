// SPDX-License-Identifier: Apache-2.0
// Writing a request and reading a response over the session's TLS connection.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ConnectionReuse.h"
#include "SslIo.h"
#include "gateway/HttpExchange.h"
#include "gateway/ResultCodes.h"
#include "common/LeadingInteger.h"

namespace {

struct SslSource {
    SSL* ssl;
    int fd;
    kest::gateway::Clock::time_point deadline;
};

int32_t ReadFromSsl(void* context, char* buf, int32_t len, int32_t* classification) {
    auto* s = static_cast<SslSource*>(context);
    return kest::gateway::SslReadSome(s->ssl, s->fd, buf, len, s->deadline, classification);
}

// Appends bytes one at a time at *len until the newly read part ends with
// CR LF, keeping room for the terminating zero.
int32_t ReadLine(char* buf, size_t cap, size_t* len, const ResponseSource& source) {
    const size_t start = *len;
    for (;;) {
        if (*len + 1 >= cap) return kKestFailed;  // a line without end fills the buffer
        int32_t classification = kKestFailed;
        if (source.read(source.context, buf + *len, 1, &classification) <= 0) {
            return classification != kKestOk ? classification : kKestFailed;
        }
        ++*len;
        if (*len - start >= 2 && buf[*len - 2] == '\r' && buf[*len - 1] == '\n') return kKestOk;
    }
}

bool HasConnection(const GatewaySession* pSSL) { return pSSL != nullptr && pSSL->pSsl != nullptr; }

}  // namespace

int32_t SSLWriteRequest(GatewaySession* pSSL) {
    if (!HasConnection(pSSL)) return kKestSslSyscall;
    const size_t len = strnlen(pSSL->RequestBuf, sizeof(pSSL->RequestBuf));
    if (len == 0 || len >= sizeof(pSSL->RequestBuf)) return kKestSslSyscall;
    // The gateway said it closes this connection after its last answer: the
    // next request of the exchange goes out on a new one, before any byte of
    // it was sent.
    if (kest::gateway::ConnectionIsClosing(pSSL) && kest::gateway::Redial(pSSL) != kKestOk) return kKestSslSyscall;
    kest::gateway::NoteRequest(pSSL);
    return kest::gateway::SslWriteAll(pSSL->pSsl, pSSL->nSocket, pSSL->RequestBuf, static_cast<int32_t>(len),
                               kest::gateway::IoDeadline());
}

int32_t ReadServerReturnFrom(GatewaySession* pSSL, const ResponseSource& source) {
    if (pSSL == nullptr || source.read == nullptr) return kKestFailed;
    char* buf = pSSL->ResponseBuf;
    const size_t cap = sizeof(pSSL->ResponseBuf);
    memset(buf, 0, cap);
    size_t len = 0;
    do {
        int32_t r = ReadLine(buf, cap, &len, source);
        if (r != kKestOk) return r;
    } while (len < 4 || memcmp(buf + len - 4, "\r\n\r\n", 4) != 0);

    // Every gateway response announces a non-zero body length; the body must
    // fit behind the header block with the terminating zero.
    const int32_t contentLength = GetContentLength(pSSL);
    if (contentLength <= 0) return kKestFailed;
    if (static_cast<size_t>(contentLength) > cap - 1 - len) return kKestFailed;

    size_t remaining = static_cast<size_t>(contentLength);
    while (remaining > 0) {
        int32_t classification = kKestFailed;
        int32_t n = source.read(source.context, buf + len, static_cast<int32_t>(remaining), &classification);
        if (n <= 0) return classification != kKestOk ? classification : kKestFailed;
        len += static_cast<size_t>(n);
        remaining -= static_cast<size_t>(n);
    }
    return kKestOk;
}

int32_t ReadServerReturn(GatewaySession* pSSL) {
    if (pSSL == nullptr) return kKestFailed;
    if (!HasConnection(pSSL)) {
        memset(pSSL->ResponseBuf, 0, sizeof(pSSL->ResponseBuf));
        return kKestSslSyscall;
    }
    SslSource s{pSSL->pSsl, pSSL->nSocket, kest::gateway::IoDeadline()};
    // No second try on another connection, kept or not: the gateway may have
    // acted on the request before the connection ended.
    const int32_t result = ReadServerReturnFrom(pSSL, ResponseSource{ReadFromSsl, &s});
    kest::gateway::NoteAnswer(pSSL, result == kKestOk);
    return result;
}

int32_t SSLReadLine(GatewaySession* pSSL) {
    if (pSSL == nullptr) return kKestFailed;
    if (!HasConnection(pSSL)) return kKestSslSyscall;
    SslSource s{pSSL->pSsl, pSSL->nSocket, kest::gateway::IoDeadline()};
    size_t len = strnlen(pSSL->ResponseBuf, sizeof(pSSL->ResponseBuf));
    return ReadLine(pSSL->ResponseBuf, sizeof(pSSL->ResponseBuf), &len, ResponseSource{ReadFromSsl, &s});
}

int32_t GetContentLength(GatewaySession* pSSL) {
    if (pSSL == nullptr) return 0;
    // The buffer always ends in zero bytes; never search past it.
    if (strnlen(pSSL->ResponseBuf, sizeof(pSSL->ResponseBuf)) == sizeof(pSSL->ResponseBuf)) return 0;
    static const char kMarker[] = "Content-Length: ";
    const char* value = strstri(pSSL->ResponseBuf, kMarker);
    if (value == nullptr) return 0;
    value += sizeof(kMarker) - 1;
    const char* end = strstr(value, "\r\n");
    if (end == nullptr || end - value > 31) return 0;
    // A negative length is unusable, and so is one past the 32-bit range
    // (the reader clamps it to the largest value, which no buffer can hold).
    const int32_t length = kest::common::LeadingInteger(std::string_view(value, static_cast<size_t>(end - value)));
    return length > 0 && length < INT32_MAX ? length : 0;
}
