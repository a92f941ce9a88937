// SPDX-License-Identifier: Apache-2.0
#include "Terminal.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "StopSignal.h"
#include "TerminalText.h"
#include "common/WipeSecret.h"

namespace kest::cli {

namespace {
struct termios g_saved;
std::atomic<bool> g_echoOff{false};

// TCSANOW, never TCSAFLUSH: an answer typed ahead (or sent by a script the
// moment the question shows) is the answer, not something to throw away.
void EchoOff() {
    struct termios t;
    if (tcgetattr(STDIN_FILENO, &t) != 0) return;
    g_saved = t;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    t.c_lflag |= ECHONL;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) g_echoOff = true;
}
}  // namespace

void RestoreTerminalEcho() {
    if (g_echoOff.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

Terminal& Terminal::shared() {
    static Terminal terminal;
    return terminal;
}

bool Terminal::interactive() const { return isatty(STDIN_FILENO) == 1; }

std::optional<std::string> Terminal::readStdinLine() {
    // Our own buffer over the descriptor: every consumer of standard input
    // goes through here, so lines are handed out in order and none is lost.
    for (;;) {
        size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            explicit_bzero(buffer_.data() + buffer_.size(), buffer_.capacity() - buffer_.size());
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (eof_) {
            if (buffer_.empty()) return std::nullopt;
            std::string line;
            line.swap(buffer_);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        // Answers may be passwords: nothing of them stays behind in memory.
        char chunk[512];
        kest::common::WipeOnExit wipeChunk(chunk, sizeof chunk);
        ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        // Ctrl-C while a command holds a session: the question ends unanswered.
        if (n < 0 && errno == EINTR) {
            if (StopRequested()) return std::nullopt;
            continue;
        }
        if (n <= 0) {
            eof_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
        if (buffer_.size() > 64 * 1024 && buffer_.find('\n') == std::string::npos) {
            // No sensible answer is that long; end the question rather than grow.
            buffer_.clear();
            eof_ = true;
        }
    }
}

std::optional<std::string> Terminal::ask(const std::string& question, bool secret) {
    const bool tty = interactive();
    // Echo goes off before the question shows (as getpass does): whoever
    // types the moment it appears is neither shown nor lost.
    if (tty && secret) EchoOff();
    // The question is shown either way, so a log of a scripted run reads well.
    fprintf(stderr, tty ? "%s " : "%s\n", Printable(question).c_str());
    fflush(stderr);
    std::optional<std::string> line = readStdinLine();
    if (tty && secret) RestoreTerminalEcho();
    return line;
}

void Terminal::out(const std::string& line) {
    fprintf(stdout, "%s\n", Printable(line).c_str());
    fflush(stdout);
}

void Terminal::err(const std::string& line) {
    fprintf(stderr, "%s\n", Printable(line).c_str());
    fflush(stderr);
}

}  // namespace kest::cli
