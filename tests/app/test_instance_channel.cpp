// SPDX-License-Identifier: Apache-2.0
// One instance per user: a second start asks the first to reopen; a lock
// held by a process that does not listen (the command-line client) is told
// apart; the end signals come through the event loop.
#include <QLocalSocket>
#include <QSignalSpy>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/InstanceChannel.h"
#include "app/QuitSignals.h"
#include "login/SingleInstance.h"

using namespace kest;
using namespace kest::app;

class InstanceChannelTest : public QObject {
    Q_OBJECT

private:
    std::string folder_;

private slots:
    void init() {
        char tmpl[] = "/tmp/kest-app-instance-XXXXXX";
        QVERIFY(mkdtemp(tmpl));
        folder_ = tmpl;
        chmod(folder_.c_str(), 0700);
    }
    void cleanup() { std::filesystem::remove_all(folder_); }

    void aSecondStartAsksTheFirstToReopen() {
        InstanceChannel first;
        std::string detail;
        QCOMPARE(first.start(folder_, &detail), InstanceChannel::Role::Primary);
        QSignalSpy reopen(&first, &InstanceChannel::reopenRequested);
        {
            InstanceChannel second;
            QCOMPARE(second.start(folder_, &detail), InstanceChannel::Role::Secondary);
        }
        QTRY_COMPARE(reopen.count(), 1);
        // The socket sits beside the lock, for this user only.
        struct stat st{};
        QCOMPARE(lstat((folder_ + "/" + kReopenSocketName).c_str(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(st.st_mode & 077, 0u);
    }

    void aSocketLeftByADeadInstanceIsReplaced() {
        {
            InstanceChannel dead;
            std::string detail;
            QCOMPARE(dead.start(folder_, &detail), InstanceChannel::Role::Primary);
        }
        // The socket file of a crashed instance stays behind.
        const std::string socket = folder_ + "/" + kReopenSocketName;
        if (access(socket.c_str(), F_OK) != 0) QVERIFY(symlink("/nonexistent", socket.c_str()) == 0);
        InstanceChannel next;
        std::string detail;
        QCOMPARE(next.start(folder_, &detail), InstanceChannel::Role::Primary);
        QSignalSpy reopen(&next, &InstanceChannel::reopenRequested);
        InstanceChannel second;
        QCOMPARE(second.start(folder_, &detail), InstanceChannel::Role::Secondary);
        QTRY_COMPARE(reopen.count(), 1);
    }

    void aLockHeldByTheCommandLineClientIsBusy() {
        kest::login::InstanceLock cli;
        std::string detail;
        QCOMPARE(kest::login::AcquireInstanceLockIn(folder_, &cli, &detail), kest::login::kInstanceAcquired);
        InstanceChannel gui;
        QCOMPARE(gui.start(folder_, &detail), InstanceChannel::Role::Busy);
        kest::login::ReleaseInstanceLock(&cli);
    }

    void aFolderOthersCanWriteIsNotUsed() {
        chmod(folder_.c_str(), 0777);
        InstanceChannel gui;
        std::string detail;
        QCOMPARE(gui.start(folder_, &detail), InstanceChannel::Role::Unguarded);
        QVERIFY(!detail.empty());
    }

    void otherWordsAreIgnored() {
        InstanceChannel first;
        std::string detail;
        QCOMPARE(first.start(folder_, &detail), InstanceChannel::Role::Primary);
        QSignalSpy reopen(&first, &InstanceChannel::reopenRequested);
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(folder_ + "/" + kReopenSocketName));
        QVERIFY(socket.waitForConnected(1000));
        socket.write("quit\n");
        QVERIFY(socket.waitForBytesWritten(1000));
        QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(reopen.count(), 0);
    }

    void endSignalsArriveThroughTheEventLoop_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void endSignalsArriveThroughTheEventLoop() {
        QFETCH(int, signalNumber);
        QuitSignals signals_;
        QVERIFY(signals_.installed());
        QSignalSpy received(&signals_, &QuitSignals::received);
        raise(signalNumber);  // would end the test program without the handler
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toInt(), signalNumber);
    }
};

QTEST_MAIN(InstanceChannelTest)
#include "test_instance_channel.moc"
