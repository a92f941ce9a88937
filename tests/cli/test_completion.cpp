// SPDX-License-Identifier: Apache-2.0
// The shell completions of kestvpn offer profile names as plain data: a name
// that looks like shell code is never run, a name with blanks completes as
// one word. Both shells' functions run against a stand-in kestvpn that lists
// hostile names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "../support/ChildProcess.h"  // the test one, not the client's own

namespace {

using namespace std::chrono_literals;
using testsupport::Process;
using testsupport::ReadFile;
using testsupport::Result;
using testsupport::WriteFile;

const std::vector<std::string> kNames = {
    "$(touch ran-dollar)", "`touch ran-backtick`", "a;touch ran-semicolon", "My Office",
    "-rf",                 "Office",               "x:y with a colon",      "back\\slash 'quoted'",
};

std::vector<std::string> SplitAtNul(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    return parts;
}

class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kest-completion-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        mkdir((dir_ + "/bin").c_str(), 0700);
        std::string names;
        for (const auto& n : kNames) names += n + "\n";
        ASSERT_TRUE(WriteFile(dir_ + "/names", names));
        // The stand-in notes its arguments and lists the names.
        const std::string stub = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + dir_ + "/calls\"\ncat \"" + dir_ + "/names\"\n";
        ASSERT_TRUE(WriteFile(dir_ + "/bin/kestvpn", stub));
        chmod((dir_ + "/bin/kestvpn").c_str(), 0700);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!HasFailure()) std::filesystem::remove_all(dir_, ignored);
    }

    Result run(const std::vector<std::string>& argv) {
        Process p;
        const char* path = getenv("PATH");
        EXPECT_TRUE(p.start(argv, "", dir_, {{"PATH", dir_ + "/bin:" + (path ? path : "/usr/bin:/bin")}}));
        Result r = p.wait(30s);
        EXPECT_FALSE(r.timedOut) << argv[0];
        return r;
    }

    void expectNothingRan() {
        for (const char* f : {"ran-dollar", "ran-backtick", "ran-semicolon"})
            EXPECT_NE(access((dir_ + "/" + f).c_str(), F_OK), 0) << "a profile name ran as a command: " << f;
    }

    std::string dir_;
};

TEST_F(Completion, BashOffersHostileNamesAsSingleQuotedWordsAndRunsNothing) {
    const std::string script = std::string(KEST_CLI_COMPLETIONS) + "/kestvpn.bash";
    // $1 the completion file, $2 the word being completed, $3 the folder to
    // run in; the replies NUL-separated.
    const std::string driver =
        "cd \"$3\" && source \"$1\"; COMP_WORDS=(kestvpn --store /some/store connect \"$2\"); COMP_CWORD=4; _kestvpn; "
        "for r in \"${COMPREPLY[@]}\"; do printf '%s\\0' \"$r\"; done";
    struct Case {
        std::string typed;
        std::set<std::string> names;
        bool insideQuote;  // replies are then the raw text after the opening quote
    } cases[] = {
        {"", {kNames.begin(), kNames.end()}, false},
        {"Of", {"Office"}, false},
        {"My\\ ", {"My Office"}, false},
        {"\\$(", {"$(touch ran-dollar)"}, false},
        {"'My O", {"My Office"}, true},
        {"Nothing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("typed: " + c.typed);
        Result r = run({"/bin/bash", "--norc", "--noprofile", "-c", driver, "bash", script, c.typed, dir_});
        ASSERT_EQ(r.status, 0) << r.err;
        std::set<std::string> offered;
        for (const auto& reply : SplitAtNul(r.out)) {
            if (c.insideQuote) {
                offered.insert(reply);
                continue;
            }
            // The reply as the shell reads it back: exactly one word, the name.
            Result read = run({"/bin/bash", "--norc", "--noprofile", "-c",
                               "cd \"$2\" && eval \"set -- $1\"; printf '%s\\0' \"$@\"", "bash", reply, dir_});
            std::vector<std::string> words = SplitAtNul(read.out);
            EXPECT_EQ(words.size(), 1u) << reply;
            if (words.size() == 1) offered.insert(words[0]);
        }
        EXPECT_EQ(offered, c.names);
    }
    EXPECT_NE(ReadFile(dir_ + "/calls").find("--store /some/store profiles list"), std::string::npos)
        << ReadFile(dir_ + "/calls");
    expectNothingRan();
}

TEST_F(Completion, ZshHandsEveryNameToCompaddAsOneLiteralMatch) {
    std::string zsh;
    for (const char* path : {"/usr/bin/zsh", "/bin/zsh"})
        if (zsh.empty() && access(path, X_OK) == 0) zsh = path;
    if (zsh.empty()) GTEST_SKIP() << "zsh is not installed (scripts/install-deps installs it)";
    const std::string script = std::string(KEST_CLI_COMPLETIONS) + "/_kestvpn";
    // The completion system's builtins stand in as recorders; compadd prints
    // its arguments NUL-separated.
    const std::string driver =
        "compadd() { local a; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; }; "
        "_arguments() { :; }; _values() { :; }; _files() { :; }; _directories() { :; }; "
        "cd \"$2\" && source \"$1\"; typeset -A opt_args; opt_args=(--store /some/store); _kestvpn_profiles";
    Result r = run({zsh, "-f", "-c", driver, "zsh", script, dir_});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> args = SplitAtNul(r.out);
    auto end = std::find(args.begin(), args.end(), "--");
    ASSERT_NE(end, args.end()) << "the names must follow --, so a name like -rf is no option";
    EXPECT_EQ(std::vector<std::string>(end + 1, args.end()), kNames);
    EXPECT_NE(ReadFile(dir_ + "/calls").find("--store /some/store profiles list"), std::string::npos)
        << ReadFile(dir_ + "/calls");
    expectNothingRan();
}

}  // namespace
