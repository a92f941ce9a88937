// SPDX-License-Identifier: Apache-2.0
#include "jotter/jotter.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Captured {
    std::vector<std::pair<int, std::string>> lines;
};

void Capture(int level, const char* line, void* context) {
    static_cast<Captured*>(context)->lines.emplace_back(level, line);
}

TEST(Jotter, FormatsAndHandsLinesToTheSink) {
    Captured captured;
    JotterSetSink(Capture, &captured);
    LogPrint(2, "ShmGet failed : %d ", 13);
    LogPrint(2, "%s", std::string(5000, 'x').c_str());  // longer than one line: cut, not overflowed
    JotterSetSink(nullptr, nullptr);
    LogPrint(2, "after the sink is gone");

    ASSERT_EQ(captured.lines.size(), 2u);
    EXPECT_EQ(captured.lines[0].first, 2);
    EXPECT_EQ(captured.lines[0].second, "ShmGet failed : 13 ");
    EXPECT_EQ(captured.lines[1].second.size(), 2047u);
}

TEST(PlatformLog, HandsLinesToTheSink) {
    std::vector<std::string> lines;
    kest::platform::SetLogSink([&](const std::string& line) { lines.push_back(line); });
    kest::platform::Log("InitShareMem ret : %d", -2);
    kest::platform::SetLogSink(nullptr);
    kest::platform::Log("not captured");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "InitShareMem ret : -2");
}

}  // namespace
