// SPDX-License-Identifier: Apache-2.0
// Small private web pages that forward the browser to a URL carrying a
// secret (the resource list's session id), so the URL itself never stands in
// the arguments of the opener or the browser, where every local user can read
// it in /proc/PID/cmdline. Each page is a new file of mode 0600 in the user's
// runtime folder, removed after its lifetime or when this object goes (at
// quit).
#pragma once

#include <QObject>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace kest::platform {

class ForwardingPages {
public:
    explicit ForwardingPages(std::chrono::milliseconds lifetime);
    ~ForwardingPages();
    ForwardingPages(const ForwardingPages&) = delete;
    ForwardingPages& operator=(const ForwardingPages&) = delete;

    // Writes a page that forwards to url; answers its path, or empty with
    // *error set.
    std::string create(const std::string& url, std::string* error);
    // Removes the pages whose lifetime is over (all of them with all set).
    void removeExpired(bool all = false);
    // Removes one page now.
    void remove(const std::string& path);

private:
    struct Page {
        std::string path;
        std::chrono::steady_clock::time_point expires;
    };
    std::chrono::milliseconds lifetime_;
    std::mutex mutex_;
    std::vector<Page> pages_;
    QObject timers_;  // the removal timers end with this object
};

// The page's text: an HTML document whose refresh and link lead to url, the
// URL HTML-escaped wherever it appears.
std::string ForwardingPageText(const std::string& url);

// The folder for private pages: $XDG_RUNTIME_DIR when it is set and private
// to this user (owned, no access for group and others), else the folder
// "KestVPN" in the user's cache folder (made with mode 0700), checked the same
// way. Empty with *error set when neither is.
std::string PrivatePageFolder(std::string* error);

}  // namespace kest::platform
