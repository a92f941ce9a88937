// SPDX-License-Identifier: Apache-2.0
// Bundles (layout, Info.plist), the workspace (running applications by bundle
// identifier, launching by path, opening URLs) and login items (XDG autostart
// entries), on real processes and files.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/Bundle.h"
#include "platform/LoginItems.h"
#include "platform/PlistIO.h"
#include "platform/Workspace.h"

using kest::platform::Bundle;
using kest::platform::PlistValue;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// <folder>/<name>.app with Info.plist and the test program as its executable.
std::string MakeBundle(const std::string& folder, const std::string& name, const PlistValue::Dict& info,
                       const std::string& executable = "") {
    std::string bundle = folder + "/" + name + ".app";
    fs::create_directories(bundle + "/Contents/MacOS");
    EXPECT_TRUE(kest::platform::WritePlistFile(bundle + "/Contents/Info.plist", PlistValue(info), nullptr));
    if (!executable.empty())
        fs::copy_file(KEST_TEST_APP, bundle + "/Contents/MacOS/" + executable, fs::copy_options::overwrite_existing);
    return bundle;
}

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

// Restores an environment variable when the test ends.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace

TEST(Bundle, FoundFromTheExecutablePath) {
    struct Case {
        const char* exe;
        const char* bundle;
    } cases[] = {
        {"/Applications/KestVPN-Client.app/Contents/MacOS/KestVPN", "/Applications/KestVPN-Client.app"},
        {"/opt/x/Test Bundle.app/Contents/MacOS/tester", "/opt/x/Test Bundle.app"},
        {"rel/X.app/Contents/MacOS/x", "rel/X.app"},
        {"/usr/bin/ls", ""},
        {"/a/X.app/Contents/Library/x", ""},
        {"/a/X.bundle/Contents/MacOS/x", ""},
        {"/a/.app/Contents/MacOS/x", ""},
        {"/X.app/MacOS/x", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kest::platform::BundlePathForExecutable(c.exe), c.bundle) << c.exe;
}

TEST(Bundle, TheBuildProducesTheApplicationBundle) {
    Bundle app(KEST_BUNDLE_DIR);
    ASSERT_EQ(app.infoError(), "");
    EXPECT_EQ(app.identifier(), "com.varnel.sslvpnclient.KestVPN");
    EXPECT_EQ(app.shortVersion(), KEST_PROJECT_VERSION);
    EXPECT_EQ(app.executablePath(), std::string(KEST_BUNDLE_DIR) + "/Contents/MacOS/KestVPN");
    EXPECT_FALSE(app.infoString("NSHumanReadableCopyright").empty());
    EXPECT_EQ(app.infoString("SUFeedURL").rfind("https://", 0), 0u);
    EXPECT_EQ(app.infoString("NoSuchKey"), "");

    // Python's plistlib reads the same Info.plist.
    auto py = testsupport::Run({KEST_PYTHON3, "-c",
                                "import plistlib,sys;d=plistlib.load(open(sys.argv[1],'rb'));"
                                "print(d['CFBundleIdentifier'],d['CFBundleExecutable'],d['CFBundleShortVersionString'])",
                                app.infoPlistPath()});
    EXPECT_EQ(py.out, std::string("com.varnel.sslvpnclient.KestVPN KestVPN ") + KEST_PROJECT_VERSION + "\n");

    // Resources are found inside Contents/Resources, never outside it.
    EXPECT_EQ(app.pathForResource("en.lproj/Localizable", "strings"),
              std::string(KEST_BUNDLE_DIR) + "/Contents/Resources/en.lproj/Localizable.strings");
    EXPECT_EQ(app.pathForResource("zh-Hans.lproj/Localizable", "strings").empty(), false);
    EXPECT_EQ(app.pathForResource("missing", "png"), "");
    for (const char* image : {"Status", "StatusHighlighted", "AppIcon"})
        EXPECT_EQ(testsupport::ReadFile(app.pathForResource(image, "png")).substr(1, 3), "PNG") << image;
    EXPECT_EQ(app.pathForResource("../Info", "plist"), "");
}

TEST(Bundle, MainBundleAndBrokenInfo) {
    // The test program lives outside any bundle.
    EXPECT_EQ(kest::platform::BundlePathForExecutable(fs::read_symlink("/proc/self/exe")), "");
    Bundle::setMainBundlePath(KEST_BUNDLE_DIR);
    EXPECT_EQ(Bundle::main().resourcesPath(), std::string(KEST_BUNDLE_DIR) + "/Contents/Resources");
    EXPECT_EQ(Bundle::main().libraryPath(), std::string(KEST_BUNDLE_DIR) + "/Contents/Library");

    TempDir dir;
    std::string broken = MakeBundle(dir.path(), "Broken", {});
    testsupport::WriteFile(broken + "/Contents/Info.plist", "<plist><dict><key>CFBundleIdentifier");
    Bundle b(broken);
    EXPECT_NE(b.infoError().find("not a property list"), std::string::npos) << b.infoError();
    EXPECT_EQ(b.identifier(), "");
    EXPECT_EQ(b.executablePath(), "");

    // An executable name that would leave Contents/MacOS is not taken.
    Bundle evil(MakeBundle(dir.path(), "Evil", {{"CFBundleExecutable", "../../../bin/sh"}}));
    EXPECT_EQ(evil.executablePath(), "");
    EXPECT_FALSE(Bundle("").isValid());
    EXPECT_EQ(Bundle("").resourcesPath(), "");
}

TEST(Workspace, LaunchedBundleIsListedWithItsIdentifier) {
    TempDir dir;
    const std::string id = "com.varnel.test.app" + std::to_string(getpid());
    std::string bundle = MakeBundle(dir.path(), "Test Bundle", {{"CFBundleIdentifier", id}, {"CFBundleExecutable", "tester"}},
                                    "tester");
    kest::platform::SystemWorkspace workspace;
    // What the program must not inherit: a descriptor without close-on-exec
    // and an ignored SIGPIPE.
    ScopedEnv report("KEST_TEST_APP_REPORT", dir.file("report"));
    int leaky = open("/dev/null", O_RDONLY);
    auto oldPipe = signal(SIGPIPE, SIG_IGN);
    std::string error;
    pid_t pid = workspace.launchApplication(bundle, &error);
    signal(SIGPIPE, oldPipe);
    close(leaky);
    ASSERT_GT(pid, 0) << error;
    ASSERT_TRUE(WaitFor([&] { return testsupport::FileExists(dir.file("report")); }));
    EXPECT_EQ(testsupport::ReadFile(dir.file("report")), "args 0\nfds 0 1 2\nsigpipe default\n");

    std::vector<kest::platform::RunningApplication> found;
    EXPECT_TRUE(WaitFor([&] {
        found = kest::platform::RunningApplicationsWithIdentifier(workspace, id);
        return !found.empty();
    }));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, pid);
    EXPECT_EQ(found[0].bundlePath, bundle);
    EXPECT_EQ(found[0].executablePath, bundle + "/Contents/MacOS/tester");
    EXPECT_NE(getsid(pid), getsid(0));  // detached from our session
    // Our own test program is no bundle application.
    for (const auto& app : workspace.runningApplications()) EXPECT_NE(app.pid, getpid());

    kill(pid, SIGTERM);
    EXPECT_TRUE(WaitFor([&] { return kest::platform::RunningApplicationsWithIdentifier(workspace, id).empty(); }));
}

TEST(Workspace, LaunchFailuresAreReported) {
    TempDir dir;
    kest::platform::SystemWorkspace workspace;
    std::string noExe = MakeBundle(dir.path(), "NoExe", {{"CFBundleIdentifier", "com.varnel.test.noexe"}});
    std::string plain = dir.file("plain");
    testsupport::WriteFile(plain, "not a program");
    struct Case {
        const char* name;
        std::string path;
        const char* error;
    } cases[] = {
        {"missing", dir.file("Missing.app"), "No such file"},
        {"bundle without executable", noExe, "names no executable"},
        {"file that is not executable", plain, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(workspace.launchApplication(c.path, &error), -1);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // A file the kernel cannot run fails at exec, and the caller learns it.
    chmod(plain.c_str(), 0700);
    std::string error;
    EXPECT_EQ(workspace.launchApplication(plain, &error), -1);
    EXPECT_NE(error.find("Exec format error"), std::string::npos) << error;
}

TEST(Workspace, UrlGoesToTheOpenerAsOneArgument) {
    TempDir dir;
    std::string record = dir.file("args");
    std::string opener = dir.file("xdg-open");
    testsupport::WriteFile(opener, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > " + record +
                                       ".tmp && mv " + record + ".tmp " + record + "\n");
    chmod(opener.c_str(), 0700);
    ScopedEnv path("PATH", dir.path() + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "");

    kest::platform::SystemWorkspace workspace;
    const std::string url = "https://10.1.1.1:443/zent/reopen?sv_sessionid=abc;$(touch%20x)&b='c'";
    ASSERT_TRUE(workspace.openURL(url));
    ASSERT_TRUE(WaitFor([&] { return testsupport::FileExists(record); }));
    EXPECT_EQ(testsupport::ReadFile(record), "1\n" + url + "\n");

    // Only web and mail addresses are opened.
    fs::remove(record);
    for (const char* refused : {"", "-h", "file:///etc/passwd", "javascript:alert(1)", "https://", "not a url"})
        EXPECT_FALSE(workspace.openURL(refused)) << refused;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(testsupport::FileExists(record));
}

// Polls cond, running the event loop, for up to a minute.
template <typename Pred>
bool WaitLong(Pred cond) {
    for (int i = 0; i < 6000; ++i) {
        if (cond()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// A URL with a session id reaches the opener only as the path of a private
// page that forwards to it: not in its arguments, not in its environment.
TEST(Workspace, PrivateUrlReachesTheOpenerOnlyThroughAPrivatePage) {
    TempDir dir, runtime, home;
    const std::string record = dir.file("rec");
    const std::string opener = dir.file("xdg-open");
    testsupport::WriteFile(opener, "#!/bin/sh\n"
                                   "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > " + record + ".args\n"
                                   "env > " + record + ".env\n"
                                   "stat -c '%a %u' \"$1\" > " + record + ".stat\n"
                                   "cat \"$1\" > " + record + ".page\n"
                                   "touch " + record + ".done\n");
    chmod(opener.c_str(), 0700);
    ScopedEnv path("PATH", dir.path() + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "");
    ScopedEnv homeEnv("HOME", home.path());
    const std::string secret = "Zq7SessionSecret9";
    const std::string url = "https://10.1.1.1:443/zent/reopen?sv_sessionid=" + secret + "&b='c'";
    const std::string escaped = "https://10.1.1.1:443/zent/reopen?sv_sessionid=" + secret + "&amp;b=&#39;c&#39;";

    const struct {
        const char* what;
        mode_t runtimeMode;
        std::string folder;  // where the page must be
    } cases[] = {
        {"private runtime folder", 0700, runtime.path()},
        {"runtime folder others may use", 0777, home.path() + "/.cache/KestVPN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chmod(runtime.path().c_str(), c.runtimeMode);
        ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path());
        for (const char* ext : {".args", ".env", ".stat", ".page", ".done"}) fs::remove(record + ext);

        kest::platform::SystemWorkspace workspace(std::chrono::milliseconds(300));
        ASSERT_TRUE(workspace.openPrivateURL(url));
        ASSERT_TRUE(WaitLong([&] { return testsupport::FileExists(record + ".done"); }));
        const std::string args = testsupport::ReadFile(record + ".args");
        ASSERT_EQ(args.substr(0, 2), "1\n");
        const std::string page = args.substr(2, args.size() - 3);
        EXPECT_EQ(page.rfind(c.folder + "/", 0), 0u) << page;
        EXPECT_EQ(page.find(secret), std::string::npos);
        EXPECT_EQ(testsupport::ReadFile(record + ".env").find(secret), std::string::npos);
        EXPECT_EQ(testsupport::ReadFile(record + ".stat"), "600 " + std::to_string(geteuid()) + "\n");
        const std::string html = testsupport::ReadFile(record + ".page");
        EXPECT_NE(html.find("content=\"0;url=" + escaped + "\""), std::string::npos) << html;
        EXPECT_NE(html.find("href=\"" + escaped + "\""), std::string::npos) << html;
        EXPECT_EQ(html.find("&b='c'"), std::string::npos) << html;
        // Gone once its lifetime is over.
        EXPECT_TRUE(WaitLong([&] { return !fs::exists(fs::symlink_status(page)); }));
    }
    chmod(runtime.path().c_str(), 0700);
}

// Pages still in their lifetime go when the workspace does, at quit.
TEST(Workspace, PrivatePagesAreRemovedAtQuit) {
    TempDir dir, runtime;
    const std::string record = dir.file("page-path");
    const std::string opener = dir.file("xdg-open");
    testsupport::WriteFile(opener, "#!/bin/sh\necho \"$1\" > " + record + ".tmp && mv " + record + ".tmp " + record + "\n");
    chmod(opener.c_str(), 0700);
    ScopedEnv path("PATH", dir.path() + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "");
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path());
    std::string page;
    {
        kest::platform::SystemWorkspace workspace;
        ASSERT_TRUE(workspace.openPrivateURL("https://gw.example/zent/reopen?sv_sessionid=abc"));
        ASSERT_TRUE(WaitLong([&] { return testsupport::FileExists(record); }));
        page = testsupport::ReadFile(record);
        page.pop_back();
        EXPECT_TRUE(fs::exists(page));
        // Only web addresses are opened.
        EXPECT_FALSE(workspace.openPrivateURL("file:///etc/passwd"));
        EXPECT_FALSE(workspace.openPrivateURL("-h"));
    }
    EXPECT_FALSE(fs::exists(page));
    EXPECT_TRUE(fs::is_empty(runtime.path()));
}

TEST(Workspace, RecordingWorkspaceStandsInForTests) {
    kest::platform::RecordingWorkspace recording;
    kest::platform::SetCurrentWorkspace(&recording);
    recording.setRunning({{42, "/a/KestVPN-Client.app/Contents/MacOS/KestVPN", "/a/KestVPN-Client.app",
                           "com.varnel.sslvpnclient.KestVPN"}});
    EXPECT_EQ(kest::platform::RunningApplicationsWithIdentifier(kest::platform::CurrentWorkspace(), "com.varnel.sslvpnclient.KestVPN")
                  .size(),
              1u);
    EXPECT_TRUE(kest::platform::CurrentWorkspace().openURL("https://x/"));
    recording.setOpenResult(false);
    EXPECT_FALSE(kest::platform::CurrentWorkspace().openURL("https://y/"));
    std::string error;
    EXPECT_GT(kest::platform::CurrentWorkspace().launchApplication("/a/KestVPN-Client.app", &error), 0);
    EXPECT_EQ(recording.openedURLs(), (std::vector<std::string>{"https://x/", "https://y/"}));
    EXPECT_EQ(recording.launchedPaths(), std::vector<std::string>{"/a/KestVPN-Client.app"});
    kest::platform::SetCurrentWorkspace(nullptr);
    EXPECT_NE(&kest::platform::CurrentWorkspace(), &recording);
}

TEST(LoginItems, EntryIsWrittenAndRemovedInTheAutostartFolder) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.file("config"));
    std::string helper = MakeBundle(dir.file("odd $dir \"q\" 100% back\\slash"), "KestHelper",
                                    {{"CFBundleIdentifier", "com.varnel.KestHelper"},
                                     {"CFBundleExecutable", "KestHelper"},
                                     {"CFBundleName", "KestHelper"}},
                                    "KestHelper");
    const std::string entry = dir.file("config/autostart/com.varnel.KestHelper.desktop");
    EXPECT_EQ(kest::platform::LoginItemEntryPath(kest::platform::kHelperIdentifier), entry);
    EXPECT_FALSE(kest::platform::IsLoginItemEnabled(kest::platform::kHelperIdentifier));

    std::string error;
    ASSERT_TRUE(kest::platform::SetLoginItemEnabledForBundle(kest::platform::kHelperIdentifier, helper, true, &error)) << error;
    EXPECT_TRUE(kest::platform::IsLoginItemEnabled(kest::platform::kHelperIdentifier));
    std::string content = testsupport::ReadFile(entry);
    EXPECT_EQ(content.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(content.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(content.find("\nName=KestHelper\n"), std::string::npos);
    // The helper starts the tray application: the tray host gets time to appear.
    EXPECT_NE(content.find("\nX-GNOME-Autostart-Delay=5\n"), std::string::npos);
    // Quoted as one argument: \\ before " ` $, four for a backslash, % doubled.
    std::string exe =
        dir.path() + "/odd \\\\$dir \\\\\"q\\\\\" 100%% back\\\\\\\\slash/KestHelper.app/Contents/MacOS/KestHelper";
    EXPECT_NE(content.find("\nExec=\"" + exe + "\"\n"), std::string::npos) << content;

    // Registering again replaces the entry; unregistering removes it, twice is fine.
    ASSERT_TRUE(kest::platform::SetLoginItemEnabledForBundle(kest::platform::kHelperIdentifier, helper, true, &error)) << error;
    ASSERT_TRUE(kest::platform::SetLoginItemEnabled(kest::platform::kHelperIdentifier, false, &error)) << error;
    EXPECT_FALSE(testsupport::FileExists(entry));
    EXPECT_TRUE(kest::platform::SetLoginItemEnabled(kest::platform::kHelperIdentifier, false, &error)) << error;
}

TEST(LoginItems, HelperIsFoundInsideTheMainBundleAndBadRequestsFail) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.file("config"));
    std::string app = MakeBundle(dir.path(), "KestVPN-Client", {{"CFBundleIdentifier", "com.varnel.sslvpnclient.KestVPN"}});
    std::string loginItems = app + "/Contents/Library/LoginItems";
    std::string error;

    Bundle::setMainBundlePath(app);
    EXPECT_FALSE(kest::platform::SetLoginItemEnabled(kest::platform::kHelperIdentifier, true, &error));
    EXPECT_NE(error.find("no login item"), std::string::npos) << error;

    MakeBundle(loginItems, "Other", {{"CFBundleIdentifier", "com.varnel.Other"}, {"CFBundleExecutable", "Other"}}, "Other");
    std::string helper = MakeBundle(loginItems, "KestHelper",
                                    {{"CFBundleIdentifier", "com.varnel.KestHelper"}, {"CFBundleExecutable", "KestHelper"}},
                                    "KestHelper");
    ASSERT_TRUE(kest::platform::SetLoginItemEnabled(kest::platform::kHelperIdentifier, true, &error)) << error;
    EXPECT_NE(testsupport::ReadFile(dir.file("config/autostart/com.varnel.KestHelper.desktop"))
                  .find(helper + "/Contents/MacOS/KestHelper"),
              std::string::npos);
    Bundle::setMainBundlePath(KEST_BUNDLE_DIR);

    // Identifiers become file names: anything but reverse-DNS characters is refused.
    for (const char* bad : {"", "../evil", "a/b", ".hidden", "x y"}) {
        EXPECT_FALSE(kest::platform::SetLoginItemEnabledForBundle(bad, helper, true, &error)) << bad;
        EXPECT_FALSE(kest::platform::SetLoginItemEnabledForBundle(bad, helper, false, &error)) << bad;
    }
    EXPECT_EQ(fs::directory_iterator(dir.file("config/autostart"))->path().filename(), "com.varnel.KestHelper.desktop");
    // A helper bundle without an executable is no login item.
    std::string empty = MakeBundle(dir.path(), "Empty", {{"CFBundleIdentifier", "com.varnel.KestHelper"}});
    EXPECT_FALSE(kest::platform::SetLoginItemEnabledForBundle(kest::platform::kHelperIdentifier, empty, true, &error));
}

TEST(LoginItems, StartUpRewritesAnExistingEntryForTheBundleRunningNow) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.file("config"));
    const PlistValue::Dict helperInfo{{"CFBundleIdentifier", "com.varnel.KestHelper"},
                                      {"CFBundleExecutable", "KestHelper"}};
    const std::string entry = dir.file("config/autostart/com.varnel.KestHelper.desktop");
    std::string error;

    // No entry: the user never asked to start at login, nothing is written.
    std::string app = MakeBundle(dir.file("new"), "KestVPN-Client", {{"CFBundleIdentifier", "com.varnel.sslvpnclient.KestVPN"}});
    std::string helper = MakeBundle(app + "/Contents/Library/LoginItems", "KestHelper", helperInfo, "KestHelper");
    Bundle::setMainBundlePath(app);
    EXPECT_TRUE(kest::platform::RefreshLoginItem(kest::platform::kHelperIdentifier, &error)) << error;
    EXPECT_FALSE(fs::exists(entry));

    // An entry left by a bundle that has moved starts the one running now.
    std::string old = MakeBundle(dir.file("old"), "KestHelper", helperInfo, "KestHelper");
    ASSERT_TRUE(kest::platform::SetLoginItemEnabledForBundle(kest::platform::kHelperIdentifier, old, true, &error)) << error;
    fs::remove_all(dir.file("old"));
    EXPECT_TRUE(kest::platform::RefreshLoginItem(kest::platform::kHelperIdentifier, &error)) << error;
    const std::string content = testsupport::ReadFile(entry);
    EXPECT_NE(content.find(helper + "/Contents/MacOS/KestHelper"), std::string::npos) << content;
    EXPECT_EQ(content.find(dir.file("old")), std::string::npos) << content;

    // A bundle without its helper cannot rewrite it: told, and the entry stays.
    fs::remove_all(app + "/Contents/Library");
    EXPECT_FALSE(kest::platform::RefreshLoginItem(kest::platform::kHelperIdentifier, &error));
    EXPECT_TRUE(fs::exists(entry));
    Bundle::setMainBundlePath(KEST_BUNDLE_DIR);
}
