// SPDX-License-Identifier: Apache-2.0
// The terminal reader: over a pipe scripts answer each question with one
// line; on a terminal a secret's echo is off before its question shows, and
// an answer typed early is the answer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "Terminal.h"
#include "TerminalText.h"

namespace {

using namespace std::chrono_literals;

TEST(Terminal, PipedAnswersComeOneLineEachInOrder) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int savedStdin = dup(STDIN_FILENO);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);
    const char script[] = "first\r\n\nthird without end";
    ASSERT_EQ(write(fds[1], script, sizeof script - 1), static_cast<ssize_t>(sizeof script - 1));
    close(fds[1]);

    kest::cli::Terminal term;
    EXPECT_FALSE(term.interactive());
    EXPECT_EQ(term.readStdinLine(), "first");          // CR of a CRLF line is dropped
    EXPECT_EQ(term.ask("Password:", true), "");          // an empty line is an answer
    EXPECT_EQ(term.ask("Code:", false), "third without end");
    EXPECT_EQ(term.ask("More:", false), std::nullopt);   // end of input

    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
}

bool EchoOn(int fd) {
    termios t;
    return tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

template <typename Condition>
bool PollFor(Condition condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string ReadAvailable(int fd) {
    std::string got;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Standard input on a pseudo-terminal, standard error on a pipe that is full,
// so the question stays "being shown" until the test empties the pipe: what
// the terminal looks like at that moment is what a user (or expect) meets
// when the question appears.
TEST(Terminal, SecretQuestionHasEchoOffWhenItShowsAndKeepsAnAnswerTypedEarly) {
    struct Case {
        const char* what;
        bool typedBeforeTheQuestion;
    } cases[] = {{"typed ahead", true}, {"typed the moment the question shows", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        int errPipe[2];
        ASSERT_EQ(pipe(errPipe), 0);
        // Fill the pipe: the question's write blocks until the test reads.
        fcntl(errPipe[1], F_SETFL, O_NONBLOCK);
        std::string filler(4096, 'f');
        size_t filled = 0;
        for (ssize_t n; (n = write(errPipe[1], filler.data(), filler.size())) > 0;) filled += static_cast<size_t>(n);
        fcntl(errPipe[1], F_SETFL, 0);
        const int savedIn = dup(STDIN_FILENO), savedErr = dup(STDERR_FILENO);
        dup2(slave, STDIN_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        ASSERT_TRUE(EchoOn(slave));

        const std::string answer = "s3cret-answer";
        const std::string typed = answer + "\r";
        auto type = [&] { return write(master, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size()); };
        if (c.typedBeforeTheQuestion) {
            ASSERT_TRUE(type());
        }
        ReadAvailable(master);  // the echo of what was typed before any question
        kest::cli::Terminal term;
        auto asked = std::async(std::launch::async, [&] { return term.ask("Password:", true); });

        const bool echoOffWhileShown = PollFor([&] { return !EchoOn(slave); }, 10s);
        EXPECT_TRUE(echoOffWhileShown) << "echo was still on while the question was being shown";
        if (!c.typedBeforeTheQuestion) {
            ASSERT_TRUE(type());
        }
        // Now the question appears.
        std::string shown;
        while (shown.size() < filled + strlen("Password: ")) {
            char buf[4096];
            ssize_t n = read(errPipe[0], buf, sizeof buf);
            if (n <= 0) break;
            shown.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(shown.substr(filled), "Password: ");
        if (asked.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the answer was thrown away: the question still waits";
            ASSERT_EQ(write(master, "unblock\r", 8), 8);
        }
        std::optional<std::string> got = asked.get();
        EXPECT_EQ(got, answer);
        EXPECT_TRUE(EchoOn(slave)) << "echo stays off after the question";
        if (!c.typedBeforeTheQuestion) {
            EXPECT_EQ(ReadAvailable(master).find(answer), std::string::npos) << "the answer was echoed";
        }

        dup2(savedIn, STDIN_FILENO);
        dup2(savedErr, STDERR_FILENO);
        for (int fd : {savedIn, savedErr, master, slave, errPipe[0], errPipe[1]}) close(fd);
    }
}

TEST(Terminal, ForeignTextReachesTheTerminalWithoutControlCharacters) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text, 中文 and é", "plain text, 中文 and é"},
        {"two\nlines", "two\nlines"},
        {"tab\there", "tab here"},
        {"\x1b]0;owned\x07title", "?]0;owned?title"},
        {"\x1b[2J\x1b[1;1Hwiped", "?[2J?[1;1Hwiped"},
        {"over\rwrite", "over?write"},
        {"nul\x00, del\x7f", std::string("nul?, del?")},
        {"c1 csi \xc2\x9b" "31m", "c1 csi ?31m"},
        {"lone byte \x9b" "31m", "lone byte ?31m"},
        {"Latin-1 caf\xe9", "Latin-1 caf\xe9"},
    };
    cases[6].in = std::string("nul\0, del\x7f", 10);
    for (const auto& c : cases) EXPECT_EQ(kest::cli::Printable(c.in), c.out) << c.in;
}

}  // namespace
