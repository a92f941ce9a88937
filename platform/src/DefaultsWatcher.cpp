// SPDX-License-Identifier: Apache-2.0
#include "platform/DefaultsWatcher.h"

#include <sys/stat.h>

namespace kest::platform {
namespace {

constexpr int kSettleMs = 50;
constexpr int kPollMs = 2000;

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

DefaultsWatcher::DefaultsWatcher(Defaults& defaults, std::function<void()> changed)
    : defaults_(defaults), changed_(std::move(changed)) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    QObject::connect(&settle_, &QTimer::timeout, [this] { check(); });
    QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, [this] { settle_.start(); });
    QObject::connect(&watcher_, &QFileSystemWatcher::fileChanged, [this] { settle_.start(); });
    poll_.setInterval(kPollMs);
    QObject::connect(&poll_, &QTimer::timeout, [this] { check(); });
    poll_.start();
    seen_ = stampNow();
    watchPaths();
}

DefaultsWatcher::Stamp DefaultsWatcher::stampNow() const {
    Stamp stamp;
    struct stat st {};
    if (stat(defaults_.path().c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.changedNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return stamp;
}

void DefaultsWatcher::watchPaths() {
    const QString folder = QString::fromStdString(FolderOf(defaults_.path()));
    const QString file = QString::fromStdString(defaults_.path());
    // Paths that do not exist (yet) are refused by the watcher; the poll
    // adds them once they do.
    if (!watcher_.directories().contains(folder)) watcher_.addPath(folder);
    if (!watcher_.files().contains(file)) watcher_.addPath(file);
}

void DefaultsWatcher::check() {
    watchPaths();
    const Stamp now = stampNow();
    if (now == seen_) return;
    seen_ = now;
    const PlistValue::Dict before = defaults_.snapshot();
    // A file another program left unreadable keeps the values known here.
    if (!defaults_.refresh()) return;
    if (defaults_.snapshot() != before && changed_) changed_();
}

}  // namespace kest::platform
