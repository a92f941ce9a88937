// SPDX-License-Identifier: Apache-2.0
// The main thread's status reader: a moment's wait per read, the last status
// while the lock is busy, "not responding" once it has been busy for long.
#include <gtest/gtest.h>

#include "login/status/StatusReader.h"

namespace {

using kest::login::LockWait;
using kest::login::StatusReader;
using kest::login::StatusSnapshot;
using namespace std::chrono_literals;

struct Step {
    std::chrono::milliseconds at;   // time of the read
    bool lockBusy;                  // the read did not get the lock
    uint32_t recordStatus;          // what the record says when it is read
    uint32_t expectedStatus;
    bool expectedNotResponding;
};

TEST(StatusReader, AnswersTheLastStatusWhileTheLockIsBusyAndSaysSoOnceItStaysBusy) {
    const Step steps[] = {
        {0ms, false, 6, 6, false},
        {1000ms, true, 0, 6, false},     // busy for a moment: the service writes
        {2500ms, true, 0, 6, false},
        {3000ms, true, 0, 6, true},      // busy for 2 s: not responding, still 6
        {9000ms, true, 0, 6, true},
        {9500ms, false, 5, 5, false},    // it answers again
        {10000ms, true, 0, 5, false},    // a new busy spell starts from zero
        {11000ms, false, 0, 0, false},   // the record's own zero is shown
        {12000ms, true, 0, 0, false},
        {14000ms, true, 0, 0, true},
    };
    std::chrono::milliseconds now{0};
    const Step* current = nullptr;
    std::vector<std::chrono::milliseconds> waits;
    StatusReader::Options options;
    options.now = [&] { return StatusReader::Clock::time_point(now); };
    options.read = [&](StatusSnapshot* snapshot, const LockWait& wait) {
        waits.push_back(wait.limit);
        *snapshot = StatusSnapshot{};
        // The plain read's contract: zeros when the lock was not taken.
        if (current->lockBusy)
            snapshot->bServiceNotResponding = true;
        else
            snapshot->nWorkStatus = current->recordStatus;
    };
    StatusReader reader(options);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        current = &step;
        now = step.at;
        StatusSnapshot answer = reader.read();
        EXPECT_EQ(step.expectedStatus, answer.nWorkStatus);
        EXPECT_EQ(step.expectedNotResponding, answer.bServiceNotResponding);
    }
    // Every read waits only a moment for the lock.
    for (auto wait : waits) EXPECT_LE(wait, 100ms);
}

}  // namespace
