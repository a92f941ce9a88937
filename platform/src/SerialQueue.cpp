// SPDX-License-Identifier: Apache-2.0
#include "platform/SerialQueue.h"

#include <future>

namespace kest::platform::dispatch {

SerialQueue::SerialQueue() {
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    worker_ = std::thread([this, &started] {
        workerId_ = std::this_thread::get_id();
        started.set_value();
        run();
    });
    // onWorker() reads the id without a lock: it is set before anyone queues.
    ready.wait();
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void SerialQueue::async(Work work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::sync(Work work) {
    if (onWorker()) {
        work();
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    async([&] {
        work();
        done.set_value();
    });
    finished.wait();
}

void SerialQueue::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

bool SerialQueue::idle() {
    std::lock_guard lock(mutex_);
    return queue_.empty() && !busy_;
}

void SerialQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything queued has run
        Work work = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        work();
        // The work's captures go before the next item starts (and before
        // waitIdle returns): nothing of one operation outlives its turn.
        work = nullptr;
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

}  // namespace kest::platform::dispatch
