// SPDX-License-Identifier: Apache-2.0
// The desktop application against a tunnel service that hangs while it holds
// the record's lock, with the real shared memory and a process that takes the
// lock and never lets go: the status window says the service does not
// respond and stays, nothing stops the tunnel behind the user's back, and the
// tray menu, Disconnect and Quit still work.
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "AppTestSupport.h"
#include "app/AppDelegate.h"
#include "gateway/KestVPNLib.h"
#include "platform/Alerts.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "service/control/ShareMemSetup.h"
#include "tandem/tandem.h"

using namespace kest;
using namespace kest::app;

namespace {

// A process that takes the record's lock and then hangs; -1 when it could
// not take it.
pid_t HoldTheLockForever() {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        // The parent's lock file descriptor is shared, its lock is not:
        // this lock is the child's own.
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

}  // namespace

class HungServiceTest : public QObject {
    Q_OBJECT

private:
    platform::ScriptedAlerts alerts_;
    pid_t holder_ = -1;

private slots:
    void initTestCase() {
        apptest::UseBundleInEnglish();
        platform::SetCurrentAlerts(&alerts_);
    }
    void cleanup() {
        if (holder_ > 0) {
            kill(holder_, SIGKILL);
            waitpid(holder_, nullptr, 0);
            holder_ = -1;
        }
        ReleaseShareMem();
    }

    void theApplicationStaysUsableWhileTheServiceHoldsTheLock() {
        apptest::GatewaySession session;
        QVERIFY2(session.loggedIn(), qPrintable(QString::number(session.loginResult())));
        QCOMPARE(service::InitShareMemUntilReady(), 0);
        _RUNTIME_SHMMSTATUS up{};
        up.nWorkStatus = 6;
        up.ullConnectSeconds = 61;
        QCOMPARE(SHMEM_SetRunTimeSHMMStatus(&up), 0);

        int terminates = 0;
        ShellServices services = ShellServices::Application(KestVPNLib::sharedInstace());
        services.initShareMem = [] { return 0; };  // set up above, with the session in it
        services.adoptSession = [] { return std::nullopt; };
        services.trayAvailable = [] { return true; };
        services.terminate = [&] { ++terminates; };
        apptest::FakeLoginWindow* login = nullptr;
        services.makeLoginWindow = [&]() -> std::unique_ptr<LoginWindowPort> {
            auto window = std::make_unique<apptest::FakeLoginWindow>();
            login = window.get();
            return window;
        };
        apptest::CommandListener listener;
        AppDelegate delegate(KestVPNLib::sharedInstace(), std::move(services));
        delegate.applicationDidFinishLaunching();
        platform::NotificationCenter::shared().post(kShowStatusWindow, std::any(session.statusMessage()));
        QVERIFY(delegate.statusWindow());
        VPNStatusWindowController* status = delegate.statusWindow();
        // The status is read on the gateway queue and shown when it arrives.
        QTRY_COMPARE(Label(status, "lbWorkStatusInfo"), QString::fromStdString(platform::L("vpn_work_status_6")));
        const int loginShows = login->shows;

        holder_ = HoldTheLockForever();
        QVERIFY(holder_ > 0);
        // A wait on the lock without a bound would hang right here.
        QTRY_COMPARE_WITH_TIMEOUT(Label(status, "lbWorkStatusInfo"),
                                  QString::fromStdString(platform::L("Status_NotResponding")), 30000);
        QCOMPARE(Label(status, "lbConnectTimeInfo"), QString("00:01:01"));
        emit delegate.statusMenu()->aboutToShow();
        QVERIFY(delegate.statusMenu()->findChild<QAction*>("actStatus")->isEnabled());
        QVERIFY(status->isVisible());
        QVERIFY(status->refreshing());
        QCOMPARE(login->shows, loginShows);
        QVERIFY2(listener.commands().empty(), "the tunnel was stopped although nobody asked");

        // Disconnect: the stop command, the logout, back to the login window.
        alerts_.queueButton(0);
        status->findChild<QPushButton*>("bnExit")->click();
        QTRY_COMPARE(session.logouts(), size_t(1));
        QTRY_VERIFY_WITH_TIMEOUT(login->shows > loginShows, 10000);
        QVERIFY(!status->isVisible());
        QCOMPARE(listener.commands(), (std::vector<int32_t>{108, 108}));

        // Quit still ends the application.
        delegate.exit();
        QTRY_COMPARE_WITH_TIMEOUT(terminates, 1, 10000);
        delegate.applicationWillTerminate();
    }
};

QTEST_MAIN(HungServiceTest)
#include "test_hung_service.moc"
