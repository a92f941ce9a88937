// SPDX-License-Identifier: Apache-2.0
// A serial queue: one worker thread runs the work in the order it was queued,
// one item at a time. The gateway operations share one session, so they all
// go through one such queue (dispatch::gatewayAsync): a second operation
// waits its turn instead of overlapping the first.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kest::platform::dispatch {

class SerialQueue {
public:
    using Work = std::function<void()>;

    SerialQueue();
    // Runs what is queued to the end, then ends the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Work work);
    // Runs work on the worker and waits for it; on the worker itself (work
    // queueing more work) it runs at once instead of waiting for itself.
    void sync(Work work);
    bool onWorker() const { return std::this_thread::get_id() == workerId_; }
    // Waits until nothing is queued or running.
    void waitIdle();
    // Nothing queued or running now.
    bool idle();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Work> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread::id workerId_;
    std::thread worker_;  // last: starts once the members above exist
};

}  // namespace kest::platform::dispatch
