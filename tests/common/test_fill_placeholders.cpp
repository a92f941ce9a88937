// SPDX-License-Identifier: Apache-2.0
// The "%@" places of the localization tables, filled the same way by every
// front end.
#include <gtest/gtest.h>

#include "common/FillPlaceholders.h"

using kest::common::FillPlaceholders;

TEST(FillPlaceholders, FillsInOrder) {
    EXPECT_EQ(FillPlaceholders("Saved to %@.", {"/tmp/a"}), "Saved to /tmp/a.");
    EXPECT_EQ(FillPlaceholders("%@ is held by %@", {"/tmp/x", "bob"}), "/tmp/x is held by bob");
    // A value is text, never a place of its own.
    EXPECT_EQ(FillPlaceholders("%@ and %@", {"%@", "b"}), "%@ and b");
    EXPECT_EQ(FillPlaceholders("%@ then %@", {"a"}), "a then %@");
    EXPECT_EQ(FillPlaceholders("only %@", {"a", "b"}), "only a");
    EXPECT_EQ(FillPlaceholders("plain", {"a"}), "plain");
    EXPECT_EQ(FillPlaceholders("[%@]", {""}), "[]");
    EXPECT_EQ(FillPlaceholders("100%s %@", {"a"}), "100%s a");
}
