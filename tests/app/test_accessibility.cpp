// SPDX-License-Identifier: Apache-2.0
// KestVPN as a screen reader meets it: the real process on an Xvfb display
// with the AT-SPI bus, read through pyatspi (tests/app/atspi_probe.py). Every
// focusable control of each window it opens has a name, the settings area's
// segments switch their panel when toggled through the accessibility
// interface (no click), and a login against the test gateway is made with the
// keyboard alone, its status values read back over the bus.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "E2eHarness.h"
#include "TestbedPrograms.h"
#include "tandem/ShareMemory.h"
#include "testbed/gateway/TestCerts.h"

using namespace std::chrono_literals;
using testsupport::Process;
using testsupport::Result;
using testsupport::WaitFor;

namespace {

const std::string kApp = KEST_APP;
const std::string kCli = KEST_CLI;
const std::string kProbe = KEST_ATSPI_PROBE;
const char* const kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
const char* const kPython = "/usr/bin/python3";

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// A label's text as a screen reader names the field it labels.
std::string Spoken(std::string text) {
    for (const std::string colon : {":", "\xEF\xBC\x9A"})
        while (text.size() >= colon.size() && text.compare(text.size() - colon.size(), colon.size(), colon) == 0)
            text.erase(text.size() - colon.size());
    return text;
}

class Accessibility : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/xdotool", kBusLauncher, kPython})
            if (!Executable(program)) GTEST_SKIP() << program << " is not installed";
        if (run({kPython, "-c", "import pyatspi"}).status != 0) GTEST_SKIP() << "pyatspi is not installed";
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!bus || !*bus) GTEST_SKIP() << "no D-Bus session bus to find the accessibility bus on";

        char tmpl[] = "/tmp/kest-a11y-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        for (const char* sub : {"/config", "/config/KestVPN", "/run"}) mkdir((dir_ + sub).c_str(), 0700);
        store_ = dir_ + "/config/KestVPN";
        ASSERT_TRUE(xvfb_.start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                                "", dir_));
        ASSERT_TRUE(WaitFor([&] { return xvfb_.outSoFar().find('\n') != std::string::npos; }, 60s))
            << xvfb_.errSoFar();
        env_ = {{"DISPLAY", ":" + xvfb_.outSoFar().substr(0, xvfb_.outSoFar().find('\n'))},
                {"QT_QPA_PLATFORM", "xcb"},
                {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                {"XDG_CONFIG_HOME", dir_ + "/config"},
                {"XDG_RUNTIME_DIR", dir_ + "/run"},
                {"ASAN_OPTIONS", "detect_leaks=0"}};
        // The accessibility bus for this session; a machine where it cannot
        // start has no screen reader either.
        ASSERT_TRUE(busLauncher_.start({kBusLauncher, "--launch-immediately"}, "", dir_, env_));
        if (!WaitFor([&] { return run({kPython, "-c", "import pyatspi; pyatspi.Registry.getDesktop(0).childCount"})
                                      .status == 0 || !busLauncher_.running(); },
                     60s) ||
            !busLauncher_.running())
            GTEST_SKIP() << "the AT-SPI bus does not start here: " << busLauncher_.errSoFar();
        Result anchor = cli({"settings", "trust-anchor", kest::testbed::certs::CaCert()});
        ASSERT_EQ(anchor.status, 0) << anchor.err;
    }

    void TearDown() override {
        if (app_.running()) app_.signal(SIGTERM);
        app_.wait(60s);
        if (access(TANDEM_KEY_FILE, F_OK) == 0) cli({"disconnect"}, 20s);
        for (Process* p : {&launcher_, &gateway_, &busLauncher_, &xvfb_}) p->kill();
        std::error_code ignored;
        if (!dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_, ignored);
    }

    Result run(std::vector<std::string> argv, std::chrono::milliseconds limit = 60s) {
        Process p;
        EXPECT_TRUE(p.start(argv, "", dir_.empty() ? "/tmp" : dir_, env_));
        return p.wait(limit);
    }
    Result cli(std::vector<std::string> args, std::chrono::milliseconds limit = 60s) {
        std::vector<std::string> argv = {kCli, "--store", store_};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, limit);
    }
    Result probe(std::vector<std::string> args) {
        std::vector<std::string> argv = {kPython, kProbe};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }
    std::string windowId(const std::string& title) {
        Result r = run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
        return r.out.substr(0, r.out.find('\n'));
    }
    bool windowShown(const std::string& title) { return !windowId(title).empty(); }
    void keys(std::vector<std::string> names) {
        std::vector<std::string> argv = {"/usr/bin/xdotool", "key", "--delay", "60"};
        argv.insert(argv.end(), names.begin(), names.end());
        run(argv);
    }
    void type(const std::string& text) { run({"/usr/bin/xdotool", "type", "--delay", "30", text}); }
    void focus(const std::string& title) {
        std::string id = windowId(title);
        ASSERT_FALSE(id.empty()) << title;
        run({"/usr/bin/xdotool", "windowactivate", "--sync", id});
        run({"/usr/bin/xdotool", "windowfocus", "--sync", id});
    }

    // Every showing window's focusable controls have a name, and there were
    // some to check.
    void expectAllNamed(const std::string& where) {
        Result r = probe({"unnamed"});
        std::smatch checked;
        ASSERT_TRUE(std::regex_search(r.out, checked, std::regex("checked (\\d+)"))) << where << r.out << r.err;
        EXPECT_GT(std::stoi(checked[1]), 2) << where;
        EXPECT_EQ(r.status, 0) << where << ": controls without a name:\n" << r.out << r.err;
    }
    // The name of the control with the keyboard focus.
    std::string focused() {
        std::string out = probe({"focused"}).out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // The window's texts and what they describe, as the bus reports them.
    std::map<std::string, std::string> values(const std::string& title) {
        std::map<std::string, std::string> out;
        std::istringstream lines(probe({"values", title}).out);
        for (std::string line; std::getline(lines, line);)
            if (size_t eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        return out;
    }

    std::string dir_, store_;
    std::map<std::string, std::string> env_;
    Process xvfb_, busLauncher_, app_, gateway_, launcher_;
};

TEST_F(Accessibility, EveryControlIsNamedAndALoginNeedsOnlyTheKeyboard) {
    const std::string requests = dir_ + "/requests.log";
    uint16_t port = testsupport::StartTestGateway(gateway_, dir_, requests);
    ASSERT_NE(port, 0) << gateway_.errSoFar();
    ASSERT_TRUE(testsupport::StartTunnelService(launcher_, dir_)) << launcher_.errSoFar();
    Result add = cli({"profiles", "add", "Office", "--address", "127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(add.status, 0) << add.err;

    const std::string login = e2e::Text("LoginWnd_Title");
    ASSERT_TRUE(app_.start({kApp}, "", dir_, env_));
    ASSERT_TRUE(WaitFor([&] { return windowShown(login) || !app_.running(); }, 60s)) << app_.errSoFar();
    ASSERT_TRUE(WaitFor([&] { return probe({"unnamed"}).status != 2; }, 60s)) << "KestVPN never joined the bus";

    // The settings area, opened through the accessibility interface if the
    // first start did not open it; each segment toggled there (never
    // clicked) shows its panel, and every panel's controls are named.
    const std::string settings = e2e::Text("LoginWnd_BtnSettings");
    const std::string newButton = e2e::Text("LoginWnd_BtnNewConnection");
    if (probe({"showing", login, newButton}).status != 0) {
        ASSERT_EQ(probe({"check", login, settings}).status, 0);
    }
    ASSERT_TRUE(WaitFor([&] { return probe({"showing", login, newButton}).status == 0; }, 60s));
    const std::pair<const char*, std::string> panels[] = {
        {"LoginWnd_SegDelegate", Spoken(e2e::Text("LoginWnd_tfAddress"))},
        {"LoginWnd_SegStart", e2e::Text("LoginWnd_BtnAutoRunning")},
        {"LoginWnd_SegSettings", e2e::Text("LoginWnd_BtnGetInSettings")},
        {"LoginWnd_SegConnection", newButton},
    };
    for (const auto& panel : panels) {
        const char* segment = panel.first;
        const std::string& control = panel.second;
        ASSERT_EQ(probe({"check", login, e2e::Text(segment)}).status, 0) << segment;
        EXPECT_TRUE(WaitFor([&] { return probe({"showing", login, control}).status == 0; }, 30s))
            << segment << " did not show " << control;
        expectAllNamed(std::string("login window, ") + segment);
    }

    // The profile editor and its address dialog, opened through the
    // accessibility interface, closed with Escape.
    const std::string editor = e2e::Text("ConnectionSettingsWnd_Title");
    ASSERT_EQ(probe({"act", login, newButton, "Press"}).status, 0);
    ASSERT_TRUE(WaitFor([&] { return windowShown(editor); }, 60s)) << app_.errSoFar();
    expectAllNamed("profile editor");
    const std::string address = e2e::Text("AddressAndPortWnd_Title");
    ASSERT_EQ(probe({"act", editor, e2e::Text("ConnectionSettingsWnd_Add"), "Press"}).status, 0);
    ASSERT_TRUE(WaitFor([&] { return windowShown(address); }, 60s)) << app_.errSoFar();
    expectAllNamed("address dialog");
    focus(address);
    keys({"Escape"});
    ASSERT_TRUE(WaitFor([&] { return !windowShown(address); }, 60s));
    focus(editor);
    keys({"Escape"});
    ASSERT_TRUE(WaitFor([&] { return !windowShown(editor) && windowShown(login); }, 60s)) << app_.errSoFar();

    // The login by keyboard only, as a screen-reader user makes it: Tab to
    // the profile field, then user and password follow in the reading
    // order, each announced by its label; Enter connects.
    focus(login);
    const std::string profileField = Spoken(e2e::Text("LoginWnd_LbConnectionName"));
    bool onProfile = false;
    for (int tab = 0; tab < 30 && !onProfile; ++tab) {
        onProfile = WaitFor([&] { return focused() == profileField; }, 2s);
        if (!onProfile) keys({"Tab"});
    }
    ASSERT_TRUE(onProfile) << "Tab never reached the profile field; focus on " << focused();
    keys({"ctrl+a"});
    type("Office");
    keys({"Tab"});
    EXPECT_TRUE(WaitFor([&] { return focused() == Spoken(e2e::Text("LoginWnd_LbUserName")); }, 10s)) << focused();
    type("alice");
    keys({"Tab"});
    EXPECT_TRUE(WaitFor([&] { return focused() == Spoken(e2e::Text("LoginWnd_LbPwd")); }, 10s)) << focused();
    type("alice-pass");
    keys({"Return"});

    // The status window's values, read as text over the bus.
    const std::string status = e2e::Text("StatusWnd_Title");
    ASSERT_TRUE(WaitFor([&] { return windowShown(status); }, 60s)) << app_.errSoFar();
    ASSERT_TRUE(WaitFor([&] { return launcher_.errSoFar().find("tunnel established") != std::string::npos; }, 60s))
        << launcher_.errSoFar();
    const std::string workStatus = e2e::Text("StatusWnd_LbWorkStatus");
    const std::string connected = e2e::Text("vpn_work_status_6");
    std::map<std::string, std::string> shown;
    EXPECT_TRUE(WaitFor([&] {
        shown = values(status);
        return shown[workStatus] == connected && !shown[e2e::Text("StatusWnd_LbVip")].empty();
    }, 60s)) << workStatus << "=" << shown[workStatus] << " (want " << connected << ")";
    EXPECT_TRUE(std::regex_match(shown[e2e::Text("StatusWnd_LbConnectTime")], std::regex("\\d\\d:\\d\\d:\\d\\d")))
        << shown[e2e::Text("StatusWnd_LbConnectTime")];
    EXPECT_TRUE(std::regex_search(shown[e2e::Text("StatusWnd_LbVip")], std::regex("\\d+\\.\\d+\\.\\d+\\.\\d+")))
        << shown[e2e::Text("StatusWnd_LbVip")];
    expectAllNamed("status window");
}

}  // namespace
