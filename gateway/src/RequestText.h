// SPDX-License-Identifier: Apache-2.0
// Formatting a request into RequestBuf piece by piece. A request that would
// not fit is refused whole rather than sent cut.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "gateway/GatewaySession.h"

namespace kest::gateway {

constexpr char kUserAgent[] = "User-Agent: qx-ios";

class RequestText {
public:
    explicit RequestText(GatewaySession* pSSL) : buf_(pSSL->RequestBuf) { buf_[0] = '\0'; }

    void Append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!ok_) return;
        va_list args;
        va_start(args, format);
        int n = vsnprintf(buf_ + len_, kSessionBufSize - len_, format, args);
        va_end(args);
        if (n < 0 || static_cast<size_t>(n) >= kSessionBufSize - len_) {
            ok_ = false;
            buf_[0] = '\0';
            return;
        }
        len_ += static_cast<size_t>(n);
    }

    bool ok() const { return ok_; }

private:
    char* buf_;
    size_t len_ = 0;
    bool ok_ = true;
};

}  // namespace kest::gateway
