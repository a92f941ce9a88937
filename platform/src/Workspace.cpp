// SPDX-License-Identifier: Apache-2.0
#include "platform/Workspace.h"

#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ForwardingPages.h"
#include "platform/Bundle.h"
#include "platform/Log.h"

namespace kest::platform {
namespace {

std::atomic<Workspace*> g_workspace{nullptr};

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Only web and mail addresses go to the browser: anything else (a file, a
// text starting with '-') could make the opener do something else.
bool IsOpenableURL(const std::string& url) {
    QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    if (!u.isValid()) return false;
    QString scheme = u.scheme().toLower();
    if (scheme == "mailto") return !u.path().isEmpty();
    return (scheme == "http" || scheme == "https") && !u.host().isEmpty();
}

bool ReadAllFd(int fd, void* buf, size_t size) {
    auto* p = static_cast<char*>(buf);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Starts argv[0] (a path, or a name looked up in PATH when searchPath) in a
// new session, detached: a double fork so that no zombie is left behind.
// Answers the program's process id, or -1 with *error set.
pid_t SpawnDetached(const std::vector<std::string>& args, bool searchPath, std::string* error) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        SetError(error, std::string("cannot start: ") + strerror(errno));
        return -1;
    }
    pid_t child = fork();
    if (child < 0) {
        SetError(error, std::string("cannot start: ") + strerror(errno));
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::close(fds[0]);
        setsid();
        pid_t grandchild = fork();
        if (grandchild < 0) _exit(1);
        if (grandchild == 0) {
            // The program starts clean: default signal handling, nothing
            // blocked, and none of our descriptors (sockets, the lock file)
            // beyond the standard three; the error pipe closes on exec.
            for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
            if (searchPath)
                execvp(argv[0], argv.data());
            else
                execv(argv[0], argv.data());
            int e = errno;
            ssize_t ignored = ::write(fds[1], &e, sizeof e);
            (void)ignored;
            _exit(127);
        }
        ssize_t ignored = ::write(fds[1], &grandchild, sizeof grandchild);
        (void)ignored;
        _exit(0);
    }
    ::close(fds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t pid = -1;
    bool havePid = ReadAllFd(fds[0], &pid, sizeof pid);
    int execErrno = 0;
    bool execFailed = havePid && ReadAllFd(fds[0], &execErrno, sizeof execErrno);
    ::close(fds[0]);
    if (!havePid) {
        SetError(error, "cannot start: the launcher process failed");
        return -1;
    }
    if (execFailed) {
        SetError(error, std::string("cannot start ") + args[0] + ": " + strerror(execErrno));
        return -1;
    }
    return pid;
}

std::string ReadLink(const std::string& path) {
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string target(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
        target.resize(target.size() - deleted.size());
    return target;
}

}  // namespace

Workspace::~Workspace() = default;

Workspace& CurrentWorkspace() {
    Workspace* w = g_workspace.load();
    if (w) return *w;
    static SystemWorkspace system;
    return system;
}

void SetCurrentWorkspace(Workspace* workspace) { g_workspace.store(workspace); }

SystemWorkspace::SystemWorkspace(std::chrono::milliseconds pageLifetime)
    : pages_(std::make_unique<ForwardingPages>(pageLifetime)) {}

SystemWorkspace::~SystemWorkspace() = default;

bool SystemWorkspace::openPrivateURL(const std::string& url) {
    if (!IsOpenableURL(url)) return false;
    std::string error;
    const std::string page = pages_->create(url, &error);
    if (page.empty()) {
        Log("cannot open the page: %s", error.c_str());  // names files, never the URL
        return false;
    }
    if (SpawnDetached({"xdg-open", page}, true, &error) > 0) return true;
    pages_->remove(page);
    return false;
}

bool SystemWorkspace::openURL(const std::string& url) {
    // The URL may carry a session id, so it must never reach a log. Qt's
    // QDesktopServices writes the URL to the log whenever the desktop cannot
    // open it; xdg-open, which Qt runs on these desktops anyway, is called
    // directly instead, with the URL as its one argument and no shell.
    if (!IsOpenableURL(url)) return false;
    std::string error;
    return SpawnDetached({"xdg-open", url}, true, &error) > 0;
}

std::vector<RunningApplication> SystemWorkspace::runningApplications() {
    std::vector<RunningApplication> apps;
    DIR* proc = opendir("/proc");
    if (!proc) return apps;
    uid_t me = getuid();
    std::map<std::string, std::string> identifiers;  // bundle path -> identifier, read once per call
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        std::string dir = std::string("/proc/") + entry->d_name;
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
        std::string exe = ReadLink(dir + "/exe");
        std::string bundle = BundlePathForExecutable(exe);
        if (bundle.empty()) continue;
        auto it = identifiers.find(bundle);
        if (it == identifiers.end()) it = identifiers.emplace(bundle, Bundle(bundle).identifier()).first;
        if (it->second.empty()) continue;
        apps.push_back(RunningApplication{static_cast<pid_t>(pid), exe, bundle, it->second});
    }
    closedir(proc);
    return apps;
}

pid_t SystemWorkspace::launchApplication(const std::string& path, std::string* error) {
    std::string executable = path;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        SetError(error, "cannot start " + path + ": " + strerror(errno));
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        executable = Bundle(path).executablePath();
        if (executable.empty()) {
            SetError(error, "cannot start " + path + ": the bundle names no executable");
            return -1;
        }
    }
    if (access(executable.c_str(), X_OK) != 0) {
        SetError(error, "cannot start " + executable + ": " + strerror(errno));
        return -1;
    }
    return SpawnDetached({executable}, false, error);
}

bool SystemWorkspace::showInFileManager(const std::string& path) {
    char resolved[PATH_MAX];
    struct stat st {};
    if (realpath(path.c_str(), resolved) == nullptr || stat(resolved, &st) != 0) return false;
    std::string folder(resolved);
    if (!S_ISDIR(st.st_mode)) folder = folder.substr(0, std::max<size_t>(folder.rfind('/'), 1));
    // An absolute path: never taken for an option of the opener.
    std::string error;
    return SpawnDetached({"xdg-open", folder}, true, &error) > 0;
}

std::vector<RunningApplication> RunningApplicationsWithIdentifier(Workspace& workspace, const std::string& identifier) {
    std::vector<RunningApplication> found;
    for (auto& app : workspace.runningApplications())
        if (app.bundleIdentifier == identifier) found.push_back(std::move(app));
    return found;
}

// --- RecordingWorkspace ---------------------------------------------------

bool RecordingWorkspace::openURL(const std::string& url) {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return openResult_;
}

bool RecordingWorkspace::openPrivateURL(const std::string& url) {
    std::lock_guard lock(mutex_);
    private_.push_back(url);
    return openResult_;
}

std::vector<std::string> RecordingWorkspace::privateURLs() const {
    std::lock_guard lock(mutex_);
    return private_;
}

std::vector<RunningApplication> RecordingWorkspace::runningApplications() {
    std::lock_guard lock(mutex_);
    return running_;
}

pid_t RecordingWorkspace::launchApplication(const std::string& path, std::string*) {
    std::lock_guard lock(mutex_);
    launched_.push_back(path);
    return 1;
}

bool RecordingWorkspace::showInFileManager(const std::string& path) {
    std::lock_guard lock(mutex_);
    shown_.push_back(path);
    return openResult_;
}

std::vector<std::string> RecordingWorkspace::shownPaths() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

void RecordingWorkspace::setRunning(std::vector<RunningApplication> apps) {
    std::lock_guard lock(mutex_);
    running_ = std::move(apps);
}

void RecordingWorkspace::setOpenResult(bool ok) {
    std::lock_guard lock(mutex_);
    openResult_ = ok;
}

std::vector<std::string> RecordingWorkspace::openedURLs() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<std::string> RecordingWorkspace::launchedPaths() const {
    std::lock_guard lock(mutex_);
    return launched_;
}

}  // namespace kest::platform
