// SPDX-License-Identifier: Apache-2.0
// Dispatch queues: the main queue (the Qt event loop of the main thread), a
// background pool, a high-priority queue that runs work synchronously while
// the caller waits, and the gateway queue: one worker that runs every gateway
// operation (and the exchange record's status read) in turn, so the main
// thread never waits on the network or the record's lock and two operations
// never overlap. The queues behind these functions can be replaced
// (ManualQueues in tests).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <vector>

#include "platform/SerialQueue.h"

namespace kest::platform::dispatch {

using Work = std::function<void()>;

class Queues {
public:
    virtual ~Queues();
    virtual void mainAsync(Work work) = 0;
    virtual void mainAfter(std::chrono::milliseconds delay, Work work) = 0;
    virtual void backgroundAsync(Work work) = 0;
    virtual void highPrioritySync(Work work) = 0;
    virtual void gatewayAsync(Work work) = 0;
    virtual void gatewaySync(Work work) = 0;
};

// Queue work on the main thread's event loop (needs a QCoreApplication).
void mainAsync(Work work);
// Run work on the main thread after delay.
void mainAfter(std::chrono::milliseconds delay, Work work);
// Run work on a background thread.
void backgroundAsync(Work work);
// Run work on the high-priority queue and wait until it finished.
void highPrioritySync(Work work);
// Queue a gateway operation: it runs after the ones queued before it, on the
// gateway queue's one worker; it reports back with mainAsync.
void gatewayAsync(Work work);
// Run work on the gateway queue and wait for it, for a caller that is not the
// main thread (a dialog's image reload); on the gateway queue it runs at once.
void gatewaySync(Work work);
// True on the thread that runs the main queue.
bool isMainThread();

// Installs other queues (nullptr: back to the Qt queues). Not owned.
void SetQueues(Queues* queues);
Queues& CurrentQueues();

// The application's queues on Qt: QCoreApplication's event loop, a thread
// pool, and a high-priority thread pool.
Queues& QtQueues();

// Deterministic queues for tests: main work waits in a list until the test
// runs it; timers fire when the test advances the clock; background work runs
// on real threads and gateway work on one serial worker (both inline when
// constructed with inlineBackground), and high-priority work runs inline on
// the caller's thread.
class ManualQueues : public Queues {
public:
    explicit ManualQueues(bool inlineBackground = false);
    ~ManualQueues() override;

    void mainAsync(Work work) override;
    void mainAfter(std::chrono::milliseconds delay, Work work) override;
    void backgroundAsync(Work work) override;
    void highPrioritySync(Work work) override;
    void gatewayAsync(Work work) override;
    void gatewaySync(Work work) override;

    // Runs queued main work (including work queued while running) until the
    // queue is empty; answers how many items ran.
    size_t runMain();
    // Moves the clock on, queueing the timers that fall due, then runMain().
    size_t advance(std::chrono::milliseconds by);
    // Waits until every background and gateway item started so far has finished.
    void waitBackground();
    size_t pendingMain() const;

private:
    struct Timer {
        std::chrono::milliseconds due;
        uint64_t seq;
        Work work;
    };
    bool inlineBackground_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<Work> main_;
    std::vector<Timer> timers_;
    std::chrono::milliseconds now_{0};
    uint64_t seq_ = 0;
    size_t running_ = 0;
    std::vector<std::thread> threads_;
    std::unique_ptr<SerialQueue> gateway_;  // null with inlineBackground
};

}  // namespace kest::platform::dispatch
