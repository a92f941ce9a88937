// SPDX-License-Identifier: Apache-2.0
// The main thread never waits on the gateway nor on the record's lock: while
// Disconnect, Quit, the password dialog's OK and the status refresh run
// against a gateway that has gone silent (or a service that holds the lock),
// a 10 ms main-thread timer keeps ticking, the window says what it waits for,
// and each operation still ends. The time-outs are the library's own.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "AppTestSupport.h"
#include "MainThreadWatchdog.h"
#include "SilentGateway.h"
#include "account/window/NewPasswordWindowController.h"
#include "app/AppDelegate.h"
#include "app/StatusFeed.h"
#include "gateway/KestVPNLib.h"
#include "gateway/Transport.h"
#include "login/status/StatusReader.h"
#include "platform/Alerts.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "service/control/ShareMemSetup.h"
#include "tandem/tandem.h"

using namespace kest;
using namespace kest::app;

namespace {

// A process that takes the record's lock and then hangs; -1 when it could not.
pid_t HoldTheLockForever() {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        if (AcquireMemoryLock() != 0) _exit(1);
        if (write(ready[1], "L", 1) != 1) _exit(2);
        for (;;) pause();
    }
    close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    char byte = 0;
    bool locked = child > 0 && poll(&p, 1, 20000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!locked && child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

QString Label(QWidget* window, const char* name) {
    auto* label = window ? window->findChild<QLabel*>(name) : nullptr;
    return label ? label->text() : QString();
}

QString Text(const char* key) { return QString::fromStdString(platform::L(key)); }

void Report(const char* operation, const testsupport::MainThreadWatchdog& watchdog) {
    std::printf("watchdog: %s: largest main-thread gap %lld ms over %d ticks\n", operation,
                static_cast<long long>(watchdog.largestGapMs()), watchdog.ticks());
}

}  // namespace

class WatchdogTest : public QObject {
    Q_OBJECT

private:
    platform::ScriptedAlerts alerts_;
    pid_t holder_ = -1;
    std::string silentStatusMessage(const testsupport::SilentGateway& silent) {
        return "127.0.0.1port" + std::to_string(silent.port());
    }

private slots:
    void initTestCase() {
        apptest::UseBundleInEnglish();
        platform::SetCurrentAlerts(&alerts_);
        // Each exchange with the silent gateway ends after 2 s, not 30.
        SetConnectOverTime(2);
        SetIoOverTime(2);
    }
    void cleanup() {
        if (holder_ > 0) {
            kill(holder_, SIGKILL);
            waitpid(holder_, nullptr, 0);
            holder_ = -1;
        }
        SetConnectOverTime(2);
        SetIoOverTime(2);
        // Nothing of this test waits in the gateway queue for the next.
        platform::dispatch::gatewaySync([] {});
    }
    void cleanupTestCase() { SetIoOverTime(30); }

    void disconnectWaitsForTheGatewayWithoutFreezing() {
        testsupport::SilentGateway silent;
        QVERIFY(silent.listening());
        apptest::CommandListener listener;
        int loginPosts = 0;
        auto loginToken = platform::NotificationCenter::shared().addObserver(
            "show_login_window", [&loginPosts](const std::any&) { ++loginPosts; });
        VPNStatusWindowController window(
            KestVPNLib::sharedInstace(),
            VPNStatusWindowController::SnapshotSource([] {
                login::StatusSnapshot up;
                up.nWorkStatus = 6;
                return up;
            }),
            VPNStatusWindowController::SessionSource{});
        window.setStatusMessage(silentStatusMessage(silent));
        window.showWithFixedFrame();
        // Drawn once before the watch starts: the first paint is no wait.
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        testsupport::MainThreadWatchdog watchdog;
        watchdog.start();
        alerts_.queueButton(0);  // OK: disconnect
        window.findChild<QPushButton*>("bnExit")->click();
        QCOMPARE(window.waitingFor(), std::string("StatusWnd_Disconnecting"));
        QCOMPARE(Label(&window, "lbWorkStatusInfo"), Text("StatusWnd_Disconnecting"));
        QVERIFY(!window.findChild<QPushButton*>("bnExit")->isEnabled());
        QVERIFY(!window.refreshing());
        // The logout runs into its time-out (the facade answers 0 whatever
        // the gateway did): then on to the login window, as ever.
        QVERIFY(testsupport::RunEventsUntil([&] { return window.waitingFor().empty(); }, 60000));
        watchdog.stop();
        Report("Disconnect", watchdog);
        QVERIFY(silent.accepted() >= 1);
        QTRY_COMPARE(loginPosts, 1);
        QVERIFY(!window.isVisible());
        QVERIFY(!window.refreshing());
        // 108 before the logout, 108 with the hand-over to the login window.
        QCOMPARE(listener.commands(), (std::vector<int32_t>{108, 108}));
        QVERIFY(watchdog.largestGapMs() <= testsupport::kLargestMainThreadGapMs);
        platform::NotificationCenter::shared().removeObserver(loginToken);
    }

    void quitEndsWithinItsLimitWhateverTheGatewayDoes_data() {
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("Quit entry") << false;
        QTest::newRow("SIGTERM") << true;
    }
    void quitEndsWithinItsLimitWhateverTheGatewayDoes() {
        QFETCH(bool, bySignal);
        testsupport::SilentGateway silent;
        QVERIFY(silent.listening());
        // The logout would take 30 s; Quit waits 1 s for it.
        SetIoOverTime(30);
        SetConnectOverTime(30);
        int terminates = 0;
        ShellServices services;
        services.readWorkStatus = [] { return 6u; };
        services.snapshots = [] {
            login::StatusSnapshot up;
            up.nWorkStatus = 6;
            return up;
        };
        services.terminate = [&] { ++terminates; };
        services.trayAvailable = [] { return true; };
        services.quitLogoutLimit = std::chrono::seconds(1);
        apptest::CommandListener listener;
        AppDelegate delegate(KestVPNLib::sharedInstace(), std::move(services));
        delegate.applicationDidFinishLaunching();
        platform::NotificationCenter::shared().post(kShowStatusWindow, std::any(silentStatusMessage(silent)));
        QPointer<VPNStatusWindowController> status = delegate.statusWindow();
        QVERIFY(status);
        QVERIFY(QTest::qWaitForWindowExposed(status));

        testsupport::MainThreadWatchdog watchdog;
        watchdog.start();
        if (bySignal)
            delegate.quitOnSignal(SIGTERM);
        else
            delegate.statusMenu()->findChild<QAction*>("actExit")->trigger();
        QCOMPARE(status->waitingFor(), std::string("StatusWnd_Quitting"));
        QCOMPARE(Label(status, "lbWorkStatusInfo"), Text("StatusWnd_Quitting"));
        // A bound only a Quit that waits for the 30 s logout reaches.
        QVERIFY(testsupport::RunEventsUntil([&] { return terminates == 1; }, 20000));
        watchdog.stop();
        Report("Quit", watchdog);
        QTRY_VERIFY(silent.accepted() >= 1);
        delegate.applicationWillTerminate();
        QCOMPARE(listener.commands(), (std::vector<int32_t>{108, 108}));
        QVERIFY(watchdog.largestGapMs() <= testsupport::kLargestMainThreadGapMs);
        // The gateway goes away at the end: the logout still in the queue ends with it.
    }

    void passwordDialogWaitsForTheGatewayWithoutFreezing() {
        testsupport::SilentGateway silent;
        QVERIFY(silent.listening());
        QPointer<account::NewPasswordWindowController> dialog =
            account::OpenNewPasswordWindow(KestVPNLib::sharedInstace(), "127.0.0.1", silent.port(), "alice", true);
        dialog->findChild<QLineEdit*>("txtOldPassword")->setText("alice-pass");
        dialog->findChild<QLineEdit*>("txtNewPassword")->setText("next-pass");
        dialog->findChild<QLineEdit*>("txtConfirmPassword")->setText("next-pass");
        QVERIFY(QTest::qWaitForWindowExposed(dialog));

        const size_t alertsBefore = alerts_.requests().size();
        testsupport::MainThreadWatchdog watchdog;
        watchdog.start();
        dialog->findChild<QPushButton*>("btnBeOK")->click();
        QVERIFY(dialog->waiting());
        QVERIFY(dialog->findChild<QLabel*>("lbWaiting")->isVisible());
        QCOMPARE(Label(dialog, "lbWaiting"), Text("NewPSDWnd_Waiting"));
        QVERIFY(!dialog->findChild<QPushButton*>("btnBeOK")->isEnabled());
        dialog->close();  // not while the change is under way
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(testsupport::RunEventsUntil([&] { return !dialog->waiting(); }, 60000));
        watchdog.stop();
        Report("password dialog OK", watchdog);
        QVERIFY(dialog->lastResult() != 0);
        QCOMPARE(alerts_.requests().size(), alertsBefore + 1);
        QCOMPARE(alerts_.requests().back().message, platform::L("vpn_error_title"));
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->findChild<QPushButton*>("btnBeOK")->isEnabled());
        QVERIFY(!dialog->findChild<QLabel*>("lbWaiting")->isVisible());
        QVERIFY(watchdog.largestGapMs() <= testsupport::kLargestMainThreadGapMs);
        dialog->close();
        QTRY_VERIFY(!dialog);
    }

    void statusRefreshWithAHeldLockKeepsTheMainThreadTicking() {
        QCOMPARE(service::InitShareMemUntilReady(), 0);
        _RUNTIME_SHMMSTATUS up{};
        up.nWorkStatus = 6;
        QCOMPARE(SHMEM_SetRunTimeSHMMStatus(&up), 0);
        // A read that waits as long as the record's own lock wait does.
        login::StatusReader::Options options;
        options.tryFor = std::chrono::milliseconds(TANDEM_LOCK_WAIT_MS);
        options.notRespondingAfter = std::chrono::milliseconds(TANDEM_LOCK_WAIT_MS);
        auto feed = std::make_shared<StatusFeed>(std::make_shared<login::StatusReader>(options));
        int answers = 0;  // snapshots handed to the window
        VPNStatusWindowController window(
            KestVPNLib::sharedInstace(),
            VPNStatusWindowController::SnapshotRequest(
                [feed, &answers](std::function<void(const login::StatusSnapshot&)> answer) {
                    feed->request([&answers, answer = std::move(answer)](const login::StatusSnapshot& snapshot) {
                        ++answers;
                        answer(snapshot);
                    });
                }),
            VPNStatusWindowController::SessionSource{});
        window.setStatusMessage("127.0.0.1port1");
        window.showWithFixedFrame();
        QTRY_COMPARE(Label(&window, "lbWorkStatusInfo"), Text("vpn_work_status_6"));

        holder_ = HoldTheLockForever();
        QVERIFY(holder_ > 0);
        testsupport::MainThreadWatchdog watchdog;
        watchdog.start();
        QVERIFY(testsupport::RunEventsUntil(
            [&] { return Label(&window, "lbWorkStatusInfo") == Text("Status_NotResponding"); }, 30000));
        // A few more refreshes, each of them waiting 2 s for the lock.
        const int answered = answers;
        QVERIFY(testsupport::RunEventsUntil([&] { return answers >= answered + 3; }, 30000));
        watchdog.stop();
        Report("status refresh, lock held", watchdog);
        QVERIFY(window.refreshing());
        QCOMPARE(feed->latest().nWorkStatus, 6u);
        QVERIFY(watchdog.largestGapMs() <= testsupport::kLargestMainThreadGapMs);
        window.stop();
        kill(holder_, SIGKILL);
        waitpid(holder_, nullptr, 0);
        holder_ = -1;
        platform::dispatch::gatewaySync([] {});
        ReleaseShareMem();
    }
};

QTEST_MAIN(WatchdogTest)
#include "test_watchdog.moc"
