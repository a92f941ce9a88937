// SPDX-License-Identifier: Apache-2.0
#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <future>

namespace kest::platform::dispatch {
namespace {
// Set on the high-priority threads: a nested synchronous call runs inline
// instead of waiting for a thread the caller itself occupies.
thread_local bool tl_onHighPriority = false;

// Receives the wake-up events on the main thread and runs the work queued
// for it. The work itself travels through a mutex-guarded queue of ours, not
// inside a Qt functor object: whichever thread drops the last reference to
// such an object destroys the captures, so a closure run on the main thread
// could be freed on the posting thread.
class MainDrain : public QObject {
public:
    static constexpr QEvent::Type kWake = QEvent::User;

    void push(Work work) {
        // Allocated before the lock: the main thread frees it after taking the
        // same lock, so the hand-over is ordered for every checker.
        auto* wake = new QEvent(kWake);
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(work));
        }
        QCoreApplication::postEvent(this, wake);
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() != kWake) return QObject::event(e);
        std::deque<Work> ready;
        {
            std::lock_guard lock(mutex_);
            ready.swap(pending_);
        }
        // Work queued while these run gets a wake-up of its own.
        for (auto& work : ready) work();
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<Work> pending_;
};

class QtQueuesImpl : public Queues {
public:
    QtQueuesImpl() {
        // The high-priority queue serves the short synchronous work (the
        // logout on disconnect) and never waits behind background probes.
        high_.setMaxThreadCount(4);
        high_.setThreadPriority(QThread::HighPriority);
    }

    void mainAsync(Work work) override {
        if (MainDrain* drain = mainDrain()) drain->push(std::move(work));
        // else: no main loop to run it
    }

    void mainAfter(std::chrono::milliseconds delay, Work work) override {
        // Start the timer on the main thread, whichever thread asked.
        mainAsync([delay, work = std::move(work)]() mutable {
            if (QCoreApplication* app = QCoreApplication::instance())
                QTimer::singleShot(delay, app, std::move(work));
        });
    }

    void backgroundAsync(Work work) override { background_.start(std::move(work)); }
    void gatewayAsync(Work work) override { gateway_.async(std::move(work)); }
    void gatewaySync(Work work) override { gateway_.sync(std::move(work)); }

    void highPrioritySync(Work work) override {
        if (tl_onHighPriority) {
            work();
            return;
        }
        std::promise<void> done;
        auto finished = done.get_future();
        high_.start([&] {
            tl_onHighPriority = true;
            work();
            tl_onHighPriority = false;
            done.set_value();
        });
        finished.wait();
    }

private:
    // Made on first use and moved to the application's thread; never deleted,
    // like the queues themselves.
    MainDrain* mainDrain() {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return nullptr;
        std::lock_guard lock(drainMutex_);
        if (!drain_) {
            drain_ = new MainDrain;
            drain_->moveToThread(app->thread());
        }
        return drain_;
    }

    std::mutex drainMutex_;
    MainDrain* drain_ = nullptr;
    QThreadPool background_;
    QThreadPool high_;
    SerialQueue gateway_;
};

std::atomic<Queues*> g_queues{nullptr};


}  // namespace

Queues::~Queues() = default;

Queues& QtQueues() {
    // Never destroyed: ending the process must not wait for background work
    // (a line probe without time-out can run for minutes), as with the
    // platform's global queues.
    static QtQueuesImpl* queues = new QtQueuesImpl;
    return *queues;
}

Queues& CurrentQueues() {
    Queues* q = g_queues.load();
    return q ? *q : QtQueues();
}

void SetQueues(Queues* queues) { g_queues.store(queues); }

void mainAsync(Work work) { CurrentQueues().mainAsync(std::move(work)); }
void mainAfter(std::chrono::milliseconds delay, Work work) { CurrentQueues().mainAfter(delay, std::move(work)); }
void backgroundAsync(Work work) { CurrentQueues().backgroundAsync(std::move(work)); }
void highPrioritySync(Work work) { CurrentQueues().highPrioritySync(std::move(work)); }
void gatewayAsync(Work work) { CurrentQueues().gatewayAsync(std::move(work)); }
void gatewaySync(Work work) { CurrentQueues().gatewaySync(std::move(work)); }

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// --- ManualQueues ---------------------------------------------------------

ManualQueues::ManualQueues(bool inlineBackground)
    : inlineBackground_(inlineBackground), gateway_(inlineBackground ? nullptr : std::make_unique<SerialQueue>()) {}

ManualQueues::~ManualQueues() {
    waitBackground();
    gateway_.reset();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

void ManualQueues::mainAsync(Work work) {
    std::lock_guard lock(mutex_);
    main_.push_back(std::move(work));
}

void ManualQueues::mainAfter(std::chrono::milliseconds delay, Work work) {
    std::lock_guard lock(mutex_);
    timers_.push_back(Timer{now_ + delay, seq_++, std::move(work)});
}

void ManualQueues::backgroundAsync(Work work) {
    if (inlineBackground_) {
        work();
        return;
    }
    std::lock_guard lock(mutex_);
    ++running_;
    threads_.emplace_back([this, work = std::move(work)] {
        work();
        std::lock_guard done(mutex_);
        --running_;
        idle_.notify_all();
    });
}

void ManualQueues::highPrioritySync(Work work) { work(); }

void ManualQueues::gatewayAsync(Work work) {
    if (gateway_)
        gateway_->async(std::move(work));
    else
        work();
}

void ManualQueues::gatewaySync(Work work) {
    if (gateway_)
        gateway_->sync(std::move(work));
    else
        work();
}

size_t ManualQueues::runMain() {
    size_t ran = 0;
    for (;;) {
        Work work;
        {
            std::lock_guard lock(mutex_);
            if (main_.empty()) return ran;
            work = std::move(main_.front());
            main_.pop_front();
        }
        work();
        ++ran;
    }
}

size_t ManualQueues::advance(std::chrono::milliseconds by) {
    size_t ran = runMain();
    std::chrono::milliseconds target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + by;
    }
    // Timers fire in due order; work they queue (and timers due before the
    // target that they start) run before later timers.
    for (;;) {
        Work work;
        {
            std::lock_guard lock(mutex_);
            auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
                return a.due != b.due ? a.due < b.due : a.seq < b.seq;
            });
            if (it == timers_.end() || it->due > target) {
                now_ = target;
                break;
            }
            now_ = std::max(now_, it->due);
            work = std::move(it->work);
            timers_.erase(it);
        }
        work();
        ++ran;
        ran += runMain();
    }
    return ran + runMain();
}

void ManualQueues::waitBackground() {
    // Gateway work may start background work and the other way round: done
    // when both are quiet at once.
    for (;;) {
        if (gateway_) gateway_->waitIdle();
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
        if (!gateway_ || gateway_->idle()) return;
    }
}

size_t ManualQueues::pendingMain() const {
    std::lock_guard lock(mutex_);
    return main_.size();
}

}  // namespace kest::platform::dispatch
