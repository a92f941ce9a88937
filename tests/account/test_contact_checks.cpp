// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "account/ContactChecks.h"

using namespace kest::account;

TEST(ContactChecks, Email) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"user@example.com", true},
        {"a_b-c@d_e-f.g", true},
        {"u@host.co.uk", true},
        {"user@localhost", false},      // no label after the domain
        {"bob.smith@example.com", true},
        {"bob.smith+vpn@mail-1.example.com", true},
        {"a+b-c.d_e@x.y", true},
        {".bob@example.com", false},
        {"bob.@example.com", false},
        {"bob..smith@example.com", false},
        {"bob@exa+mple.com", false},
        {"user@example.", false},
        {"user@.example.com", false},
        {"user@example..com", false},
        {"@example.com", false},
        {"user@", false},
        {"user@@example.com", false},
        {"us er@example.com", false},
        {"user@example.com ", false},
        {"user@example.com\n", false},
        {"", false},
        {" ", false},
        {"us\xc3\xa9r@example.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(checkEmail(c.text), c.ok) << c.text;
}

TEST(ContactChecks, Phone) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"13812345678", true},  {"14712345678", true},  {"15012345678", true},
        {"15912345678", true},  {"17012345678", true},  {"18912345678", true},
        {"15412345678", false}, {"12012345678", false}, {"14612345678", false},
        {"16012345678", false}, {"19012345678", false}, {"1381234567", false},
        {"138123456789", false}, {"1381234567a", false}, {"+8613812345678", false},
        {"", false},            {" 13812345678", false}, {"13812345678\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(checkPhone(c.text), c.ok) << c.text;
}

// The hand-written matchers accept exactly what the patterns accept: compare
// both on many short random texts over an alphabet that reaches every branch.
TEST(ContactChecks, MatchersAgreeWithThePatterns) {
    const std::regex email("^[a-zA-Z0-9_+-]+(\\.[a-zA-Z0-9_+-]+)*@[a-zA-Z0-9_-]+(\\.[a-zA-Z0-9_-]+)+$");
    const std::regex phone("^((13[0-9])|(147)|(15[0-35-9])|(18[0-9])|(17[0-9]))[0-9]{8}$");
    std::mt19937 rng(12345);
    const std::string emailAlphabet = "a_-.@Z9+ ";
    const std::string phoneAlphabet = "1345789x";
    for (int i = 0; i < 200000; ++i) {
        std::string e;
        for (size_t n = rng() % 9; n > 0; --n) e.push_back(emailAlphabet[rng() % emailAlphabet.size()]);
        ASSERT_EQ(checkEmail(e), std::regex_match(e, email)) << "[" << e << "]";
        std::string p;
        size_t len = 9 + rng() % 4;
        for (size_t n = 0; n < len; ++n) p.push_back(phoneAlphabet[rng() % phoneAlphabet.size()]);
        if (rng() % 2) p[0] = '1';
        ASSERT_EQ(checkPhone(p), std::regex_match(p, phone)) << "[" << p << "]";
    }
}

TEST(ContactChecks, LongPastedTextsAreRefusedWithoutTrouble) {
    std::string longLocal(1 << 20, 'a');
    EXPECT_TRUE(checkEmail(longLocal + "@x.y"));
    EXPECT_FALSE(checkEmail(longLocal));
    EXPECT_FALSE(checkPhone(std::string(1 << 20, '1')));
}

TEST(ContactChecks, PasswordChangeRule) {
    const struct {
        const char *oldPwd, *newPwd, *confirm;
        bool ok;
    } cases[] = {
        {"old", "new", "new", true},
        {"old", "new", "nwe", false},
        {"old", " ", " ", false},    // a single space
        {"old", "  ", "  ", true},   // two spaces are a password
        {"same", "same", "same", false},
        {"old", "", "", true},       // empty new password: sent, the gateway decides
        {"", "", "", false},         // equal to the old one
        {"old", "new", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PasswordChangeAllowed(c.oldPwd, c.newPwd, c.confirm), c.ok)
            << c.oldPwd << "/" << c.newPwd << "/" << c.confirm;
}
