// SPDX-License-Identifier: Apache-2.0
#include "platform/LoginItems.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HomeFolder.h"
#include "platform/Bundle.h"
#include "platform/PlistIO.h"

namespace kest::platform {
namespace {

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// The identifier becomes a file name: reverse-DNS characters only.
bool IsValidIdentifier(const std::string& id) {
    if (id.empty() || id.size() > 200 || id[0] == '.' || id.find("..") != std::string::npos) return false;
    for (char c : id)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

std::string AutostartFolder() { return ConfigFolder() + "/autostart"; }

bool MakeFolders(const std::string& folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    auto slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// A path as one argument of a desktop entry's Exec key. First the quoting
// rule (enclose in double quotes, backslash before " ` $ \), then the escape
// rule of string values (every backslash doubled), so a literal backslash
// ends up as four; % is doubled so that it is no field code.
bool QuoteExecArgument(const std::string& path, std::string* out) {
    std::string quoted = "\"";
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += "\\\\";
        else if (c == '%') value += "%%";
        else value += c;
    }
    *out = value;
    return true;
}

// A text for a desktop entry value on one line.
std::string EntryText(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out;
}

std::string FindHelperBundle(const std::string& identifier) {
    std::string folder = Bundle::main().libraryPath();
    if (folder.empty()) return {};
    folder += "/LoginItems";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return {};
    std::string found;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".app") != 0) continue;
        std::string path = folder + "/" + name;
        if (Bundle(path).identifier() == identifier) {
            found = path;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

std::string LoginItemEntryPath(const std::string& identifier) {
    return AutostartFolder() + "/" + identifier + ".desktop";
}

bool SetLoginItemEnabledForBundle(const std::string& identifier, const std::string& helperBundlePath, bool enabled,
                                  std::string* error) {
    if (!IsValidIdentifier(identifier)) {
        SetError(error, "not a login item identifier");
        return false;
    }
    std::string entry = LoginItemEntryPath(identifier);
    if (!enabled) {
        if (unlink(entry.c_str()) != 0 && errno != ENOENT) {
            SetError(error, "cannot remove " + entry + ": " + strerror(errno));
            return false;
        }
        return true;
    }
    Bundle helper(helperBundlePath);
    std::string executable = helper.executablePath();
    if (executable.empty() || access(executable.c_str(), X_OK) != 0) {
        SetError(error, "no login item " + identifier + " at " + helperBundlePath);
        return false;
    }
    std::string exec;
    if (!QuoteExecArgument(executable, &exec)) {
        SetError(error, "the login item's path holds control characters");
        return false;
    }
    std::string name = helper.infoString("CFBundleName");
    if (name.empty()) name = executable.substr(executable.rfind('/') + 1);
    std::string content =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" + EntryText(name) + "\n"
        "Exec=" + exec + "\n"
        "NoDisplay=true\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n"
        // The helper starts the tray application: give the panel's tray host
        // a few seconds to come up first.
        "X-GNOME-Autostart-Delay=5\n"
        "X-KestVPN-Identifier=" + identifier + "\n";
    if (!MakeFolders(AutostartFolder())) {
        SetError(error, "cannot create " + AutostartFolder() + ": " + strerror(errno));
        return false;
    }
    return WriteFileAtomic(entry, content, error);
}

bool SetLoginItemEnabled(const std::string& identifier, bool enabled, std::string* error) {
    if (!enabled) return SetLoginItemEnabledForBundle(identifier, {}, false, error);
    std::string helper = FindHelperBundle(identifier);
    if (helper.empty()) {
        SetError(error, "no login item " + identifier + " in the application bundle");
        return false;
    }
    return SetLoginItemEnabledForBundle(identifier, helper, true, error);
}

bool IsLoginItemEnabled(const std::string& identifier) {
    if (!IsValidIdentifier(identifier)) return false;
    struct stat st {};
    return stat(LoginItemEntryPath(identifier).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RefreshLoginItem(const std::string& identifier, std::string* error) {
    if (!IsLoginItemEnabled(identifier)) return true;
    return SetLoginItemEnabled(identifier, true, error);
}

}  // namespace kest::platform
