// SPDX-License-Identifier: Apache-2.0
// A hang detector for the main thread: a timer that should tick every 10 ms
// while the test's event loop runs, keeping the largest gap between two
// ticks. A main thread that waits on the network or a lock shows as a gap as
// long as the wait. (Header only: the tests that use it link Qt already.)
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace testsupport {

class MainThreadWatchdog {
public:
    MainThreadWatchdog() {
        timer_.setInterval(10);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        clock_.start();
        last_ = 0;
        largest_ = 0;
        ticks_ = 0;
        timer_.start();
    }
    // Stops, counting the time since the last tick as a gap too.
    void stop() {
        tick();
        timer_.stop();
    }
    qint64 largestGapMs() const { return largest_; }
    int ticks() const { return ticks_; }

private:
    void tick() {
        const qint64 now = clock_.elapsed();
        largest_ = std::max(largest_, now - last_);
        last_ = now;
        ++ticks_;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 largest_ = 0;
    int ticks_ = 0;
};

// The largest gap a responsive main thread may show.
inline constexpr qint64 kLargestMainThreadGapMs = 100;

}  // namespace testsupport
