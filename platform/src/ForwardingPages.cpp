// SPDX-License-Identifier: Apache-2.0
#include "ForwardingPages.h"

#include <QCoreApplication>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HomeFolder.h"
#include "common/UniqueFd.h"
#include "platform/PrivateFiles.h"

namespace kest::platform {
namespace {

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

std::string HtmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Why folder is not private to this user; empty when it is.
std::string NotPrivate(const std::string& folder) {
    const kest::common::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return folder + ": " + std::strerror(errno);
    if (std::string reason = UnsafeFolderReason(fd.get(), folder, false); !reason.empty()) return reason;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return folder + " may be read by other users";
    return {};
}

}  // namespace

std::string ForwardingPageText(const std::string& url) {
    const std::string escaped = HtmlEscaped(url);
    return "<!DOCTYPE html>\n"
           "<html><head><meta charset=\"utf-8\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<meta http-equiv=\"refresh\" content=\"0;url=" + escaped + "\">\n"
           "<title>KestVPN</title></head>\n"
           "<body><a href=\"" + escaped + "\">" + escaped + "</a></body></html>\n";
}

std::string PrivatePageFolder(std::string* error) {
    std::string why;
    if (const char* runtime = getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        why = NotPrivate(runtime);
        if (why.empty()) return runtime;
    }
    const std::string home = HomeFolder();
    if (home.empty()) {
        SetError(error, why.empty() ? "no runtime folder and no home folder" : why);
        return {};
    }
    const std::string cache = home + "/.cache";
    const std::string folder = cache + "/KestVPN";
    mkdir(cache.c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    if (std::string reason = NotPrivate(folder); !reason.empty()) {
        SetError(error, why.empty() ? reason : why + "; " + reason);
        return {};
    }
    return folder;
}

ForwardingPages::ForwardingPages(std::chrono::milliseconds lifetime) : lifetime_(lifetime) {}

ForwardingPages::~ForwardingPages() { removeExpired(true); }

std::string ForwardingPages::create(const std::string& url, std::string* error) {
    removeExpired();
    const std::string folder = PrivatePageFolder(error);
    if (folder.empty()) return {};
    const kest::common::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        SetError(error, folder + ": " + std::strerror(errno));
        return {};
    }
    std::string name, why;
    kest::common::UniqueFd fd(CreateNewFileAt(dir.get(), "kestvpn-resources-", ".html", &name, &why));
    if (!fd) {
        SetError(error, why);
        return {};
    }
    const std::string path = folder + "/" + name;
    const std::string text = ForwardingPageText(url);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done != text.size() || fd.close() != 0) {
        SetError(error, "cannot write " + path + ": " + std::strerror(errno));
        ::unlinkat(dir.get(), name.c_str(), 0);
        return {};
    }
    {
        std::lock_guard lock(mutex_);
        pages_.push_back({path, std::chrono::steady_clock::now() + lifetime_});
    }
    // On the event loop when there is one; otherwise the next page or the
    // end of this object removes it.
    if (QCoreApplication::instance()) QTimer::singleShot(lifetime_, &timers_, [this, path] { remove(path); });
    return path;
}

void ForwardingPages::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto it = pages_.begin(); it != pages_.end(); ++it) {
        if (it->path != path) continue;
        ::unlink(it->path.c_str());
        pages_.erase(it);
        return;
    }
}

void ForwardingPages::removeExpired(bool all) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = pages_.begin(); it != pages_.end();) {
        if (all || it->expires <= now) {
            ::unlink(it->path.c_str());
            it = pages_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace kest::platform
