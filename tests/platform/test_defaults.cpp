// SPDX-License-Identifier: Apache-2.0
// The user-defaults domain: persisted at once as an XML property list, typed
// reads, failed writes that lose nothing, broken files kept, and reads from
// other threads while the main thread writes.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/stat.h>
#include <thread>

#include "TestSupport.h"
#include "platform/Defaults.h"
#include "platform/PlistIO.h"

using kest::platform::Defaults;
using kest::platform::PlistValue;
using testsupport::TempDir;

namespace {

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

PlistValue::Dict SampleSettings() {
    return {
        {"settings", PlistValue::Dict{{"Office", PlistValue::Dict{{"ConnectionName", "Office"}, {"OverTime", "5"}}}}},
        {"LastConnectName", "Office"},
        {"BestConnection", true},
        {"Counter", 7},
        {"Lines", PlistValue::Array{"a", "b"}},
        {"Blob", PlistValue::Data{0, 1, 2}},
    };
}

}  // namespace

TEST(Defaults, ValuesPersistAtOnceAndReadBackTyped) {
    TempDir dir;
    std::string path = dir.file("KestVPN/com.varnel.sslvpnclient.KestVPN.plist");
    {
        Defaults defaults(path);
        EXPECT_EQ(defaults.loadError(), "");
        for (const auto& [key, value] : SampleSettings()) {
            std::string error;
            ASSERT_TRUE(defaults.setObject(key, value, &error)) << error;
        }
    }
    // A second domain on the same file sees everything: each change was written at once.
    Defaults reread(path);
    EXPECT_EQ(reread.loadError(), "");
    EXPECT_EQ(reread.snapshot(), SampleSettings());
    EXPECT_EQ(reread.stringForKey("LastConnectName"), "Office");
    EXPECT_EQ(reread.boolForKey("BestConnection"), true);
    EXPECT_EQ(reread.integerForKey("Counter"), 7);
    EXPECT_EQ(reread.arrayForKey("Lines")->size(), 2u);
    EXPECT_EQ(reread.dictionaryForKey("settings")->count("Office"), 1u);
    EXPECT_EQ(reread.dataForKey("Blob"), (PlistValue::Data{0, 1, 2}));

    // A value of another type reads as absent, as does a missing key.
    struct Case {
        const char* key;
        bool string, boolean, integer, dict, array;
    } cases[] = {
        {"LastConnectName", true, false, false, false, false},
        {"BestConnection", false, true, false, false, false},
        {"Counter", false, false, true, false, false},
        {"settings", false, false, false, true, false},
        {"Lines", false, false, false, false, true},
        {"Missing", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(reread.stringForKey(c.key).has_value(), c.string);
        EXPECT_EQ(reread.boolForKey(c.key).has_value(), c.boolean);
        EXPECT_EQ(reread.integerForKey(c.key).has_value(), c.integer);
        EXPECT_EQ(reread.dictionaryForKey(c.key).has_value(), c.dict);
        EXPECT_EQ(reread.arrayForKey(c.key).has_value(), c.array);
    }

    // The file is an XML property list that only its owner can read.
    EXPECT_EQ(testsupport::ReadFile(path).rfind("<?xml", 0), 0u);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Defaults, RemoveAndUpdateChangeTheFileInOneWrite) {
    TempDir dir;
    std::string path = dir.file("d.plist");
    Defaults defaults(path);
    ASSERT_TRUE(defaults.update([](PlistValue::Dict& d) { d = SampleSettings(); }));
    ASSERT_TRUE(defaults.removeObject("Counter"));
    ASSERT_TRUE(defaults.removeObject("NeverThere"));
    ASSERT_TRUE(defaults.setObject("Lines", PlistValue()));  // storing nothing removes
    ASSERT_TRUE(defaults.update([](PlistValue::Dict& d) {
        d["LastConnectName"] = "Home";
        d.erase("Blob");
    }));
    PlistValue file;
    ASSERT_TRUE(kest::platform::ReadPlistFile(path, &file, nullptr));
    PlistValue::Dict expected = SampleSettings();
    expected.erase("Counter");
    expected.erase("Lines");
    expected.erase("Blob");
    expected["LastConnectName"] = "Home";
    EXPECT_EQ(file, PlistValue(expected));
    EXPECT_EQ(defaults.snapshot(), expected);
    // No temporary files left; the lock file stays for the next writer.
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"d.plist", "d.plist.lock"}));
}

TEST(Defaults, FailedWriteKeepsFileAndValues) {
    TempDir dir;
    std::string path = dir.file("d.plist");
    Defaults defaults(path);
    ASSERT_TRUE(defaults.setObject("LastConnectName", "Office"));
    const std::string before = testsupport::ReadFile(path);

    auto expectUnchanged = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(testsupport::ReadFile(path), before);
        EXPECT_EQ(defaults.snapshot(), (PlistValue::Dict{{"LastConnectName", "Office"}}));
        EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"d.plist", "d.plist.lock"}));
    };

    // A value the file format cannot carry.
    std::string error;
    EXPECT_FALSE(defaults.setObject("Bad", std::string("a\x02z"), &error));
    EXPECT_NE(error.find("control character"), std::string::npos) << error;
    expectUnchanged("refused value");

    // A disk that takes no more bytes: the file-size limit makes the write fail part-way.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool ok = defaults.setObject("Big", std::string(4096, 'x'), &error);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("cannot write " + path), std::string::npos) << error;
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    expectUnchanged("full disk");
    EXPECT_EQ(defaults.stringForKey("Big"), std::nullopt);

    // The folder replaced by a file: the memory stays as it was.
    TempDir other;
    std::string gone = other.file("folder");
    Defaults moved(gone + "/d.plist");
    ASSERT_TRUE(moved.setObject("k", "v"));
    std::filesystem::remove_all(gone);
    testsupport::WriteFile(gone, "not a folder");
    EXPECT_FALSE(moved.setObject("k", "changed", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(moved.stringForKey("k"), "v");
}

TEST(Defaults, UnreadableFileStartsEmptyAndIsKeptBesideOnTheFirstWrite) {
    struct Case {
        const char* name;
        std::string content;
        const char* error;
    } cases[] = {
        {"junk", "\x01\x02 not a plist", "not a property list"},
        {"truncated", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>settings</key><dict>",
         "not a property list"},
        {"array root", kest::platform::ToXmlPlist(PlistValue::Array{"a"}), "does not hold a dictionary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("d.plist");
        testsupport::WriteFile(path, c.content);
        Defaults defaults(path);
        EXPECT_NE(defaults.loadError().find(c.error), std::string::npos) << defaults.loadError();
        EXPECT_NE(defaults.loadError().find(path), std::string::npos) << defaults.loadError();
        EXPECT_TRUE(defaults.snapshot().empty());
        EXPECT_EQ(testsupport::ReadFile(path), c.content);  // reading changed nothing

        ASSERT_TRUE(defaults.setObject("isFirst", "YES"));
        EXPECT_EQ(testsupport::ReadFile(path + ".broken"), c.content);
        EXPECT_EQ(Defaults(path).stringForKey("isFirst"), "YES");
        EXPECT_EQ(defaults.loadError(), "");
    }
}

// Two domains on one file, as two programs: each write starts from the file
// as it is, so neither puts back what the other changed meanwhile.
TEST(Defaults, WritesKeepWhatAnotherWriterStoredMeanwhile) {
    TempDir dir;
    std::string path = dir.file("d.plist");
    Defaults first(path), second(path);
    ASSERT_TRUE(first.setObject("a", "1"));
    ASSERT_TRUE(second.setObject("b", "2"));
    ASSERT_TRUE(second.update([](PlistValue::Dict& d) { d["shared"] = "from second"; }));
    ASSERT_TRUE(first.setObject("c", "3"));
    ASSERT_TRUE(first.removeObject("shared"));
    const PlistValue::Dict expected{{"a", "1"}, {"b", "2"}, {"c", "3"}};
    EXPECT_EQ(Defaults(path).snapshot(), expected);
    EXPECT_EQ(first.snapshot(), expected);  // the writer's own view caught up

    // An edit that declines writes nothing but still brings the view up to date.
    ASSERT_TRUE(second.updateIf([](PlistValue::Dict& d) {
        EXPECT_EQ(d.count("c"), 1u);
        d["never"] = "written";
        return false;
    }));
    EXPECT_EQ(second.snapshot(), expected);
    EXPECT_EQ(Defaults(path).snapshot(), expected);

    // Another program left the file unreadable: it is kept aside and the
    // values known here are written with the change.
    testsupport::WriteFile(path, "garbage");
    ASSERT_TRUE(first.setObject("d", "4"));
    EXPECT_EQ(testsupport::ReadFile(path + ".broken"), "garbage");
    PlistValue::Dict withD = expected;
    withD["d"] = "4";
    EXPECT_EQ(Defaults(path).snapshot(), withD);
}

// A writer waits while another program holds the lock file, then writes.
TEST(Defaults, WriterWaitsForTheLockFile) {
    TempDir dir;
    std::string path = dir.file("d.plist");
    Defaults defaults(path);
    ASSERT_TRUE(defaults.setObject("a", "1"));
    const int held = open(defaults.lockPath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        EXPECT_TRUE(defaults.setObject("b", "2"));
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    EXPECT_EQ(Defaults(path).stringForKey("b"), std::nullopt);
    close(held);  // releases the lock
    writer.join();
    EXPECT_EQ(Defaults(path).stringForKey("b"), "2");
}

TEST(Defaults, ReadersOnOtherThreadsSeeWholeStates) {
    TempDir dir;
    Defaults defaults(dir.file("d.plist"));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!done) {
                // Both keys change in one update, so a consistent copy holds equal values.
                PlistValue::Dict snap = defaults.snapshot();
                auto a = snap.find("a"), b = snap.find("b");
                if ((a == snap.end()) != (b == snap.end()) || (a != snap.end() && !(a->second == b->second))) ++torn;
                auto s = defaults.stringForKey("text");
                if (s && s->size() != 100) ++torn;
                ++reads;
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(defaults.update([i](PlistValue::Dict& d) {
            d["a"] = i;
            d["b"] = i;
            d["text"] = std::string(100, static_cast<char>('a' + i % 26));
        }));
    }
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(defaults.integerForKey("a"), 299);
}

TEST(Defaults, StandardDomainLivesInTheUsersConfigFolder) {
    TempDir dir;
    const char* oldXdg = getenv("XDG_CONFIG_HOME");
    std::string saved = oldXdg ? oldXdg : "";
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(Defaults::defaultStandardPath(), dir.path() + "/KestVPN/com.varnel.sslvpnclient.KestVPN.plist");
    unsetenv("XDG_CONFIG_HOME");
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    EXPECT_EQ(Defaults::defaultStandardPath(), home + "/.config/KestVPN/com.varnel.sslvpnclient.KestVPN.plist");
    // Without HOME the account's home folder serves, never a shared folder.
    unsetenv("HOME");
    EXPECT_EQ(Defaults::defaultStandardPath(),
              std::string(getpwuid(getuid())->pw_dir) + "/.config/KestVPN/com.varnel.sslvpnclient.KestVPN.plist");
    setenv("HOME", home.c_str(), 1);
    if (oldXdg) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);

    // A settings folder given on the command line.
    Defaults::setStandardFolder(dir.file("store"));
    EXPECT_EQ(Defaults::standard().path(), dir.file("store/com.varnel.sslvpnclient.KestVPN.plist"));
    ASSERT_TRUE(Defaults::standard().setObject("isFirst", "YES"));
    EXPECT_TRUE(testsupport::FileExists(dir.file("store/com.varnel.sslvpnclient.KestVPN.plist")));
    Defaults::setStandardFolder(dir.file("other"));
    EXPECT_EQ(Defaults::standard().stringForKey("isFirst"), std::nullopt);
}
