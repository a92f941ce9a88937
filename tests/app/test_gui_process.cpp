// SPDX-License-Identifier: Apache-2.0
// KestVPN as a real process on an Xvfb display with an XEmbed tray host
// (trayer): start, tray icon, a second launch that reopens the first and
// leaves the shared memory alone, a session left by a detached command-line
// connect shown rather than wiped, SIGTERM taking the normal quit path, and a
// fresh home where a profile is made in the editor, used to log in, and quit.
// Each test skips when a program it needs is missing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "E2eHarness.h"
#include "TestbedPrograms.h"
#include "XClose.h"
#include "tandem/ShareMemory.h"
#include "testbed/gateway/TestCerts.h"

using namespace std::chrono_literals;
using testsupport::CountOf;
using testsupport::Process;
using testsupport::ReadFile;
using testsupport::Result;
using testsupport::WaitFor;

namespace {

const std::string kApp = KEST_APP;
const std::string kCli = KEST_CLI;

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string Which(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (Executable(path)) return path;
    }
    return {};
}

bool Exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// The segment's id as the key file names it; -1 when there is none.
int SegmentId() {
    if (!Exists(TANDEM_KEY_FILE)) return -1;
    key_t key = ftok(TANDEM_KEY_FILE, TANDEM_PROJECT_ID);
    if (key == -1) return -1;
    return shmget(key, 0, 0);
}

class GuiProcess : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "trayer", "xdotool", "xwininfo"}) {
            tools_[program] = Which(program);
            if (tools_[program].empty()) GTEST_SKIP() << program << " is not installed";
        }
        char tmpl[] = "/tmp/kest-gui-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        for (const char* sub : {"/config", "/config/KestVPN", "/run"}) mkdir((dir_ + sub).c_str(), 0700);
        store_ = dir_ + "/config/KestVPN";
        requestLog_ = dir_ + "/requests.log";

        ASSERT_TRUE(xvfb_.start({tools_["Xvfb"], "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                                "", dir_));
        ASSERT_TRUE(WaitFor([&] { return xvfb_.outSoFar().find('\n') != std::string::npos; }, 60s))
            << xvfb_.errSoFar();
        display_ = ":" + xvfb_.outSoFar().substr(0, xvfb_.outSoFar().find('\n'));
        env_ = {{"DISPLAY", display_},
                {"QT_QPA_PLATFORM", "xcb"},
                {"XDG_CONFIG_HOME", dir_ + "/config"},
                {"XDG_RUNTIME_DIR", dir_ + "/run"},
                // Under the sanitizer build: what the X libraries keep until
                // the process ends is not a leak of ours.
                {"ASAN_OPTIONS", "detect_leaks=0"}};
        ASSERT_TRUE(trayer_.start({tools_["trayer"], "--edge", "top", "--align", "right", "--widthtype", "request",
                                   "--height", "24", "--SetDockType", "true"},
                                  "", dir_, env_));
        ASSERT_TRUE(WaitFor([&] { return !windows({"--class", "trayer"}).empty(); }, 60s));
        // The gateway's certificate comes from the test CA.
        Result r = cli({"settings", "trust-anchor", kest::testbed::certs::CaCert()});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    void TearDown() override {
        for (Process* p : {&second_, &app_}) {
            if (p->running()) p->signal(SIGTERM);
            p->wait(60s);
        }
        if (Exists(TANDEM_KEY_FILE)) cli({"disconnect"}, 20s);
        launcher_.kill();
        gateway_.kill();
        trayer_.kill();
        xvfb_.kill();
        std::error_code ignored;
        if (!dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_, ignored);
    }

    Result run(std::vector<std::string> argv, std::chrono::milliseconds limit = 20s) {
        Process p;
        EXPECT_TRUE(p.start(argv, "", dir_, env_));
        return p.wait(limit);
    }
    Result cli(std::vector<std::string> args, std::chrono::milliseconds limit = 60s) {
        std::vector<std::string> argv = {kCli, "--store", store_};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, limit);
    }
    // X window ids xdotool finds for the query (visible windows only).
    std::vector<std::string> windows(std::vector<std::string> query) {
        std::vector<std::string> argv = {tools_["xdotool"], "search", "--onlyvisible"};
        argv.insert(argv.end(), query.begin(), query.end());
        Result r = run(argv);
        std::vector<std::string> ids;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) ids.push_back(line);
        return ids;
    }
    bool windowShown(const std::string& title) {
        return !windows({"--name", "^" + title + "$"}).empty();
    }
    // Whether trayer embeds a window of KestVPN (its tray icon): a window of
    // class "KestVPN" somewhere below trayer's in the X tree.
    bool trayHoldsOurIcon() {
        for (const std::string& id : windows({"--class", "trayer"})) {
            Result tree = run({tools_["xwininfo"], "-tree", "-id", id});
            if (tree.out.find("(\"KestVPN\" \"KestVPN\")") != std::string::npos) return true;
        }
        return false;
    }

    // Starts KestVPN and waits for its first window.
    void startApp(const std::string& firstWindow = "KestVPN") {
        ASSERT_TRUE(app_.start({kApp}, "", dir_, env_));
        ASSERT_TRUE(WaitFor([&] { return windowShown(firstWindow) || !app_.running(); }, 20s))
            << app_.errSoFar();
        ASSERT_TRUE(app_.running()) << app_.errSoFar();
    }

    uint16_t startGateway() {
        uint16_t port = testsupport::StartTestGateway(gateway_, dir_, requestLog_);
        EXPECT_NE(port, 0) << gateway_.errSoFar();
        return port;
    }
    void startTunnelService() {
        ASSERT_TRUE(testsupport::StartTunnelService(launcher_, dir_)) << launcher_.errSoFar();
    }
    // A session handed to the tunnel service by `kestvpn connect --detach`.
    void connectDetached() {
        uint16_t port = startGateway();
        startTunnelService();
        Result add = cli({"profiles", "add", "Office", "--address", "127.0.0.1:" + std::to_string(port)});
        ASSERT_EQ(add.status, 0) << add.err;
        Process connect;
        ASSERT_TRUE(connect.start({kCli, "--store", store_, "connect", "Office", "--user", "alice",
                                   "--password-stdin", "--detach"},
                                  "alice-pass\n", dir_, env_));
        Result c = connect.wait(60s);
        ASSERT_EQ(c.status, 0) << c.err;
        ASSERT_TRUE(WaitFor([&] { return tunnelLog().find("tunnel established") != std::string::npos; }, 60s))
            << tunnelLog();
    }
    std::string tunnelLog() const { return launcher_.errSoFar(); }

    // Keyboard and mouse through xdotool, into the window with the title.
    std::string windowId(const std::string& title) {
        std::vector<std::string> ids = windows({"--name", "^" + title + "$"});
        return ids.empty() ? std::string() : ids.front();
    }
    void focus(const std::string& title) {
        std::string id = windowId(title);
        ASSERT_FALSE(id.empty()) << title;
        run({tools_["xdotool"], "windowfocus", "--sync", id});
    }
    // A click at (x, y) inside the window: puts the focus on the field there.
    void clickAt(const std::string& title, int x, int y) {
        std::string id = windowId(title);
        ASSERT_FALSE(id.empty()) << title;
        run({tools_["xdotool"], "mousemove", "--sync", "--window", id, std::to_string(x), std::to_string(y), "click", "1"});
    }
    void keys(std::vector<std::string> names) {
        std::vector<std::string> argv = {tools_["xdotool"], "key", "--delay", "60"};
        argv.insert(argv.end(), names.begin(), names.end());
        run(argv);
    }
    void tabs(int n) { keys(std::vector<std::string>(n, "Tab")); }
    void type(const std::string& text) { run({tools_["xdotool"], "type", "--delay", "30", text}); }
    size_t logouts() const { return CountOf(ReadFile(requestLog_), "/zent/login/logout"); }

    std::map<std::string, std::string> tools_;
    std::string dir_, store_, requestLog_, display_;
    std::map<std::string, std::string> env_;
    Process xvfb_, trayer_, app_, second_, gateway_, launcher_;
};

TEST_F(GuiProcess, StartsInTheTrayAndASecondLaunchReopensWithoutTouchingTheSegment) {
    startApp();
    ASSERT_TRUE(WaitFor([&] { return trayHoldsOurIcon(); }, 60s)) << app_.errSoFar();
    ASSERT_TRUE(Exists(TANDEM_KEY_FILE));
    ASSERT_TRUE(Exists(TANDEM_LOCK_FILE));
    const int segment = SegmentId();
    ASSERT_GE(segment, 0);

    // The user closes the login window (it hides; the tray keeps the
    // application), then launches it again: the first one shows the window.
    std::vector<std::string> login = windows({"--name", "^KestVPN$"});
    ASSERT_FALSE(login.empty());
    ASSERT_TRUE(xclose::RequestClose(display_, std::stoul(login[0])));
    ASSERT_TRUE(WaitFor([&] { return !windowShown("KestVPN"); }, 60s));
    EXPECT_TRUE(app_.running());
    ASSERT_TRUE(second_.start({kApp}, "", dir_, env_));
    Result second = second_.wait(20s);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(WaitFor([&] { return windowShown("KestVPN"); }, 60s)) << app_.errSoFar();
    EXPECT_TRUE(app_.running());
    EXPECT_EQ(SegmentId(), segment);
    EXPECT_TRUE(Exists(TANDEM_LOCK_FILE));
    EXPECT_EQ(CountOf(app_.errSoFar(), "InitShareMem ret : 0"), 1u) << app_.errSoFar();
}

TEST_F(GuiProcess, SigtermRemovesTheFilesThroughTheQuitPath) {
    startApp();
    ASSERT_TRUE(Exists(TANDEM_KEY_FILE));
    app_.signal(SIGTERM);
    Result r = app_.wait(20s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Exists(TANDEM_KEY_FILE));
    EXPECT_FALSE(Exists(TANDEM_LOCK_FILE));
    EXPECT_NE(r.err.find("Unegistered with notification center"), std::string::npos) << r.err;
}

TEST_F(GuiProcess, ADetachedSessionIsShownNotWipedAndSigtermLogsItOut) {
    connectDetached();
    const int segment = SegmentId();
    ASSERT_GE(segment, 0);
    startApp(e2e::Text("StatusWnd_Title"));
    EXPECT_FALSE(windowShown("KestVPN"));
    EXPECT_EQ(SegmentId(), segment);
    EXPECT_EQ(tunnelLog().find("command 108"), std::string::npos) << tunnelLog();
    EXPECT_EQ(app_.errSoFar().find("InitShareMem ret"), std::string::npos) << app_.errSoFar();

    app_.signal(SIGTERM);
    Result r = app_.wait(30s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(WaitFor([&] { return tunnelLog().find("svclient: command 108") != std::string::npos; }, 60s))
        << tunnelLog();
    EXPECT_EQ(logouts(), 1u);
    EXPECT_FALSE(Exists(TANDEM_KEY_FILE));
    EXPECT_FALSE(Exists(TANDEM_LOCK_FILE));
}

TEST_F(GuiProcess, AFreshHomeMakesAProfileInTheEditorLogsInAndQuits) {
    uint16_t port = startGateway();
    startTunnelService();
    const std::string login = "KestVPN";
    startApp(login);
    // The very first start opens the settings area on its profile panel,
    // with New ready for the keyboard: a new user's first step.
    focus(login);
    keys({"space"});
    const std::string editor = e2e::Text("ConnectionSettingsWnd_Title");
    ASSERT_TRUE(WaitFor([&] { return windowShown(editor); }, 60s)) << app_.errSoFar();
    EXPECT_FALSE(windowShown(login));

    // The editor opens on its name field: name, then Add (type, method,
    // time-out and the address list lie between).
    focus(editor);
    type("Demo");
    tabs(5);
    keys({"space"});
    const std::string address = e2e::Text("AddressAndPortWnd_Title");
    ASSERT_TRUE(WaitFor([&] { return windowShown(address); }, 60s)) << app_.errSoFar();
    focus(address);
    type("127.0.0.1");
    keys({"Tab", "ctrl+a"});
    type(std::to_string(port));
    keys({"Return"});
    ASSERT_TRUE(WaitFor([&] { return !windowShown(address); }, 60s));
    // OK is the last control: from the name field, past the list buttons
    // (Add is off now) and Cancel.
    clickAt(editor, 250, 20);
    tabs(10);
    keys({"space"});
    ASSERT_TRUE(WaitFor([&] { return !windowShown(editor) && windowShown(login); }, 60s)) << app_.errSoFar();
    Result shown = cli({"profiles", "show", "Demo"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("127.0.0.1"), std::string::npos) << shown.out;

    // The saved profile is the login window's choice; log in from the user field.
    clickAt(login, 250, 49);
    type("alice");
    keys({"Tab"});
    type("alice-pass");
    tabs(5);
    keys({"space"});
    ASSERT_TRUE(WaitFor([&] { return windowShown(e2e::Text("StatusWnd_Title")); }, 30s)) << app_.errSoFar();
    ASSERT_TRUE(WaitFor([&] { return tunnelLog().find("tunnel established") != std::string::npos; }, 60s))
        << tunnelLog();

    // Quit (the end signal takes the Quit entry's path): logged out, files gone.
    app_.signal(SIGTERM);
    Result r = app_.wait(30s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(logouts(), 1u);
    EXPECT_FALSE(Exists(TANDEM_KEY_FILE));
}

// Connected, KestVPN keeps the typed password nowhere but in the record the
// tunnel service reads (not as UTF-8, not as Qt's UTF-16), writes no core
// file, and after Disconnect the record holds it no more either.
TEST_F(GuiProcess, KeepsNoPasswordCopyOnceConnectedAndDisconnectWipesTheRecord) {
    if (geteuid() != 0) GTEST_SKIP() << "reading another process's memory through /proc needs root";
    const std::string password = "Zq7-secret-Wx";
    uint16_t port = testsupport::StartTestGateway(gateway_, dir_, requestLog_, {"--account", "carol:" + password});
    ASSERT_NE(port, 0) << gateway_.errSoFar();
    startTunnelService();
    Result add = cli({"profiles", "add", "Office", "--address", "127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(add.status, 0) << add.err;
    // Core files allowed for what this test starts: the limit of 0 must be
    // the application's own doing.
    struct rlimit saved {};
    getrlimit(RLIMIT_CORE, &saved);
    struct rlimit any {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &any);
    const std::string login = "KestVPN";
    startApp(login);
    setrlimit(RLIMIT_CORE, &saved);

    // From the profile field (the first start opens the settings area too):
    // profile, user, password, then past remember, forgotten password,
    // Settings and Exit to Connect.
    // The only profile is chosen already; typing replaces it with itself.
    focus(login);
    keys({"ctrl+a"});
    type("Office");
    keys({"Tab"});
    type("carol");
    keys({"Tab"});
    type(password);
    tabs(5);
    keys({"space"});
    const std::string status = e2e::Text("StatusWnd_Title");
    ASSERT_TRUE(WaitFor([&] { return windowShown(status); }, 30s)) << app_.errSoFar();
    ASSERT_TRUE(WaitFor([&] { return tunnelLog().find("tunnel established") != std::string::npos; }, 60s))
        << tunnelLog();

    const std::string proc = "/proc/" + std::to_string(app_.pid());
    EXPECT_NE(ReadFile(proc + "/limits").find("Max core file size        0                    0"), std::string::npos)
        << ReadFile(proc + "/limits");
    // The memory is read at all: the user name is still in the form.
    ASSERT_GT(e2e::CountInMemory(app_.pid(), e2e::Utf16("carol")), 0u);
    EXPECT_EQ(e2e::CountInMemory(app_.pid(), password), 0u);
    EXPECT_EQ(e2e::CountInMemory(app_.pid(), e2e::Utf16(password)), 0u);
    auto recordHolds = [&](const std::string& text) {
        void* record = shmat(SegmentId(), nullptr, SHM_RDONLY);
        if (record == reinterpret_cast<void*>(-1)) return false;
        const std::string bytes(static_cast<const char*>(record), TANDEM_RECORD_SIZE);
        shmdt(record);
        return bytes.find(text) != std::string::npos;
    };
    EXPECT_TRUE(recordHolds(password)) << "the tunnel service reads it from there while connected";

    // Disconnect (bottom right of the status window), then OK (the right
    // button of the question).
    auto clickNearBottomRight = [&](const std::string& title, int fromRight, int fromBottom) {
        std::string id = windowId(title);
        ASSERT_FALSE(id.empty()) << title;
        Result geometry = run({tools_["xdotool"], "getwindowgeometry", "--shell", id});
        std::smatch w, h;
        ASSERT_TRUE(std::regex_search(geometry.out, w, std::regex("WIDTH=(\\d+)"))) << geometry.out;
        ASSERT_TRUE(std::regex_search(geometry.out, h, std::regex("HEIGHT=(\\d+)"))) << geometry.out;
        clickAt(title, std::stoi(w[1]) - fromRight, std::stoi(h[1]) - fromBottom);
    };
    // The status window grows once the tunnel's addresses arrive, which may
    // happen between reading its size and the click: a click that met no
    // button is made again at the new place.
    bool asked = false;
    for (int attempt = 0; attempt < 5 && !asked; ++attempt) {
        clickNearBottomRight(status, 50, 30);
        asked = WaitFor([&] { return windowShown(login); }, 12s);
    }
    ASSERT_TRUE(asked) << app_.errSoFar();
    clickNearBottomRight(login, 40, 25);
    ASSERT_TRUE(WaitFor([&] { return logouts() == 1u; }, 20s)) << app_.errSoFar();
    ASSERT_TRUE(WaitFor([&] { return !windowShown(status); }, 60s)) << app_.errSoFar();
    EXPECT_FALSE(recordHolds(password));
    EXPECT_EQ(e2e::CountInMemory(app_.pid(), password), 0u);
    EXPECT_EQ(e2e::CountInMemory(app_.pid(), e2e::Utf16(password)), 0u);
}

}  // namespace
