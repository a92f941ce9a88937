// SPDX-License-Identifier: Apache-2.0
// An application bundle: <Name>.app/Contents with Info.plist, MacOS/ (the
// executables), Library/ (shared libraries, LoginItems/) and Resources/. The
// main bundle is the one around the running executable
// (/proc/self/exe = .../Contents/MacOS/<exe>).
#pragma once

#include <optional>
#include <string>

#include "platform/PlistValue.h"

namespace kest::platform {

inline constexpr const char* kApplicationIdentifier = "com.varnel.sslvpnclient.KestVPN";

class Bundle {
public:
    // bundlePath is the .app folder. Reads Contents/Info.plist; a missing or
    // broken one leaves the bundle without info values (see infoError()).
    explicit Bundle(std::string bundlePath);

    // The bundle around the running executable. When the executable is not
    // inside a bundle (a test program), the bundle path is empty and every
    // path answer is empty, unless setMainBundlePath() named one.
    static const Bundle& main();
    static void setMainBundlePath(const std::string& bundlePath);

    bool isValid() const { return !bundlePath_.empty(); }
    const std::string& bundlePath() const { return bundlePath_; }
    std::string contentsPath() const;
    std::string executableFolder() const;  // Contents/MacOS
    std::string libraryPath() const;       // Contents/Library
    std::string resourcesPath() const;     // Contents/Resources
    std::string infoPlistPath() const;
    // Contents/MacOS/<CFBundleExecutable>, empty without that key.
    std::string executablePath() const;

    const PlistValue::Dict& info() const { return info_; }
    const std::string& infoError() const { return infoError_; }
    std::optional<PlistValue> infoValue(const std::string& key) const;
    // The string under key, empty when absent or not a string.
    std::string infoString(const std::string& key) const;
    std::string identifier() const { return infoString("CFBundleIdentifier"); }
    std::string shortVersion() const { return infoString("CFBundleShortVersionString"); }

    // Resources/<name>.<type> (or Resources/<name> for an empty type) when the
    // file exists, else empty.
    std::string pathForResource(const std::string& name, const std::string& type) const;

private:
    std::string bundlePath_;
    PlistValue::Dict info_;
    std::string infoError_;
};

// The .app folder that holds executable path (.../X.app/Contents/MacOS/exe),
// empty when the path is not inside a bundle.
std::string BundlePathForExecutable(const std::string& executablePath);

}  // namespace kest::platform
