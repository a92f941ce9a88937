// SPDX-License-Identifier: Apache-2.0
// The report file: readable by its owner only whatever the umask, complete
// or absent, never written through a link or over a file that is there, and
// no temporary file left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "diagnostics/DiagnosticsReport.h"

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReportFile, OwnerOnlyAndNeverOverAnythingThere) {
    std::string dir = std::filesystem::temp_directory_path() / "kest-diag-file-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::ofstream(dir + "/kept.txt") << "kept";
    ASSERT_EQ(symlink((dir + "/kept.txt").c_str(), (dir + "/link.txt").c_str()), 0);
    const mode_t oldMask = umask(0);  // the mode must not depend on the umask

    struct Case {
        const char* what;
        std::string path;
        bool written;
        std::vector<std::string> namesAfter;  // the folder's files afterwards
    } cases[] = {
        {"a new file", dir + "/report.txt", true, {"kept.txt", "link.txt", "report.txt"}},
        {"a file that is there", dir + "/kept.txt", false, {"kept.txt", "link.txt", "report.txt"}},
        {"a link that is there", dir + "/link.txt", false, {"kept.txt", "link.txt", "report.txt"}},
        {"a folder that is not there", dir + "/missing/report.txt", false, {"kept.txt", "link.txt", "report.txt"}},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(kest::diagnostics::WriteReportFile(c.path, "report text\n", &error), c.written) << c.what;
        EXPECT_EQ(error.empty(), c.written) << c.what << ": " << error;
        EXPECT_EQ(Names(dir), c.namesAfter) << c.what;
        if (c.written) {
            struct stat st {};
            ASSERT_EQ(lstat(c.path.c_str(), &st), 0) << c.what;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
            EXPECT_EQ(Read(c.path), "report text\n") << c.what;
        }
        EXPECT_EQ(Read(dir + "/kept.txt"), "kept") << c.what << ": the file behind the link was touched";
    }
    umask(oldMask);
    std::filesystem::remove_all(dir);
}

}  // namespace
