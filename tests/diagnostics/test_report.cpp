// SPDX-License-Identifier: Apache-2.0
// The whole report from a settings store, a keyring and an exchange record
// that hold known secrets, as a connected session leaves them: every field
// is there, no secret is, and only a careless log line ever needs cutting.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "DiagnosticsTestKit.h"
#include "LoopbackPorts.h"
#include "common/BoundedCopy.h"
#include "config/store/ConnectionProfile.h"
#include "config/store/SettingsKeys.h"
#include "config/store/SettingsStore.h"
#include "diagnostics/DiagnosticsReport.h"
#include "gateway/Transport.h"
#include "platform/CredentialStore.h"
#include "platform/Defaults.h"
#include "service/control/ShareMemSetup.h"
#include "service/control/TunnelStart.h"
#include "tandem/ShareMemory.h"
#include "tandem/ShareMemoryAccessors.h"
#include "testbed/gateway/TestGateway.h"
#include "testbed/proxy/TestProxies.h"

namespace {

using kest::platform::PlistValue;

constexpr const char* kPassword = "Pw-Alpha-7731";
constexpr const char* kRememberedPassword = "Remembered-Pw-991";
constexpr const char* kSessionId = "SID-7f3e9a2c41d8";
constexpr const char* kProxyPassword = "Proxy-Pw-4410";
constexpr const char* kCertPassword = KEST_TEST_P12_PASSWORD;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string SectionOf(const std::string& text, const std::string& title) {
    const size_t start = text.find("\n[" + title + "]\n");
    if (start == std::string::npos) return {};
    const size_t end = text.find("\n[", start + 1);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The exchange record as the hand-off of a login writes it, with the tunnel
// service's status of an established tunnel; then left to the report to attach.
void WriteConnectedRecord(uint16_t proxyPort) {
    ASSERT_EQ(kest::service::InitShareMemUntilReady(), 0);
    _ZENT_PARAM zent{};
    ASSERT_EQ(kest::service::BuildZentParam("127.0.0.1", 4433, 3, &zent), 0);
    _LOGIN_AUTH_PARAM auth{};
    ASSERT_EQ(kest::service::BuildLoginAuthParam("alice", kPassword, kSessionId, &auth), 0);
    _PROXY_INFO proxy{};
    proxy.nProxyType = kProxyTypeSocks5;
    kest::common::BoundedCopy(proxy.Socks_Proxy_Name, "127.0.0.1");
    kest::common::BoundedCopy(proxy.Socks_Proxy_Port, std::to_string(proxyPort).c_str());
    kest::common::BoundedCopy(proxy.SocksUserName, "proxy-user");
    kest::common::BoundedCopy(proxy.SocksPassword, kProxyPassword);
    _RUNTIME_SHMMSTATUS status{};
    status.nWorkStatus = 6;
    status.ullConnectSeconds = 61;
    ASSERT_EQ(SHMEM_SetZEntParam(&zent), 0);
    ASSERT_EQ(SHMEM_SetLoginAuthParam(&auth), 0);
    ASSERT_EQ(SHMEM_SetProxyParam(&proxy), 0);
    ASSERT_EQ(SHMEM_SetRunTimeSHMMStatus(&status), 0);
    // Another process's session: this one lets go of it.
    ReleaseShareMemory();
    CloseMemoryLock();
}

class Report : public ::testing::Test {
protected:
    void SetUp() override {
        diagtest::UseLanguage("en");
        dir_ = std::filesystem::temp_directory_path() / "kest-diag-report-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        defaults_ = std::make_unique<kest::platform::Defaults>(dir_ + "/settings.plist");
        store_ = std::make_unique<kest::config::SettingsStore>(*defaults_, credentials_);
        SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
    }
    void TearDown() override {
        if (kest::service::AttachExistingShareMem()) ReleaseShareMem();
        SetTrustAnchorFile(nullptr);
        SetConnectOverTime(5);
        std::filesystem::remove_all(dir_);
    }

    std::string dir_;
    kest::platform::MemoryCredentialStore credentials_;
    std::unique_ptr<kest::platform::Defaults> defaults_;
    std::unique_ptr<kest::config::SettingsStore> store_;
};

TEST_F(Report, HoldsEveryFieldAndNoSecret) {
    kest::testbed::TestGateway gateway;
    ASSERT_EQ(gateway.start(), 0) << gateway.lastError();
    kest::testbed::Socks5ProxyConfig proxyConfig;
    proxyConfig.userName = "proxy-user";
    proxyConfig.password = kProxyPassword;
    kest::testbed::TestSocks5Proxy proxy(proxyConfig);
    ASSERT_EQ(proxy.start(), 0) << proxy.lastError();

    // A two-factor profile with both secrets in the keyring, a remembered
    // last login, and a proxy whose credentials are asked at each login.
    kest::config::ConnectionProfile office;
    office[kest::config::kConnectionName] = PlistValue("Office");
    office[kest::config::kConnectionType] = PlistValue(kest::config::kTwoItem);
    office[kest::config::kConnectionMethods] = PlistValue(kest::config::kSingleItem);
    office[kest::config::kOverTime] = PlistValue("5");
    office[kest::config::kUserName] = PlistValue("alice");
    office[kest::config::kPassword] = PlistValue(kPassword);
    office[kest::config::kConnectionCertInformation] = PlistValue(kest::testbed::certs::ClientP12());
    office[kest::config::kConnectionCertPsd] = PlistValue(kCertPassword);
    office[kest::config::kAddressAndPort] =
        PlistValue(PlistValue::Array{PlistValue(kest::config::MakeAddressEntry("127.0.0.1", std::to_string(gateway.port())))});
    ASSERT_TRUE(store_->storeProfile(office));
    ASSERT_TRUE(store_->SaveSettingsToUserDefault("Office", true, "alice", kRememberedPassword));
    PlistValue::Dict delegate;
    delegate[kest::config::kDelegateState] = PlistValue(kest::config::kYes);
    delegate[kest::config::kDelegateType] = PlistValue(kest::config::kDelegateTypeSocks);
    delegate[kest::config::kDelegateAddress] = PlistValue("127.0.0.1");
    delegate[kest::config::kDelegatePort] = PlistValue(std::to_string(proxy.port()));
    delegate[kest::config::kUnknownDelegate] = PlistValue(kest::config::kYes);
    ASSERT_TRUE(store_->setDelegateSettings(delegate));
    WriteConnectedRecord(proxy.port());

    uint16_t servicePort = 0;
    const int service = testsupport::BindLoopbackUdp(&servicePort);
    ASSERT_GE(service, 0);

    kest::diagnostics::ReportSources sources;
    sources.defaults = defaults_.get();
    sources.store = store_.get();
    sources.proxyUserName = "proxy-user";
    sources.proxyPassword = kProxyPassword;
    kest::diagnostics::CompleteOptions options;
    options.servicePort = servicePort;
    // One of our programs once logged a password: the report must not carry it on.
    options.readLog = [](size_t max) {
        EXPECT_EQ(max, 500u);
        return kest::diagnostics::LogTail{"test log", {"kestvpn[12]: login alice/" + std::string(kPassword), "kestvpn[12]: done"}};
    };
    std::string text;
    {
        const kest::diagnostics::ReportPlan plan = kest::diagnostics::PrepareReport(sources);
        text = kest::diagnostics::CompleteReport(plan, options);
    }
    close(service);

    for (const char* secret : {kPassword, kRememberedPassword, kSessionId, kProxyPassword, kCertPassword}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << "the report holds the secret " << secret << ":\n" << text;
    }
    // Only the careless log line needed cutting: every other part kept its
    // secrets out by itself.
    EXPECT_EQ(Count(text, "(hidden)"), 1u) << text;
    EXPECT_EQ(Count(SectionOf(text, "log"), "(hidden)"), 1u) << text;

    const std::string settings = SectionOf(text, "settings");
    EXPECT_EQ(Count(settings, "\n    password: (set)"), 1u) << settings;
    EXPECT_EQ(Count(settings, "\n    ConnectionCertPsd: (set)"), 1u) << settings;
    EXPECT_EQ(Count(settings, "KestVPNUserPwd: (set)"), 1u) << settings;
    EXPECT_NE(settings.find("DelegateAddress: \"127.0.0.1\""), std::string::npos) << settings;
    const std::string profile = SectionOf(text, "profile");
    EXPECT_NE(profile.find("profile \"Office\":"), std::string::npos) << profile;
    EXPECT_NE(profile.find("  password: (set)"), std::string::npos) << profile;
    EXPECT_NE(profile.find("credentials asked at login (given for the checks)"), std::string::npos) << profile;
    const std::string record = SectionOf(text, "exchange record");
    EXPECT_NE(record.find("work status: 6"), std::string::npos) << record;
    EXPECT_NE(record.find("connect time: 00:01:01"), std::string::npos) << record;
    EXPECT_NE(record.find("gateway: 127.0.0.1 port 4433, server version 3"), std::string::npos) << record;
    EXPECT_NE(record.find("password: (set), session id: (set)"), std::string::npos) << record;
    EXPECT_NE(record.find("user name: (set), password: (set)"), std::string::npos) << record;
    EXPECT_NE(SectionOf(text, "tunnel service").find("listening"), std::string::npos) << text;
    // The checks went through the proxy with its credentials and presented
    // the client certificate opened with its saved password.
    const std::string checks = SectionOf(text, "live checks");
    EXPECT_NE(checks.find("proxy dialogue: ok (SOCKS5, with credentials"), std::string::npos) << checks;
    EXPECT_NE(checks.find("TLS handshake: ok (TLSv1.3"), std::string::npos) << checks;
    EXPECT_NE(checks.find("client certificate presented"), std::string::npos) << checks;
    EXPECT_NE(checks.find("certificate trust: ok"), std::string::npos) << checks;
    EXPECT_NE(SectionOf(text, "log").find("source: test log, 2 lines"), std::string::npos) << text;
}

TEST_F(Report, WithoutRecordProfileOrLogItSaysSo) {
    kest::diagnostics::ReportSources sources;
    sources.defaults = defaults_.get();
    sources.store = store_.get();
    kest::diagnostics::CompleteOptions options;
    // A UDP port that was free a moment ago: nothing listens there.
    uint16_t freePort = 0;
    close(testsupport::BindLoopbackUdp(&freePort));
    options.servicePort = freePort;
    options.readLog = [](size_t) { return kest::diagnostics::LogTail{}; };
    const std::string text = kest::diagnostics::CompleteReport(kest::diagnostics::PrepareReport(sources), options);
    EXPECT_NE(SectionOf(text, "profile").find("no profile is set up"), std::string::npos) << text;
    EXPECT_NE(SectionOf(text, "exchange record").find("none: no session was set up"), std::string::npos) << text;
    EXPECT_NE(SectionOf(text, "live checks").find(kest::platform::L("diag_no_profile")), std::string::npos) << text;
    EXPECT_NE(SectionOf(text, "log").find("no log readable (journal, syslog)"), std::string::npos) << text;
    const std::string service = SectionOf(text, "tunnel service");
    EXPECT_NE(service.find("absent (refused)"), std::string::npos) << service;
    EXPECT_NE(service.find(kest::platform::L("diag_service_absent")), std::string::npos) << service;
}

}  // namespace
