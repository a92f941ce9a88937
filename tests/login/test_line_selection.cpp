// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "login/LineSelection.h"

using namespace kest::login;

TEST(LineSelection, BestLineTakesTheShortestTimeAndTiesGoToTheLaterLine) {
    const struct {
        std::vector<int32_t> times;
        std::optional<size_t> best;
    } cases[] = {
        {{30, 12, 12}, 2},     // ties: the later line
        {{-1, 40}, 1},         // a dead line is skipped
        {{5, -1, 7}, 0},
        {{0, 0}, 1},           // loopback lines measure 0 ticks: the last wins
        {{-1, -1, -1}, std::nullopt},
        {{}, std::nullopt},
        {{9}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(BestLineIndex(c.times), c.best);
}

TEST(LineSelection, BackupProbesInListOrderAndStopsAtTheFirstAnswer) {
    const struct {
        std::vector<int32_t> times;     // what each line would answer
        std::optional<size_t> chosen;
        int32_t time;
        size_t probed;                  // lines contacted, from the first
    } cases[] = {
        {{-1, 3, 0}, 1, 3, 2},          // A dead, B answers: C is never probed
        {{7, -1, 0}, 0, 7, 1},
        {{-1, -1, 0}, 2, 0, 3},         // 0 ticks is an answer
        {{-1, -1, -1}, std::nullopt, kLineDead, 3},
        {{}, std::nullopt, kLineDead, 0},
    };
    for (const auto& c : cases) {
        std::vector<AddressLine> lines;
        for (size_t i = 0; i < c.times.size(); ++i) lines.push_back({"10.0.0." + std::to_string(i), "443"});
        std::vector<std::string> probed;
        const BackupChoice choice = FirstAnsweringLine(lines, [&](const AddressLine& line) {
            probed.push_back(line.ip);
            return c.times[probed.size() - 1];
        });
        EXPECT_EQ(choice.index, c.chosen);
        EXPECT_EQ(choice.time, c.time);
        ASSERT_EQ(probed.size(), c.probed);
        for (size_t i = 0; i < probed.size(); ++i) EXPECT_EQ(probed[i], lines[i].ip);
    }
}

TEST(LineSelection, ChosenLineSplitsAtTheFirstColon) {
    AddressLine l = SplitChosenLine("10.0.0.1:443");
    EXPECT_EQ(l.ip, "10.0.0.1");
    EXPECT_EQ(l.port, "443");
    l = SplitChosenLine("host:44:3");
    EXPECT_EQ(l.ip, "host");
    EXPECT_EQ(l.port, "44:3");
    l = SplitChosenLine("nocolon");
    EXPECT_EQ(l.ip, "nocolon");
    EXPECT_EQ(l.port, "");
    EXPECT_EQ(JoinLine({"gw", "0443"}), "gw:0443");
}
