// SPDX-License-Identifier: Apache-2.0
// Small helpers shared by the platform tests: temporary folders, files,
// running a program and collecting its output.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under /tmp, removed with its content when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

struct RunResult {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out;  // standard output
};
// Runs argv[0] with the arguments (no shell), extra "NAME=value" entries
// added to the environment.
RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

}  // namespace testsupport

namespace kest::platform {
class PlistValue;
// Readable output of values in failed expectations.
void PrintTo(const PlistValue& value, std::ostream* os);
}  // namespace kest::platform
