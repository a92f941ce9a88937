// SPDX-License-Identifier: Apache-2.0
#include "EngineTestKit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "LoopbackPorts.h"
#include "service/control/ShareMemSetup.h"
#include "service/control/SvclientControl.h"
#include "service/control/SvclientDatagrams.h"
#include "gateway/Transport.h"
#include "tandem/ShareMemoryAccessors.h"
#include "platform/NotificationCenter.h"

namespace enginetest {

void EngineTest::SetUp() {
    kest::platform::dispatch::SetQueues(&queues_);
    char tmpl[] = "/tmp/kest-engine-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    defaults_ = std::make_unique<kest::platform::Defaults>(folder_ + "/defaults.plist");
    store_ = std::make_unique<kest::config::SettingsStore>(*defaults_, credentials_);
    SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
    SetIoOverTime(5);
    engine_ = std::make_unique<LoginEngine>(prompts_, lib_, *store_);
    prompts_.engine = engine_.get();
    // A session is only handed over where a tunnel service can take it: the
    // exchange record exists, a launcher listens, and the service it starts
    // publishes its command port (the hand-off tests use the real stand-in).
    ASSERT_EQ(kest::service::InitShareMemUntilReady(), 0);
    commandSocket_ = testsupport::BindLoopbackUdp(&commandPort_);
    ASSERT_GE(commandSocket_, 0);
    sockaddr_in launcher{};
    launcher.sin_family = AF_INET;
    launcher.sin_port = htons(kSvclientLauncherPort);
    launcher.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A launcher process of an earlier test may still hold the port on its way out.
    for (int attempt = 0; attempt < 200 && launcherSocket_ < 0; ++attempt) {
        launcherSocket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (bind(launcherSocket_, reinterpret_cast<const sockaddr*>(&launcher), sizeof launcher) == 0) break;
        close(launcherSocket_);
        launcherSocket_ = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(launcherSocket_, 0) << "UDP 127.0.0.1:4444 stays taken";
}

void EngineTest::answerStartRequests() {
    uint8_t bytes[512];
    ssize_t size;
    while (launcherSocket_ >= 0 && (size = recv(launcherSocket_, bytes, sizeof bytes, 0)) >= 0) {
        if (size != sizeof(_SVCLIENT_START_REQUEST) || bytes[0] != kSvclientStartRequestKind) continue;
        ++startRequests_;
        ASSERT_EQ(SHMEM_SetCommandUdpFd(-1, commandPort_), 0);
    }
}

void EngineTest::closeLauncher() {
    if (launcherSocket_ >= 0) close(launcherSocket_);
    launcherSocket_ = -1;
}

void EngineTest::TearDown() {
    // Leave the process-wide facade as a fresh run would find it.
    lib_.LogOutVPN("", 0);
    lib_.SetProxyInfo(0, "", -1, "", "");
    if (gateway_) gateway_->stop();
    engine_.reset();
    kest::platform::dispatch::SetQueues(nullptr);
    ReleaseShareMem();
    if (commandSocket_ >= 0) close(commandSocket_);
    closeLauncher();
    g_iSvclientUDPPort = 0;
    std::string cmd = "rm -rf '" + folder_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
}

void EngineTest::startGateway(const kest::testbed::Scenario& scenario) {
    gateway_ = std::make_unique<kest::testbed::TestGateway>(scenario);
    ASSERT_EQ(gateway_->start(), 0) << gateway_->lastError();
}

void EngineTest::addProfile(const std::string& name, const std::string& type, const std::string& method,
                            const std::vector<std::pair<std::string, std::string>>& lines,
                            const std::string& overTime, const std::string& certFile,
                            const std::string& certPassword) {
    kest::config::ConnectionProfile profile;
    profile[kest::config::kConnectionName] = kest::platform::PlistValue(name);
    profile[kest::config::kOverTime] = kest::platform::PlistValue(overTime);
    profile[kest::config::kConnectionType] = kest::platform::PlistValue(type);
    profile[kest::config::kConnectionCertInformation] = kest::platform::PlistValue(certFile);
    profile[kest::config::kConnectionCertPsd] = kest::platform::PlistValue(certPassword);
    profile[kest::config::kConnectionMethods] = kest::platform::PlistValue(method);
    kest::platform::PlistValue::Array entries;
    for (const auto& [ip, port] : lines) {
        kest::config::AddressEntry entry = kest::config::MakeAddressEntry(ip, port);
        entries.emplace_back(std::move(entry));
    }
    profile[kest::config::kAddressAndPort] = kest::platform::PlistValue(entries);
    kest::config::StoreResult r = store_->storeProfile(profile);
    ASSERT_TRUE(r.ok) << r.detail;
}

std::string EngineTest::DeadPort() { return std::to_string(testsupport::UnusedLoopbackPort()); }

void EngineTest::fillForm(const std::string& profile, const std::string& user, const std::string& password,
                          bool remember) {
    prompts_.form = LoginForm{.connectionName = profile, .userName = user, .password = password, .saveSettings = remember};
}

bool EngineTest::runUntilFinished(size_t before) {
    // Generous: the command-port wait alone takes 101 steps of the virtual clock.
    for (int round = 0; round < 2000 && prompts_.results.size() == before; ++round) {
        queues_.waitBackground();
        const size_t ran = queues_.runMain();
        // A start request sent by what just ran is answered before the next read.
        answerStartRequests();
        if (ran == 0) queues_.advance(std::chrono::milliseconds(200));
    }
    return prompts_.results.size() > before;
}

AttemptResult EngineTest::connect() {
    size_t before = prompts_.results.size();
    int32_t started = engine_->ConnectClicked();
    EXPECT_EQ(started, kEngineStarted);
    if (started != kEngineStarted) return AttemptResult{};
    EXPECT_TRUE(runUntilFinished(before));
    return prompts_.results.empty() ? AttemptResult{} : prompts_.results.back();
}

}  // namespace enginetest
