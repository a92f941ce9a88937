// Runs the built programs as separate processes with time limits, so a hung
// program fails its test instead of the whole run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct Result {
    int status = -1;        // exit status; 128+signal when killed
    bool timedOut = false;
    std::string out;
    std::string err;
};

// A started program: stdin from a file, stdout and stderr into files.
class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool start(const std::vector<std::string>& argv, const std::string& input, const std::string& workDir,
               const std::map<std::string, std::string>& env = {});
    void signal(int sig);
    // Waits for the end; kills it after the limit.
    Result wait(std::chrono::milliseconds limit);
    std::string outSoFar() const;
    std::string errSoFar() const;
    bool running();
    void kill();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
};

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& content);
size_t CountOf(const std::string& text, const std::string& what);
// Waits until cond holds, checking every 50 ms; answers its last value.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit);

// How often text occurs in the readable private memory of a running process
// (read through /proc as root); System V shared memory is left out.
size_t CountInMemory(pid_t pid, const std::string& text);

// The text of a key in a language ("en", "zh-Hans"), from the bundle's
// tables (Cli.strings first); the key itself when neither has it.
std::string Text(const std::string& key, const std::string& language = "en");

}  // namespace e2e

namespace e2e {

// Runs a program on a pseudo-terminal, typing each answer once the text
// before it has appeared; answers everything the terminal showed. The program
// gets KEST_LOG_STDERR only when env names it, as on a user's own terminal.
struct TerminalStep {
    std::string waitFor;
    std::string type;
};
Result RunOnTerminal(const std::vector<std::string>& argv, const std::vector<TerminalStep>& steps,
                     std::chrono::milliseconds limit, const std::map<std::string, std::string>& env = {});

}  // namespace e2e
