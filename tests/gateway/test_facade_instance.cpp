// SPDX-License-Identifier: Apache-2.0
// The facade's one instance is created once, also when several threads ask
// for it at the same moment.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "gateway/KestVPNLib.h"
#include "platform/Log.h"

namespace {

TEST(KestVPNLibInstance, ConcurrentFirstUseCreatesOneInstance) {
    static std::atomic<int> inits{0};
    kest::platform::SetLogSink([](const std::string& line) {
        if (line.find("init called") != std::string::npos) ++inits;
    });
    constexpr int kThreads = 16;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<KestVPNLib*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go.load()) std::this_thread::yield();
            seen[i] = &KestVPNLib::sharedInstace();
        });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    go = true;
    for (auto& t : threads) t.join();
    kest::platform::SetLogSink(nullptr);

    for (KestVPNLib* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(inits.load(), 1);
    // A fresh instance knows no session and no proxy.
    EXPECT_EQ(seen[0]->getSid(), "");
    EXPECT_EQ(seen[0]->GetServerVersion(), 0);
    EXPECT_EQ(seen[0]->GetProxyInfo()->nProxyType, 0);
    EXPECT_FALSE(seen[0]->IsVPNSvrNeedGid());
}

}  // namespace
