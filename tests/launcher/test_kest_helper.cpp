// SPDX-License-Identifier: Apache-2.0
// KestHelper: which executable it derives from its own bundle, when it starts
// KestVPN (a recording workspace), and the program itself in a temporary
// bundle copy, started once and not again while KestVPN runs.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "launcher/KestHelperDelegate.h"
#include "platform/Workspace.h"

using kest::launcher::KestHelperDelegate;
using kest::launcher::MainApplicationPath;
using kest::platform::RecordingWorkspace;
using kest::platform::RunningApplication;
namespace fs = std::filesystem;

namespace {

constexpr const char* kMainId = "com.varnel.sslvpnclient.KestVPN";

TEST(KestHelper, DerivesTheMainExecutableThreeFoldersUp) {
    const struct {
        const char* helper;
        const char* main;
    } cases[] = {
        {"/Applications/KestVPN-Client.app/Contents/Library/LoginItems/KestHelper.app",
         "/Applications/KestVPN-Client.app/Contents/MacOS/KestVPN"},
        {"/opt/KestVPN-Client.app/Contents/Library/LoginItems/KestHelper.app/",
         "/opt/KestVPN-Client.app/Contents/MacOS/KestVPN"},
        // Outside the layout: three levels up regardless, never above the root.
        {"/home/u/Downloads/KestHelper.app", "/home/MacOS/KestVPN"},
        {"/KestHelper.app", "/MacOS/KestVPN"},
        {"a/b/c/d", "./a/MacOS/KestVPN"},
    };
    for (const auto& c : cases) EXPECT_EQ(MainApplicationPath(c.helper), c.main) << c.helper;
}

TEST(KestHelper, LaunchesUnlessTheDesktopApplicationRuns) {
    const std::string helper = "/opt/KestVPN-Client.app/Contents/Library/LoginItems/KestHelper.app";
    const std::string gui = "/opt/KestVPN-Client.app/Contents/MacOS/KestVPN";
    const struct {
        const char* name;
        std::vector<RunningApplication> running;
        bool launches;
    } cases[] = {
        {"nothing runs", {}, true},
        {"the desktop application runs", {{7, "/elsewhere/KestVPN-Client.app/Contents/MacOS/KestVPN", "", kMainId}}, false},
        {"only the command-line client runs", {{7, "/opt/KestVPN-Client.app/Contents/MacOS/kestvpn", "", kMainId}}, true},
        {"another application named KestVPN", {{7, "/x/Other.app/Contents/MacOS/KestVPN", "", "com.example.Other"}}, true},
    };
    for (const auto& c : cases) {
        RecordingWorkspace workspace;
        workspace.setRunning(c.running);
        KestHelperDelegate delegate(workspace, helper);
        EXPECT_EQ(delegate.applicationDidFinishLaunching(), c.launches) << c.name;
        EXPECT_EQ(workspace.launchedPaths(), c.launches ? std::vector<std::string>{gui} : std::vector<std::string>{})
            << c.name;
    }
}

// ---- The program in a bundle copy ----------------------------------------------

// Polls until pred holds; the limit only ends a hang, however busy the machine.
template <typename Pred>
bool WaitFor(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

std::vector<pid_t> RunningDesktopApplications() {
    kest::platform::SystemWorkspace workspace;
    std::vector<pid_t> pids;
    for (const auto& app : kest::platform::RunningApplicationsWithIdentifier(workspace, kMainId))
        if (fs::path(app.executablePath).filename() == "KestVPN") pids.push_back(app.pid);
    return pids;
}

class HelperProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kest-helper-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
        bundle_ = dir_ + "/KestVPN-Client.app";
        const std::string loginItems = bundle_ + "/Contents/Library/LoginItems";
        fs::create_directories(bundle_ + "/Contents/MacOS");
        fs::create_directories(loginItems);
        fs::copy_file(std::string(KEST_BUNDLE_DIR) + "/Contents/Info.plist", bundle_ + "/Contents/Info.plist");
        // The stand-in reports its start into KEST_TEST_APP_REPORT and waits.
        fs::copy_file(KEST_TEST_APP, bundle_ + "/Contents/MacOS/KestVPN");
        fs::copy_file(KEST_TEST_APP, bundle_ + "/Contents/MacOS/kestvpn");
        fs::copy(KEST_HELPER_BUNDLE_DIR, loginItems + "/KestHelper.app", fs::copy_options::recursive);
        helper_ = loginItems + "/KestHelper.app/Contents/MacOS/KestHelper";
    }
    void TearDown() override {
        for (pid_t pid : started_) kill(pid, SIGKILL);
        fs::remove_all(dir_);
    }

    // Runs KestHelper with the stand-in's report going to report; answers its exit status.
    int runHelper(const std::string& report) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("KEST_TEST_APP_REPORT", report.c_str(), 1);
            execl(helper_.c_str(), helper_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A process started by us, kept for the clean-up.
    pid_t start(const std::string& program) {
        pid_t pid = fork();
        if (pid == 0) {
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        started_.push_back(pid);
        return pid;
    }

    std::string dir_, bundle_, helper_;
    std::vector<pid_t> started_;
};

// Set in the copy of this test that runs in its own PID namespace.
constexpr const char* kInOwnPidNamespace = "KEST_TEST_OWN_PID_NAMESPACE";

// Runs this one test again in a new PID namespace with its own /proc, where
// no KestVPN of the machine is visible and none can start halfway through.
// Answers the copy's exit status and fills output with what it printed.
int RunInOwnPidNamespace(std::string& output) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string command = std::string("env ") + kInOwnPidNamespace + "=1 unshare --pid --fork --mount-proc '" +
                                self + "' --gtest_filter=" + info->test_suite_name() + "." + info->name() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(HelperProcessTest, StartsKestVPNOnceAndNotWhileItRuns) {
    if (!getenv(kInOwnPidNamespace)) {
        if (geteuid() == 0) {
            std::string output;
            EXPECT_EQ(RunInOwnPidNamespace(output), 0) << output;
            EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
            return;
        }
        if (!RunningDesktopApplications().empty())
            GTEST_SKIP() << "a KestVPN of this user is running; only root can hide it in a private PID namespace";
    }
    // The command-line client of the bundle runs: that is not the desktop application.
    pid_t cli = start(bundle_ + "/Contents/MacOS/kestvpn");
    ASSERT_TRUE(WaitFor([&] {
        kest::platform::SystemWorkspace workspace;
        for (const auto& app : workspace.runningApplications())
            if (app.pid == cli) return true;
        return false;
    }));

    ASSERT_EQ(runHelper(dir_ + "/first"), 0);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ + "/first"); }));
    std::vector<pid_t> gui;
    ASSERT_TRUE(WaitFor([&] { return !(gui = RunningDesktopApplications()).empty(); }));
    started_.insert(started_.end(), gui.begin(), gui.end());
    ASSERT_EQ(gui.size(), 1u);
    std::ifstream in(std::string("/proc/") + std::to_string(gui[0]) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(cmdline, bundle_ + "/Contents/MacOS/KestVPN" + std::string(1, '\0'));

    // Started again while KestVPN runs: it quits without launching. A launch
    // would have happened before it exited (the start is complete once the
    // new program runs).
    ASSERT_EQ(runHelper(dir_ + "/second"), 0);
    EXPECT_EQ(RunningDesktopApplications(), gui);
    EXPECT_FALSE(fs::exists(dir_ + "/second"));
}

}  // namespace
