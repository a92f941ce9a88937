// SPDX-License-Identifier: Apache-2.0
#include "IoWait.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <mutex>

#include <openssl/err.h>

#include "gateway/ResultCodes.h"
#include "gateway/Transport.h"

namespace kest::gateway {

Clock::time_point IoDeadline() {
    return Clock::now() + std::chrono::seconds(GetIoOverTime());
}

int WaitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return 0;
        }
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, left > 60000 ? 60000 : static_cast<int>(left));
        if (n > 0) return 1;  // ready, or an error/hang-up the next I/O call reports
        if (n < 0 && errno != EINTR) return kKestFailed;
    }
}

void RaiseTimedOut() {
    ERR_raise(ERR_LIB_SYS, ETIMEDOUT);
    errno = ETIMEDOUT;
}

int SendAll(int fd, const void* data, size_t len, Clock::time_point deadline) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitReady(fd, POLLOUT, deadline) != 1) return kKestFailed;
            continue;
        }
        return kKestFailed;
    }
    return 0;
}

int RecvExact(int fd, void* data, size_t len, Clock::time_point deadline) {
    char* p = static_cast<char*>(data);
    while (len > 0) {
        if (WaitReady(fd, POLLIN, deadline) != 1) return kKestFailed;
        ssize_t n = recv(fd, p, len, MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return kKestFailed;  // end of stream or error
    }
    return 0;
}

void IgnoreSigpipeOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction old {};
        if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
            struct sigaction ign {};
            ign.sa_handler = SIG_IGN;
            sigemptyset(&ign.sa_mask);
            sigaction(SIGPIPE, &ign, nullptr);
        }
    });
}

}  // namespace kest::gateway
