// SPDX-License-Identifier: Apache-2.0
// Connect with time-out: one readiness wait bounded by g_iConnectOverTime.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "gateway/ResultCodes.h"
#include "gateway/Transport.h"

std::atomic<int32_t> g_iConnectOverTime{5};

void SetConnectOverTime(int32_t seconds) { g_iConnectOverTime = seconds; }

namespace {

std::atomic<int32_t> g_iIoOverTime{30};

// How a connect ended. connect_nonb closes the socket only after WaitFailed,
// the case its callers expect it closed; ConnectWithTimeout never closes it.
enum class ConnectOutcome {
    Connected,
    FailedAtOnce,   // refused before any wait: the socket stays with the caller
    WaitFailed,     // time-out or a pending socket error after the wait
    WaitBroken,     // the wait or the error query itself failed
};

ConnectOutcome ConnectNonb(int sockfd, const struct sockaddr* saptr, socklen_t salen) {
    int flags = fcntl(sockfd, F_GETFL, 0);
    if (flags < 0 || fcntl(sockfd, F_SETFL, flags | O_NONBLOCK) < 0) return ConnectOutcome::FailedAtOnce;

    if (connect(sockfd, saptr, salen) == 0) {
        fcntl(sockfd, F_SETFL, flags);
        return ConnectOutcome::Connected;
    }
    if (errno != EINPROGRESS) {
        int saved = errno;
        fcntl(sockfd, F_SETFL, flags);
        errno = saved;
        return ConnectOutcome::FailedAtOnce;
    }

    const int32_t limit = g_iConnectOverTime.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(limit, 0));
    int n;
    for (;;) {
        int waitMs = -1;  // 0 seconds: no limit
        if (limit > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()).count();
            waitMs = static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
        }
        pollfd p{sockfd, POLLIN | POLLOUT, 0};
        n = poll(&p, 1, waitMs);
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (n == 0) {
        errno = ETIMEDOUT;
        return ConnectOutcome::WaitFailed;
    }
    if (n < 0) return ConnectOutcome::WaitBroken;

    int error = 0;
    socklen_t len = sizeof(error);
    if (getsockopt(sockfd, SOL_SOCKET, SO_ERROR, &error, &len) < 0) return ConnectOutcome::WaitBroken;
    fcntl(sockfd, F_SETFL, flags);
    if (error == 0) return ConnectOutcome::Connected;
    errno = error;
    return ConnectOutcome::WaitFailed;
}

}  // namespace

void SetIoOverTime(int32_t seconds) { g_iIoOverTime = seconds < 1 ? 1 : seconds; }

int32_t GetIoOverTime() { return g_iIoOverTime.load(); }

int32_t connect_nonb(int sockfd, const struct sockaddr* saptr, socklen_t salen) {
    switch (ConnectNonb(sockfd, saptr, salen)) {
        case ConnectOutcome::Connected:
            return 0;
        case ConnectOutcome::WaitFailed: {
            const int reason = errno;  // the time-out or the socket's error, not close()'s
            close(sockfd);
            errno = reason;
            return kKestFailed;
        }
        case ConnectOutcome::FailedAtOnce:
        case ConnectOutcome::WaitBroken:
            break;
    }
    return kKestFailed;
}

int32_t ConnectWithTimeout(int sockfd, const struct sockaddr* saptr, socklen_t salen) {
    return ConnectNonb(sockfd, saptr, salen) == ConnectOutcome::Connected ? kKestOk : kKestFailed;
}
