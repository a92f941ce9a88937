#include <gtest/gtest.h>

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

TEST(LineSelection, BackupTakesTheFirstAnsweringLineOfTheList) {
    const struct {
        std::vector<int32_t> times;
        std::optional<size_t> chosen;
    } cases[] = {
        {{-1, 3, 0}, 1},       // a faster later line does not matter
        {{7, -1, 0}, 0},
        {{-1, -1, -1}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FirstAnsweringIndex(c.times), c.chosen);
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
