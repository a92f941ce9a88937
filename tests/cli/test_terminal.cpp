// The terminal reader over a pipe: scripts answer each question with one line.
#include <gtest/gtest.h>
#include <unistd.h>

#include "Terminal.h"

namespace {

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

    kest::cli::Terminal& term = kest::cli::Terminal::shared();
    EXPECT_FALSE(term.interactive());
    EXPECT_EQ(term.readStdinLine(), "first");          // CR of a CRLF line is dropped
    EXPECT_EQ(term.ask("Password:", true), "");          // an empty line is an answer
    EXPECT_EQ(term.ask("Code:", false), "third without end");
    EXPECT_EQ(term.ask("More:", false), std::nullopt);   // end of input

    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
}

}  // namespace
