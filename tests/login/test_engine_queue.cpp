// SPDX-License-Identifier: Apache-2.0
// The engine's exchanges on the gateway queue: the detail of a failed TLS
// exchange is the one taken on the thread that ran it, and a login attempt
// against a gateway that has gone silent never stops the main thread's
// event loop.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <openssl/err.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "EngineTestKit.h"
#include "MainThreadWatchdog.h"
#include "SilentGateway.h"
#include "gateway/Transport.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "service/messages/Messages.h"

namespace enginetest {
namespace {

class EngineQueueTest : public EngineTest {};

TEST_F(EngineQueueTest, AFailedTlsExchangeShowsTheDetailOfTheThreadThatRanIt) {
    // The login request reaches the gateway, whose answer never comes: the
    // read runs into its time-out (code 5) on the gateway queue's worker,
    // whose OpenSSL error queue holds why.
    kest::testbed::Scenario scenario;
    scenario.fault = kest::testbed::Fault::Silence;
    scenario.faultPath = "/zent/login/user_pswd";
    startGateway(scenario);
    SetIoOverTime(1);
    addProfile("office", "userItem", "singleItem", {{"127.0.0.1", gatewayPort()}});
    fillForm("office", "alice", "alice-pass");
    // The log is written from the gateway queue's worker too.
    std::mutex logMutex;
    std::string log;
    kest::platform::SetLogSink([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        log += line + "\n";
    });
    // Something stale on this (the main) thread's queue must not be taken
    // for the exchange's detail.
    ERR_raise(ERR_LIB_X509, X509_R_KEY_VALUES_MISMATCH);
    AttemptResult result = connect();
    kest::platform::SetLogSink(nullptr);
    ERR_clear_error();
    EXPECT_EQ(result.kind, AttemptResult::Kind::Failed);
    ASSERT_EQ(result.code, 5);
    ASSERT_EQ(prompts_.errors.size(), 1u);
    // The user reads our text; the detail goes to the log.
    EXPECT_EQ(prompts_.errors[0].second, kest::platform::L("vpn_error_5") + "(error:5)");
    const size_t logged = log.find("TLS layer failed: ");
    ASSERT_NE(logged, std::string::npos) << log;
    EXPECT_NE(log.substr(logged, log.find('\n', logged) - logged).find(std::strerror(ETIMEDOUT)), std::string::npos)
        << log;
    EXPECT_EQ(log.find("key values mismatch"), std::string::npos) << log;
}

TEST_F(EngineQueueTest, ALoginAttemptAgainstASilentGatewayKeepsTheMainThreadTicking) {
    testsupport::SilentGateway silent;
    ASSERT_TRUE(silent.listening());
    SetIoOverTime(2);
    addProfile("silent", "userItem", "singleItem", {{"127.0.0.1", std::to_string(silent.port())}}, "2");
    fillForm("silent", "alice", "alice-pass");
    // The application's queues: the Qt event loop and the gateway queue's worker.
    kest::platform::dispatch::SetQueues(nullptr);

    testsupport::MainThreadWatchdog watchdog;
    watchdog.start();
    ASSERT_EQ(engine_->ConnectClicked(), kEngineStarted);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!prompts_.results.empty()) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(60000, &loop, [&] { loop.quit(); });  // a bound only a hang reaches
    loop.exec();
    watchdog.stop();

    ASSERT_EQ(prompts_.results.size(), 1u) << "the attempt never ended";
    EXPECT_EQ(prompts_.results[0].kind, AttemptResult::Kind::Failed);
    EXPECT_GE(silent.accepted(), 1);
    std::printf("login attempt against a silent gateway: largest main-thread gap %lld ms over %d ticks\n",
                static_cast<long long>(watchdog.largestGapMs()), watchdog.ticks());
    EXPECT_LE(watchdog.largestGapMs(), testsupport::kLargestMainThreadGapMs);
}

}  // namespace
}  // namespace enginetest

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
