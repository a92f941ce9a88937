// SPDX-License-Identifier: Apache-2.0
// kestvpn diagnose as the user runs it: the report of a profile whose lines
// fail goes into a file of its own, the path is printed, and the causes are
// told in the user's language.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ChildProcess.h"
#include "LoopbackPorts.h"
#include "platform/Localization.h"
#include "testbed/gateway/TestGateway.h"

namespace {

using testsupport::Result;

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string TableText(const std::string& file, const std::string& language, const std::string& key) {
    std::map<std::string, std::string> table;
    std::string error;
    EXPECT_TRUE(kest::platform::ParseStrings(Read(file + "/" + language + ".lproj/" +
                                                  (file == KEST_CLI_RESOURCES ? "Cli.strings" : "Localizable.strings")),
                                             &table, &error))
        << error;
    return table[key];
}

class Diagnose : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / "kest-diagnose-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        store_ = dir_ + "/store";
        out_ = dir_ + "/out";
        mkdir(out_.c_str(), 0700);
    }
    void TearDown() override {
        if (!HasFailure()) std::filesystem::remove_all(dir_);
    }
    Result cli(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) {
        testsupport::Process p;
        std::vector<std::string> argv = {KEST_CLI, "--store", store_};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_TRUE(p.start(argv, "", dir_, env));
        Result r = p.wait(std::chrono::seconds(60));
        EXPECT_FALSE(r.timedOut) << r.err;
        return r;
    }
    std::string dir_, store_, out_;
};

TEST_F(Diagnose, WritesTheReportOfFailingLinesAndSaysWhere) {
    // The gateway's certificate comes from a CA nobody trusts (sent along);
    // the second line's port is closed.
    const std::string chain = dir_ + "/untrusted-chain.pem";
    std::ofstream(chain) << Read(kest::testbed::certs::WrongServerCert()) << Read(kest::testbed::certs::WrongCaCert());
    kest::testbed::Scenario sc;
    sc.certFile = chain;
    sc.keyFile = kest::testbed::certs::WrongServerKey();
    kest::testbed::TestGateway gateway(sc);
    ASSERT_EQ(gateway.start(), 0) << gateway.lastError();
    const std::string closed = "127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort());
    ASSERT_EQ(cli({"settings", "trust-anchor", kest::testbed::certs::CaCert()}).status, 0);
    Result added = cli({"profiles", "add", "Office", "--type", "userItem", "--method", "doubleItem", "--timeout", "2",
                        "--address", "127.0.0.1:" + std::to_string(gateway.port()), closed});
    ASSERT_EQ(added.status, 0) << added.err;

    Result r = cli({"diagnose", "Office", "--output", out_});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(out_), {});
    ASSERT_EQ(files.size(), 1u);
    const std::string path = files[0];
    EXPECT_EQ(files[0].filename().string().rfind("kestvpn-diagnostics-", 0), 0u) << path;
    std::string said = TableText(KEST_CLI_RESOURCES, "en", "cli_diagnose_written");
    said.replace(said.find("%@"), 2, path);
    EXPECT_EQ(r.out, said + "\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const std::string report = Read(path);
    EXPECT_NE(report.find("line 1: 127.0.0.1 port " + std::to_string(gateway.port())), std::string::npos) << report;
    EXPECT_NE(report.find("certificate trust: failed"), std::string::npos) << report;
    EXPECT_NE(report.find("untrusted CA: CN=KestVPN Untrusted CA,O=KestVPN Test"), std::string::npos) << report;
    EXPECT_NE(report.find("-> " + TableText(KEST_APP_RESOURCES, "en", "connect_error_untrusted")), std::string::npos)
        << report;
    EXPECT_NE(report.find("TCP connect: failed"), std::string::npos) << report;
    EXPECT_NE(report.find("-> " + TableText(KEST_APP_RESOURCES, "en", "connect_error_refused")), std::string::npos)
        << report;

    // The same in Chinese for a Chinese user; an existing file is never replaced.
    Result zh = cli({"diagnose", "Office", "--output", path}, {{"LANG", "zh_CN.UTF-8"}, {"LC_ALL", "zh_CN.UTF-8"}});
    EXPECT_EQ(zh.status, 1) << zh.out;
    EXPECT_EQ(Read(path), report);
    const std::string zhPath = dir_ + "/zh.txt";
    zh = cli({"diagnose", "Office", "--output", zhPath}, {{"LANG", "zh_CN.UTF-8"}, {"LC_ALL", "zh_CN.UTF-8"}});
    ASSERT_EQ(zh.status, 0) << zh.err;
    EXPECT_NE(Read(zhPath).find("-> " + TableText(KEST_APP_RESOURCES, "zh-Hans", "connect_error_refused")),
              std::string::npos)
        << Read(zhPath);
}

TEST_F(Diagnose, WrongUsageAndUnknownProfiles) {
    ASSERT_EQ(cli({"profiles", "add", "Office", "--type", "userItem", "--method", "singleItem", "--address",
                   "127.0.0.1:443"})
                  .status,
              0);
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"diagnose", "Office", "Home"}, 2},
        {{"diagnose", "--output"}, 2},
        {{"diagnose", "Nowhere", "--output", "x.txt"}, 1},
    };
    for (const Case& c : cases) {
        Result r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.args.back();
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/x.txt"));
}

}  // namespace
