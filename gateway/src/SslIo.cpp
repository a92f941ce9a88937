// SPDX-License-Identifier: Apache-2.0
#include "SslIo.h"

#include <poll.h>

#include <openssl/err.h>

#include "gateway/ConnectFailure.h"
#include "gateway/ResultCodes.h"

namespace kest::gateway {

int32_t ClassifySslResult(SSL* ssl, int ret) {
    int e = SSL_get_error(ssl, ret);
    if (e == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        return kKestSslSyscall;
    }
    return e;
}

namespace {

// After a want-read or want-write: wait for the socket. false on time-out or
// error. A time-out is put on the error queue and noted as the cause: a
// gateway that completes TLS and then never answers did not answer in time,
// it is not unreachable.
bool WaitFor(int32_t classification, int fd, Clock::time_point deadline) {
    short events = classification == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    int r = WaitReady(fd, events, deadline);
    if (r == 0) {
        RaiseTimedOut();
        NoteConnectFailure(ConnectFailure::TimedOut);
    }
    return r == 1;
}

}  // namespace

int SslHandshake(SSL* ssl, int fd, Clock::time_point deadline) {
    for (;;) {
        ERR_clear_error();
        int ret = SSL_connect(ssl);
        if (ret == 1) return 1;
        int32_t c = ClassifySslResult(ssl, ret);
        if (c != SSL_ERROR_WANT_READ && c != SSL_ERROR_WANT_WRITE) return ret;
        if (!WaitFor(c, fd, deadline)) return kKestFailed;
    }
}

int32_t SslWriteAll(SSL* ssl, int fd, const char* data, int32_t len, Clock::time_point deadline) {
    int32_t done = 0;
    while (done < len) {
        ERR_clear_error();
        int ret = SSL_write(ssl, data + done, len - done);
        if (ret > 0) {
            done += ret;
            continue;
        }
        int32_t c = ClassifySslResult(ssl, ret);
        if (c == SSL_ERROR_WANT_READ || c == SSL_ERROR_WANT_WRITE) {
            if (!WaitFor(c, fd, deadline)) return kKestSslSyscall;
            continue;
        }
        return c == SSL_ERROR_NONE ? kKestSslSyscall : c;
    }
    return kKestOk;
}

int32_t SslReadSome(SSL* ssl, int fd, char* buf, int32_t len, Clock::time_point deadline,
                    int32_t* classification) {
    for (;;) {
        ERR_clear_error();
        int ret = SSL_read(ssl, buf, len);
        if (ret > 0) return ret;
        int32_t c = ClassifySslResult(ssl, ret);
        if (c == SSL_ERROR_WANT_READ || c == SSL_ERROR_WANT_WRITE) {
            if (!WaitFor(c, fd, deadline)) {
                *classification = kKestSslSyscall;
                return 0;
            }
            continue;
        }
        *classification = c == SSL_ERROR_NONE ? kKestFailed : c;
        return 0;
    }
}

}  // namespace kest::gateway
