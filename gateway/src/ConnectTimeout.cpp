// Connect with time-out: one readiness wait bounded by g_iConnectOverTime.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "gateway/Transport.h"

std::atomic<int32_t> g_iConnectOverTime{5};

void SetConnectOverTime(int32_t seconds) { g_iConnectOverTime = seconds; }

namespace {

std::atomic<int32_t> g_iIoOverTime{30};

// closeAfterWait: close the socket when the wait times out or the connect
// fails after it (what connect_nonb promises its callers).
int32_t ConnectNonb(int sockfd, const struct sockaddr* saptr, socklen_t salen, bool closeAfterWait) {
    int flags = fcntl(sockfd, F_GETFL, 0);
    if (flags < 0 || fcntl(sockfd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;

    if (connect(sockfd, saptr, salen) == 0) {
        fcntl(sockfd, F_SETFL, flags);
        return 0;
    }
    if (errno != EINPROGRESS) {
        int saved = errno;
        fcntl(sockfd, F_SETFL, flags);
        errno = saved;
        return -1;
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
        if (closeAfterWait) close(sockfd);
        errno = ETIMEDOUT;
        return -1;
    }
    if (n < 0) return -1;

    int error = 0;
    socklen_t len = sizeof(error);
    if (getsockopt(sockfd, SOL_SOCKET, SO_ERROR, &error, &len) < 0) return -1;
    fcntl(sockfd, F_SETFL, flags);
    if (error == 0) return 0;
    if (closeAfterWait) close(sockfd);
    errno = error;
    return -1;
}

}  // namespace

void SetIoOverTime(int32_t seconds) { g_iIoOverTime = seconds < 1 ? 1 : seconds; }

int32_t GetIoOverTime() { return g_iIoOverTime.load(); }

int32_t connect_nonb(int sockfd, const struct sockaddr* saptr, socklen_t salen) {
    return ConnectNonb(sockfd, saptr, salen, true);
}

int32_t ConnectWithTimeout(int sockfd, const struct sockaddr* saptr, socklen_t salen) {
    return ConnectNonb(sockfd, saptr, salen, false);
}
