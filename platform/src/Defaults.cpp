// SPDX-License-Identifier: Apache-2.0
#include "platform/Defaults.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "HomeFolder.h"
#include "common/UniqueFd.h"
#include "platform/PlistIO.h"

namespace kest::platform {
namespace {

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// mkdir -p with mode 0700 for the folders we create.
bool MakeFolders(const std::string& folder) {
    if (folder.empty()) return true;
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    auto slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The domain's file as found now.
enum class FileState { Missing, Loaded, Unreadable };

FileState ReadDomainFile(const std::string& path, PlistValue::Dict* out, std::string* error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return FileState::Missing;
    PlistValue root;
    if (!ReadPlistFile(path, &root, error)) return FileState::Unreadable;
    if (!root.isDict()) {
        SetError(error, path + ": settings file does not hold a dictionary");
        return FileState::Unreadable;
    }
    *out = std::move(*root.asDict());
    return FileState::Loaded;
}

// The lock file's whole-file lock, held from take() until the object goes
// away. Another process's writer may hold it for a moment; a writer that
// hangs makes this one give up after a bounded wait instead of hanging too.
class WriterLock {
public:
    bool take(const std::string& lockPath, std::string* error) {
        fd_.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd_) {
            SetError(error, "cannot open the lock file " + lockPath + ": " + strerror(errno));
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Defaults::kLockWaitSeconds);
        auto pause = std::chrono::milliseconds(1);
        while (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                SetError(error, "cannot lock " + lockPath + ": " + strerror(errno));
                return false;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                SetError(error, "another program has held the lock file " + lockPath + " for over " +
                                    std::to_string(Defaults::kLockWaitSeconds) + " s");
                return false;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
        return true;
    }

private:
    kest::common::UniqueFd fd_;  // closing it drops the lock
};

std::mutex g_standardMutex;
Defaults* g_standard = nullptr;

}  // namespace

Defaults::Defaults(std::string path) : values_(std::make_shared<PlistValue::Dict>()) { resetTo(std::move(path)); }

void Defaults::resetTo(std::string path) {
    std::lock_guard writeLock(writeMutex_);
    path_ = std::move(path);
    std::string error;
    auto values = std::make_shared<PlistValue::Dict>();
    const bool broken = ReadDomainFile(path_, values.get(), &error) == FileState::Unreadable;
    if (broken) values->clear();
    std::lock_guard stateLock(stateMutex_);
    values_ = std::move(values);
    loadError_ = broken ? error : std::string();
}

std::string Defaults::defaultStandardPath() { return ConfigFolder() + "/KestVPN/" + kDefaultsFileName; }

Defaults& Defaults::standard() {
    std::lock_guard lock(g_standardMutex);
    if (!g_standard) g_standard = new Defaults(defaultStandardPath());  // lives for the process
    return *g_standard;
}

void Defaults::setStandardPath(std::string path) {
    std::lock_guard lock(g_standardMutex);
    if (!g_standard)
        g_standard = new Defaults(std::move(path));
    else
        g_standard->resetTo(std::move(path));
}

void Defaults::setStandardFolder(const std::string& folder) { setStandardPath(folder + "/" + kDefaultsFileName); }

std::string Defaults::loadError() const {
    std::lock_guard lock(stateMutex_);
    return loadError_;
}

std::shared_ptr<const PlistValue::Dict> Defaults::current() const {
    std::lock_guard lock(stateMutex_);
    return values_;
}

std::optional<PlistValue> Defaults::objectForKey(const std::string& key) const {
    auto values = current();
    auto it = values->find(key);
    if (it == values->end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Defaults::stringForKey(const std::string& key) const {
    auto values = current();
    auto it = values->find(key);
    if (it == values->end() || !it->second.isString()) return std::nullopt;
    return *it->second.asString();
}

std::optional<PlistValue::Dict> Defaults::dictionaryForKey(const std::string& key) const {
    auto values = current();
    auto it = values->find(key);
    if (it == values->end() || !it->second.isDict()) return std::nullopt;
    return *it->second.asDict();
}

std::optional<PlistValue::Array> Defaults::arrayForKey(const std::string& key) const {
    auto values = current();
    auto it = values->find(key);
    if (it == values->end() || !it->second.isArray()) return std::nullopt;
    return *it->second.asArray();
}

std::optional<bool> Defaults::boolForKey(const std::string& key) const {
    auto values = current();
    auto it = values->find(key);
    return it == values->end() ? std::nullopt : it->second.asBool();
}

std::optional<int64_t> Defaults::integerForKey(const std::string& key) const {
    auto values = current();
    auto it = values->find(key);
    return it == values->end() ? std::nullopt : it->second.asInteger();
}

std::optional<PlistValue::Data> Defaults::dataForKey(const std::string& key) const {
    auto values = current();
    auto it = values->find(key);
    if (it == values->end() || !it->second.isData()) return std::nullopt;
    return *it->second.asData();
}

PlistValue::Dict Defaults::snapshot() const { return *current(); }

bool Defaults::setObject(const std::string& key, PlistValue value, std::string* error) {
    if (value.isNone()) return removeObject(key, error);
    return update([&](PlistValue::Dict& dict) { dict[key] = std::move(value); }, error);
}

bool Defaults::removeObject(const std::string& key, std::string* error) {
    return update([&](PlistValue::Dict& dict) { dict.erase(key); }, error);
}

bool Defaults::update(const std::function<void(PlistValue::Dict&)>& edit, std::string* error) {
    return updateIf(
        [&](PlistValue::Dict& values) {
            edit(values);
            return true;
        },
        error);
}

bool Defaults::updateIf(const std::function<bool(PlistValue::Dict&)>& edit, std::string* error) {
    std::lock_guard writeLock(writeMutex_);
    std::string folder = FolderOf(path_);
    if (!MakeFolders(folder)) {
        SetError(error, "cannot write " + path_ + ": cannot create folder " + folder + ": " + strerror(errno));
        return false;
    }
    WriterLock fileLock;
    std::string why;
    if (!fileLock.take(lockPath(), &why)) {
        SetError(error, "cannot write " + path_ + ": " + why);
        return false;
    }

    // The file as it is now: another process may have changed it since this
    // one read it. An unreadable file is kept for the user, never
    // overwritten; the write then starts from the last values known here.
    PlistValue::Dict fresh;
    std::string readError;
    const FileState state = ReadDomainFile(path_, &fresh, &readError);
    const bool keepBroken = state == FileState::Unreadable;
    if (keepBroken) fresh = *current();
    PlistValue next{PlistValue::Dict(fresh)};
    auto publish = [&](PlistValue::Dict values) {
        auto shared = std::make_shared<const PlistValue::Dict>(std::move(values));
        std::lock_guard stateLock(stateMutex_);
        values_ = std::move(shared);
        loadError_.clear();  // the file is whole
    };

    if (!edit(*next.asDict())) {
        if (!keepBroken) publish(std::move(fresh));
        return true;
    }
    // Empty values cannot be stored; an edit that leaves one removes the key.
    for (auto it = next.asDict()->begin(); it != next.asDict()->end();)
        it = it->second.isNone() ? next.asDict()->erase(it) : std::next(it);

    std::string reason;
    if (!CanWriteXmlPlist(next, &reason)) {
        SetError(error, "cannot write " + path_ + ": " + reason);
        return false;
    }
    if (keepBroken) {
        std::string aside = path_ + ".broken";
        if (rename(path_.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
            SetError(error, "cannot keep the unreadable settings file as " + aside + ": " + strerror(errno));
            return false;
        }
    }
    if (!WriteFileAtomic(path_, ToXmlPlist(next), error)) return false;
    publish(std::move(*next.asDict()));
    return true;
}

bool Defaults::reload(std::string* error) {
    resetTo(path_);
    std::string e = loadError();
    if (!e.empty()) SetError(error, e);
    return e.empty();
}

bool Defaults::refresh(std::string* error) {
    auto values = std::make_shared<PlistValue::Dict>();
    if (ReadDomainFile(path_, values.get(), error) == FileState::Unreadable) return false;
    std::lock_guard stateLock(stateMutex_);
    values_ = std::move(values);
    loadError_.clear();
    return true;
}

}  // namespace kest::platform
