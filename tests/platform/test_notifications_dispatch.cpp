// SPDX-License-Identifier: Apache-2.0
// Notifications (synchronous delivery, changes during delivery, threads) and
// the dispatch queues (Qt event loop and thread pools; the manual test queues).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <future>
#include <numeric>
#include <set>
#include <thread>

#include "TestSupport.h"
#include "platform/AppNotifications.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

using kest::platform::NotificationCenter;
namespace dispatch = kest::platform::dispatch;

TEST(NotificationCenter, DeliversToObserversOfTheNameInOrderOnThePostingThread) {
    NotificationCenter center;
    std::vector<std::string> calls;
    center.addObserver("show_status_window", [&](const std::any& o) {
        calls.push_back("first:" + std::any_cast<std::string>(o));
    });
    center.addObserver("show_login_window", [&](const std::any&) { calls.push_back("login"); });
    center.addObserver("show_status_window", [&](const std::any& o) {
        calls.push_back("second:" + std::any_cast<std::string>(o));
    });
    center.post("show_status_window", std::string("10.1.1.1port443"));
    EXPECT_EQ(calls, (std::vector<std::string>{"first:10.1.1.1port443", "second:10.1.1.1port443"}));

    calls.clear();
    center.post("ChangePsd");  // nobody listens: nothing happens
    center.post("show_login_window");
    EXPECT_EQ(calls, std::vector<std::string>{"login"});

    std::thread::id seen;
    center.addObserver("varnel", [&](const std::any&) { seen = std::this_thread::get_id(); });
    std::thread poster([&] { center.post("varnel", std::string("Office")); });
    std::thread::id posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(seen, posterId);
}

// A typed notification reaches its observers with its object, under the name
// untyped observers know; a post with an object of another type is not
// handed to a typed observer as if it were one.
TEST(NotificationCenter, TypedNotificationsCarryTheirObjectType) {
    using namespace kest::platform;
    auto& center = NotificationCenter::shared();
    std::vector<std::string> saved;
    int changed = 0;
    std::vector<std::string> untyped;
    const NotificationCenter::Token a = Observe(kProfileSaved, [&](const std::string& name) { saved.push_back(name); });
    const NotificationCenter::Token b = Observe(kProfilesChanged, [&] { ++changed; });
    const NotificationCenter::Token c = center.addObserver("varnel", [&](const std::any& o) {
        const auto* name = std::any_cast<std::string>(&o);
        untyped.push_back(name ? *name : "?");
    });
    Post(kProfileSaved, std::string("Office"));
    center.post("varnel", 42);  // not a profile name
    Post(kProfilesChanged);
    center.post("123");
    center.removeObserver(a);
    center.removeObserver(b);
    center.removeObserver(c);
    EXPECT_EQ(saved, std::vector<std::string>{"Office"});
    EXPECT_EQ(untyped, (std::vector<std::string>{"Office", "?"}));
    EXPECT_EQ(changed, 2);
}

TEST(NotificationCenter, ObserversMayChangeObserversDuringDelivery) {
    NotificationCenter center;
    std::vector<std::string> calls;
    NotificationCenter::Token self = 0, victim = 0;
    self = center.addObserver("n", [&](const std::any&) {
        calls.push_back("self");
        center.removeObserver(self);    // observes once
        center.removeObserver(victim);  // later observer of this post is skipped
        center.addObserver("n", [&](const std::any&) { calls.push_back("added"); });
    });
    victim = center.addObserver("n", [&](const std::any&) { calls.push_back("victim"); });
    center.post("n");
    EXPECT_EQ(calls, std::vector<std::string>{"self"});  // the one added joins from the next post on
    calls.clear();
    center.post("n");
    EXPECT_EQ(calls, std::vector<std::string>{"added"});
    EXPECT_EQ(center.observerCount("n"), 1u);
    center.removeObserver(12345);  // unknown: ignored
    center.removeAllObservers();
    EXPECT_EQ(center.observerCount("n"), 0u);
}

TEST(NotificationCenter, PostsFromManyThreadsWhileObserversComeAndGo) {
    NotificationCenter center;
    std::atomic<int> delivered{0};
    center.addObserver("tick", [&](const std::any&) { ++delivered; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) center.post("tick");
        });
    for (int i = 0; i < 500; ++i) center.removeObserver(center.addObserver("tick", [](const std::any&) {}));
    for (auto& t : threads) t.join();
    EXPECT_EQ(delivered, 2000);
}

TEST(ManualQueues, RunMainWorkTimersAndBackgroundWorkWhenTold) {
    dispatch::ManualQueues queues;
    dispatch::SetQueues(&queues);
    std::vector<std::string> order;
    dispatch::mainAfter(std::chrono::milliseconds(200), [&] { order.push_back("t200"); });
    dispatch::mainAfter(std::chrono::milliseconds(100), [&] {
        order.push_back("t100");
        dispatch::mainAsync([&] { order.push_back("after t100"); });
        dispatch::mainAfter(std::chrono::milliseconds(50), [&] { order.push_back("t150"); });
    });
    dispatch::mainAsync([&] {
        order.push_back("a");
        dispatch::mainAsync([&] { order.push_back("b"); });
    });
    EXPECT_TRUE(order.empty());  // nothing runs until the test says so
    EXPECT_EQ(queues.pendingMain(), 1u);
    EXPECT_EQ(queues.runMain(), 2u);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    queues.advance(std::chrono::milliseconds(99));
    EXPECT_EQ(order.size(), 2u);
    queues.advance(std::chrono::milliseconds(101));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "t100", "after t100", "t150", "t200"}));

    // Background work runs on another thread; its continuation waits for the main queue.
    std::thread::id worker;
    dispatch::backgroundAsync([&] {
        worker = std::this_thread::get_id();
        dispatch::mainAsync([&] { order.push_back("continued"); });
    });
    queues.waitBackground();
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(order.back(), "t200");
    queues.runMain();
    EXPECT_EQ(order.back(), "continued");

    bool ran = false;
    dispatch::highPrioritySync([&] { ran = true; });
    EXPECT_TRUE(ran);
    dispatch::SetQueues(nullptr);
}

TEST(QtQueues, BackgroundWorkContinuesOnTheMainThread) {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    dispatch::SetQueues(nullptr);
    QThread* mainThread = QCoreApplication::instance()->thread();
    EXPECT_TRUE(dispatch::isMainThread());

    QEventLoop loop;
    QTimer::singleShot(10000, &loop, [&] { loop.exit(1); });  // a hang fails instead of blocking
    std::atomic<bool> backgroundOnMain{true}, backgroundSaysMain{true};
    std::vector<std::string> order;
    bool continuationOnMain = false;
    dispatch::mainAfter(std::chrono::milliseconds(20), [&] { order.push_back("after"); });
    dispatch::mainAsync([&] { order.push_back("async"); });
    dispatch::backgroundAsync([&] {
        backgroundOnMain = QThread::currentThread() == mainThread;
        backgroundSaysMain = dispatch::isMainThread();
        dispatch::mainAsync([&] {
            continuationOnMain = QThread::currentThread() == mainThread;
            // Wait for the timer too before leaving.
            dispatch::mainAfter(std::chrono::milliseconds(40), [&] { loop.exit(0); });
        });
    });
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_FALSE(backgroundOnMain);
    EXPECT_FALSE(backgroundSaysMain);
    EXPECT_TRUE(continuationOnMain);
    EXPECT_EQ(order, (std::vector<std::string>{"async", "after"}));
}

TEST(QtQueues, HighPriorityWorkRunsElsewhereWhileTheCallerWaits) {
    dispatch::SetQueues(nullptr);
    std::thread::id ranOn;
    bool finished = false;
    dispatch::highPrioritySync([&] {
        ranOn = std::this_thread::get_id();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    EXPECT_TRUE(finished);  // the call returned only after the work
    EXPECT_NE(ranOn, std::this_thread::get_id());

    // Also from a background thread, and nested calls do not deadlock.
    std::atomic<int> inner{0};
    std::thread t([&] {
        dispatch::highPrioritySync([&] {
            dispatch::highPrioritySync([&] { dispatch::highPrioritySync([&] { ++inner; }); });
        });
    });
    t.join();
    EXPECT_EQ(inner, 1);
}

// Child of the next test: leaves background work running and ends.
int RunDispatchExitChild() {
    dispatch::backgroundAsync([] { std::this_thread::sleep_for(std::chrono::hours(1)); });
    dispatch::highPrioritySync([] {});
    return 7;
}

TEST(QtQueues, EndingTheProcessDoesNotWaitForBackgroundWork) {
    // Run under timeout(1): a child that waited for its hour-long work would be killed (status 124).
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    auto child = testsupport::Run({"/usr/bin/timeout", "60", self, "--dispatch-exit-child"},
                                  {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(child.status, 7);
}

// The gateway queue: one worker, first queued first run, and an operation
// queued while another runs waits for it to end instead of overlapping it.
TEST(QtQueues, GatewayWorkRunsInTurnOnOneWorker) {
    dispatch::SetQueues(nullptr);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> firstDone{false};
    std::atomic<bool> secondSawFirstDone{false};
    std::vector<int> order;  // written by the worker only
    std::set<std::thread::id> workers;
    dispatch::gatewayAsync([&] {
        workers.insert(std::this_thread::get_id());
        released.wait();  // a slow exchange
        order.push_back(0);
        firstDone = true;
    });
    dispatch::gatewayAsync([&] {
        workers.insert(std::this_thread::get_id());
        secondSawFirstDone = firstDone.load();
        order.push_back(1);
    });
    for (int i = 2; i < 40; ++i)
        dispatch::gatewayAsync([&order, &workers, i] {
            workers.insert(std::this_thread::get_id());
            order.push_back(i);
        });
    release.set_value();
    // From another thread: waits for everything queued before.
    std::thread([] { dispatch::gatewaySync([] {}); }).join();
    EXPECT_TRUE(secondSawFirstDone);
    std::vector<int> expected(40);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_NE(*workers.begin(), std::this_thread::get_id());

    // Work on the queue that waits for the queue runs at once instead of
    // waiting for itself.
    bool nested = false;
    dispatch::gatewaySync([&] { dispatch::gatewaySync([&] { nested = true; }); });
    EXPECT_TRUE(nested);
}

TEST(ManualQueues, GatewayWorkRunsInTurnAndWaitBackgroundWaitsForIt) {
    dispatch::ManualQueues queues;
    dispatch::SetQueues(&queues);
    std::vector<std::string> order;
    std::thread::id worker;
    dispatch::gatewayAsync([&] {
        worker = std::this_thread::get_id();
        // Background work started here is waited for too.
        dispatch::backgroundAsync([&] { dispatch::gatewayAsync([&] { order.push_back("third"); }); });
        order.push_back("first");
    });
    dispatch::gatewayAsync([&] { order.push_back("second"); });
    queues.waitBackground();
    ASSERT_EQ(order.size(), 3u);  // waited for the work the background queued too
    EXPECT_EQ(order[0], "first");
    EXPECT_NE(worker, std::this_thread::get_id());
    dispatch::SetQueues(nullptr);

    dispatch::ManualQueues inlineQueues(true);
    dispatch::SetQueues(&inlineQueues);
    bool ran = false;
    dispatch::gatewayAsync([&] { ran = true; });
    EXPECT_TRUE(ran);
    dispatch::SetQueues(nullptr);
}
