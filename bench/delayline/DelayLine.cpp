// SPDX-License-Identifier: Apache-2.0
#include "DelayLine.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <vector>

namespace kest::bench {

namespace {

using Clock = std::chrono::steady_clock;

struct Held {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
};

// Destination of an IPv4 packet (network order), 0 for anything else.
uint32_t Ipv4Destination(const uint8_t* p, size_t len) {
    if (len < 20 || (p[0] >> 4) != 4) return 0;
    uint32_t dst;
    std::memcpy(&dst, p + 16, sizeof dst);
    return dst;
}

}  // namespace

DelayLine::DelayLine(int sideA, uint32_t addrA, int sideB, uint32_t addrB, std::chrono::milliseconds delay)
    : sideA_(sideA), sideB_(sideB), addrA_(addrA), addrB_(addrB), delay_(delay) {}

DelayLine::~DelayLine() { stop(); }

void DelayLine::start() {
    stopping_ = false;
    aToB_ = std::thread([this] { forward(sideA_, sideB_, addrB_); });
    bToA_ = std::thread([this] { forward(sideB_, sideA_, addrA_); });
}

void DelayLine::stop() {
    stopping_ = true;
    if (aToB_.joinable()) aToB_.join();
    if (bToA_.joinable()) bToA_.join();
}

void DelayLine::forward(int from, int to, uint32_t allowedDestination) {
    std::deque<Held> line;   // every packet waits the same time, so due times stay in order
    std::vector<uint8_t> buf(65536);
    while (!stopping_) {
        int waitMs = 50;   // also how soon stop() is noticed
        if (!line.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(line.front().due - Clock::now()).count();
            waitMs = static_cast<int>(left < 0 ? 0 : (left < waitMs ? left : waitMs));
        }
        pollfd p{from, POLLIN, 0};
        int n = poll(&p, 1, waitMs);
        if (n > 0 && (p.revents & POLLIN)) {
            for (;;) {
                ssize_t got = read(from, buf.data(), buf.size());
                if (got <= 0) break;
                const size_t len = static_cast<size_t>(got);
                if (Ipv4Destination(buf.data(), len) != allowedDestination) {
                    ++dropped_;
                    continue;
                }
                line.push_back({Clock::now() + delay_, std::vector<uint8_t>(buf.begin(), buf.begin() + got)});
            }
        }
        const auto now = Clock::now();
        while (!line.empty() && line.front().due <= now) {
            ssize_t put = write(to, line.front().bytes.data(), line.front().bytes.size());
            if (put < 0 && errno == EAGAIN) break;   // the far side is full: try again shortly
            line.pop_front();
        }
    }
}

}  // namespace kest::bench
