// SPDX-License-Identifier: Apache-2.0
// TLS I/O on a non-blocking socket, each call bounded by a deadline.
#pragma once

#include <cstdint>

#include <openssl/ssl.h>

#include "IoWait.h"

namespace kest::gateway {

// The library's classification (1 to 8) of a failed TLS call; an end of
// stream without close notification counts as 5 (system-level I/O error or
// unexpected end of stream).
int32_t ClassifySslResult(SSL* ssl, int ret);

// Client handshake; 1 on success, <= 0 on failure or time-out.
int SslHandshake(SSL* ssl, int fd, Clock::time_point deadline);

// Writes all len bytes; 0, or the classification of the failed write (5 on
// time-out).
int32_t SslWriteAll(SSL* ssl, int fd, const char* data, int32_t len, Clock::time_point deadline);

// Reads up to len bytes: the count (> 0), or 0 with *classification set (the
// failed read's classification, 5 on time-out, -1 for a failure the library
// does not classify).
int32_t SslReadSome(SSL* ssl, int fd, char* buf, int32_t len, Clock::time_point deadline,
                    int32_t* classification);

}  // namespace kest::gateway
