// SPDX-License-Identifier: Apache-2.0
// A hang detector for the main thread: a timer that should tick every 10 ms
// while the test's event loop runs, keeping the largest gap between two
// ticks. A main thread that waits on the network or a lock shows as a gap as
// long as the wait. (Header only: the tests that use it link Qt already.)
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>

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

// Runs the event loop until condition holds or boundMs of wall-clock time
// have passed (QTRY counts loop rounds, which a blocked main thread stretches
// without end); answers whether the condition held.
inline bool RunEventsUntil(const std::function<bool()>& condition, qint64 boundMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > boundMs) return false;
        QEventLoop round;
        QTimer::singleShot(5, &round, &QEventLoop::quit);
        round.exec();
    }
    return true;
}

// The largest gap a responsive main thread may show.
inline constexpr qint64 kLargestMainThreadGapMs = 100;

}  // namespace testsupport
