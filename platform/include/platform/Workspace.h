// SPDX-License-Identifier: Apache-2.0
// The desktop workspace: open a URL in the default browser, list running
// applications by bundle identifier, launch an application by path, show a
// file in the file manager. Code uses CurrentWorkspace(); tests install a
// RecordingWorkspace.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kest::platform {

struct RunningApplication {
    pid_t pid = 0;
    std::string executablePath;
    std::string bundlePath;        // enclosing .app folder
    std::string bundleIdentifier;  // CFBundleIdentifier of its Info.plist
};

class Workspace {
public:
    virtual ~Workspace();
    // Opens http, https and mailto URLs in the default browser (xdg-open
    // here); the URL is one argument, never seen by a shell, never logged.
    virtual bool openURL(const std::string& url) = 0;
    // Opens a URL that carries a secret (a session id) the same way, but the
    // URL never reaches another process's arguments or environment, where
    // every local user could read it.
    virtual bool openPrivateURL(const std::string& url) = 0;
    // Applications running from a bundle (processes of this user whose
    // executable sits in X.app/Contents/MacOS and whose Info.plist names an
    // identifier).
    virtual std::vector<RunningApplication> runningApplications() = 0;
    // Launches a bundle (.app folder: its CFBundleExecutable) or an executable
    // file, detached, without a shell. Answers the new process id, or -1 with
    // *error set.
    virtual pid_t launchApplication(const std::string& path, std::string* error) = 0;
    // Shows a file in the desktop's file manager (here: opens the folder that
    // holds it). The path is one argument, never seen by a shell. False when
    // the file is not there or no file manager could be started.
    virtual bool showInFileManager(const std::string& path) = 0;
};

Workspace& CurrentWorkspace();
void SetCurrentWorkspace(Workspace* workspace);  // nullptr: the system workspace

class ForwardingPages;

// The real one: xdg-open, /proc, fork/exec. A private URL goes to xdg-open as
// the path of a forwarding page (mode 0600, in $XDG_RUNTIME_DIR) that leads
// the browser on; each page is removed after pageLifetime or when the
// workspace goes away at quit.
class SystemWorkspace : public Workspace {
public:
    explicit SystemWorkspace(std::chrono::milliseconds pageLifetime = std::chrono::minutes(1));
    ~SystemWorkspace() override;
    bool openURL(const std::string& url) override;
    bool openPrivateURL(const std::string& url) override;
    std::vector<RunningApplication> runningApplications() override;
    pid_t launchApplication(const std::string& path, std::string* error) override;
    bool showInFileManager(const std::string& path) override;

private:
    std::unique_ptr<ForwardingPages> pages_;
};

// Applications currently running with the given bundle identifier.
std::vector<RunningApplication> RunningApplicationsWithIdentifier(Workspace& workspace, const std::string& identifier);

// For tests: records URLs and launches, answers a set list of applications.
class RecordingWorkspace : public Workspace {
public:
    bool openURL(const std::string& url) override;
    bool openPrivateURL(const std::string& url) override;
    std::vector<RunningApplication> runningApplications() override;
    pid_t launchApplication(const std::string& path, std::string* error) override;
    bool showInFileManager(const std::string& path) override;

    void setRunning(std::vector<RunningApplication> apps);
    void setOpenResult(bool ok);
    std::vector<std::string> openedURLs() const;
    std::vector<std::string> privateURLs() const;
    std::vector<std::string> launchedPaths() const;
    std::vector<std::string> shownPaths() const;

private:
    mutable std::mutex mutex_;
    bool openResult_ = true;
    std::vector<RunningApplication> running_;
    std::vector<std::string> opened_;
    std::vector<std::string> private_;
    std::vector<std::string> launched_;
    std::vector<std::string> shown_;
};

}  // namespace kest::platform
