#include "platform/Defaults.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "HomeFolder.h"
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

std::mutex g_standardMutex;
Defaults* g_standard = nullptr;

}  // namespace

Defaults::Defaults(std::string path) : values_(std::make_shared<PlistValue::Dict>()) { resetTo(std::move(path)); }

void Defaults::resetTo(std::string path) {
    std::lock_guard writeLock(writeMutex_);
    path_ = std::move(path);
    std::string error;
    auto values = std::make_shared<PlistValue::Dict>();
    bool broken = false;
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0 || errno != ENOENT) {
        PlistValue root;
        if (!ReadPlistFile(path_, &root, &error)) {
            broken = true;
        } else if (!root.isDict()) {
            error = path_ + ": settings file does not hold a dictionary";
            broken = true;
        } else {
            *values = std::move(*root.asDict());
        }
    }
    std::lock_guard stateLock(stateMutex_);
    values_ = std::move(values);
    loadError_ = broken ? error : std::string();
    keepBrokenFile_ = broken;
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
    std::lock_guard writeLock(writeMutex_);
    PlistValue next{PlistValue::Dict(*current())};
    edit(*next.asDict());
    // Empty values cannot be stored; an edit that leaves one removes the key.
    for (auto it = next.asDict()->begin(); it != next.asDict()->end();)
        it = it->second.isNone() ? next.asDict()->erase(it) : std::next(it);

    std::string reason;
    if (!CanWriteXmlPlist(next, &reason)) {
        SetError(error, "cannot write " + path_ + ": " + reason);
        return false;
    }
    std::string folder = FolderOf(path_);
    if (!MakeFolders(folder)) {
        SetError(error, "cannot write " + path_ + ": cannot create folder " + folder + ": " + strerror(errno));
        return false;
    }
    bool keepBroken;
    {
        std::lock_guard stateLock(stateMutex_);
        keepBroken = keepBrokenFile_;
    }
    if (keepBroken) {
        // The unreadable file is kept for the user, never overwritten.
        std::string aside = path_ + ".broken";
        if (rename(path_.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
            SetError(error, "cannot keep the unreadable settings file as " + aside + ": " + strerror(errno));
            return false;
        }
    }
    if (!WriteFileAtomic(path_, ToXmlPlist(next), error)) {
        if (keepBroken) {
            std::lock_guard stateLock(stateMutex_);
            keepBrokenFile_ = false;  // already moved aside
        }
        return false;
    }
    auto values = std::make_shared<const PlistValue::Dict>(std::move(*next.asDict()));
    std::lock_guard stateLock(stateMutex_);
    values_ = std::move(values);
    keepBrokenFile_ = false;
    loadError_.clear();  // the file is whole again
    return true;
}

bool Defaults::reload(std::string* error) {
    resetTo(path_);
    std::string e = loadError();
    if (!e.empty()) SetError(error, e);
    return e.empty();
}

}  // namespace kest::platform
