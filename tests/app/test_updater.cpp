// SPDX-License-Identifier: Apache-2.0
// The updater: dotted versions, the appcast, the schedule's floor, and checks
// and downloads over real HTTPS against the feed stand-in on loopback with
// the test CA as trust anchor.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>

#include "AppTestSupport.h"
#include "platform/Appcast.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "platform/UpdateSchedule.h"
#include "platform/UpdateVersion.h"
#include "platform/Updater.h"
#include "testbed/feed/TestFeedServer.h"
#include "testbed/gateway/TestCerts.h"

using namespace kest;
using platform::UpdateCheckResult;
using Outcome = platform::UpdateCheckResult::Outcome;

Q_DECLARE_METATYPE(platform::UpdateCheckResult)

namespace {

namespace certs = kest::testbed::certs;

std::string Item(const std::string& version, const std::string& url) {
    return "<item><title>KestVPN " + version + "</title><sparkle:version>" + version +
           "</sparkle:version><enclosure url=\"" + url + "\" length=\"10\" type=\"application/octet-stream\"/></item>";
}

std::string Feed(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><title>KestVPN</title>" +
           items + "</channel></rss>";
}

// One updater on a fresh defaults file, feed at the stand-in.
struct Rig {
    QTemporaryDir dir;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<platform::Updater> updater;
    double clock = 1.8e9;  // the updater's wall clock, in seconds

    explicit Rig(const std::string& feedURL, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                 int64_t maxFeed = 64 * 1024) {
        defaults = std::make_unique<platform::Defaults>(dir.filePath("defaults.plist").toStdString());
        platform::UpdaterOptions options;
        options.feedURL = feedURL;
        options.appVersion = "1.0.0";
        options.osName = "linux";
        options.trustAnchorFile = [] { return certs::CaCert(); };
        options.timeout = timeout;
        options.maxFeedBytes = maxFeed;
        options.maxPackageBytes = 4096;
        options.downloadFolder = dir.filePath("Downloads").toStdString();
        options.now = [this] { return clock; };
        updater = std::make_unique<platform::Updater>(*defaults, options);
    }

    UpdateCheckResult check() {
        QSignalSpy spy(updater.get(), &platform::Updater::checkFinished);
        updater->checkForUpdates();
        if (spy.isEmpty() && !spy.wait(20000)) return {};
        [&] { QVERIFY(spy.at(0).at(1).toBool()); }();
        return spy.at(0).at(0).value<UpdateCheckResult>();
    }

    QStringList downloads() const { return QDir(dir.filePath("Downloads")).entryList(QDir::Files | QDir::Hidden); }
};

}  // namespace

class UpdaterTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<UpdateCheckResult>(); }

    void versionsCompareAsDottedNumbers_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("part as number") << "1.10" << "1.9" << 1;
        QTest::newRow("missing part is 0") << "1.2" << "1.2.0" << 0;
        QTest::newRow("leading zeros") << "1.02" << "1.2" << 0;
        QTest::newRow("major decides") << "2" << "1.99.99" << 1;
        QTest::newRow("longer than 64 bits") << "1.99999999999999999999" << "1.99999999999999999998" << 1;
        QTest::newRow("older") << "0.9.9" << "1.0.0" << -1;
        QTest::newRow("not dotted is oldest") << "1.0-beta" << "0.1" << -1;
        QTest::newRow("two broken are equal") << "x" << "" << 0;
    }
    void versionsCompareAsDottedNumbers() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(platform::CompareVersions(a.toStdString(), b.toStdString()), order);
        QCOMPARE(platform::CompareVersions(b.toStdString(), a.toStdString()), -order);
    }

    void onlyDigitsAndSingleDotsAreVersions() {
        for (const char* good : {"1", "1.2.3", "007.1"}) QVERIFY2(platform::IsDottedVersion(good), good);
        for (const char* bad : {"", ".1", "1.", "1..2", "1.2a", " 1", "-1", "1,2"})
            QVERIFY2(!platform::IsDottedVersion(bad), bad);
    }

    void intervalHasAFloorAndACeiling_data() {
        QTest::addColumn<double>("configured");
        QTest::addColumn<double>("effective");
        QTest::newRow("zero") << 0.0 << 3600.0;
        QTest::newRow("negative") << -86400.0 << 3600.0;
        QTest::newRow("below floor") << 60.0 << 3600.0;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 3600.0;
        QTest::newRow("as set") << 7200.0 << 7200.0;
        QTest::newRow("huge") << 1e300 << platform::kCheckIntervalCeilingSeconds;
    }
    void intervalHasAFloorAndACeiling() {
        QFETCH(double, configured);
        QFETCH(double, effective);
        QCOMPARE(platform::EffectiveCheckInterval(configured), effective);
    }

    void nextCheckCountsFromTheLastOne_data() {
        QTest::addColumn<bool>("hasLast");
        QTest::addColumn<double>("secondsAgo");
        QTest::addColumn<double>("interval");
        QTest::addColumn<qint64>("delayMs");
        QTest::newRow("never checked: soon") << false << 0.0 << 86400.0 << qint64(30000);
        QTest::newRow("interval 0 is the floor") << true << 100.0 << 0.0 << qint64(3500000);
        QTest::newRow("overdue: soon") << true << 90000.0 << 86400.0 << qint64(30000);
        QTest::newRow("clock set back") << true << -5000.0 << 7200.0 << qint64(7200000);
    }
    void nextCheckCountsFromTheLastOne() {
        QFETCH(bool, hasLast);
        QFETCH(double, secondsAgo);
        QFETCH(double, interval);
        QFETCH(qint64, delayMs);
        const double now = 1.8e9;
        std::optional<double> last = hasLast ? std::optional<double>(now - secondsAgo) : std::nullopt;
        QCOMPARE(qint64(platform::DelayUntilNextCheck(last, now, interval).count()), delayMs);
    }

    void appcastGivesItsUsableItems_data() {
        QTest::addColumn<QString>("document");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("newest");
        QTest::addColumn<QString>("page");
        const std::string pkg = "https://example.test/k.deb";
        QTest::newRow("newest of several, any order")
            << QString::fromStdString(Feed(Item("1.2", pkg) + Item("1.10", pkg) + Item("1.9", pkg))) << true << "1.10"
            << QString::fromStdString(pkg);
        QTest::newRow("version on the enclosure, link as page")
            << QString::fromStdString(Feed("<item><link>https://example.test/notes</link><enclosure url=\"" + pkg +
                                           "\" sparkle:version=\"3.0\"/></item>"))
            << true << "3.0" << "https://example.test/notes";
        QTest::newRow("short version as last resort")
            << QString::fromStdString(
                   Feed("<item><sparkle:shortVersionString>2.1</sparkle:shortVersionString><enclosure url=\"" + pkg +
                        "\"/></item>"))
            << true << "2.1" << QString::fromStdString(pkg);
        QTest::newRow("plain http package is left out")
            << QString::fromStdString(Feed(Item("9.0", "http://example.test/k.deb") + Item("1.5", pkg))) << true
            << "1.5" << QString::fromStdString(pkg);
        QTest::newRow("only unusable items") << QString::fromStdString(Feed(Item("1.0beta", pkg))) << false << ""
                                             << "";
        QTest::newRow("no items") << QString::fromStdString(Feed("")) << false << "" << "";
        QTest::newRow("not RSS") << "<html><body>maintenance</body></html>" << false << "" << "";
        QTest::newRow("broken after the items") << QString::fromStdString(Feed(Item("2.0", pkg)) + "<extra")
                                                << false << "" << "";
    }
    void appcastGivesItsUsableItems() {
        QFETCH(QString, document);
        QFETCH(bool, ok);
        QFETCH(QString, newest);
        QFETCH(QString, page);
        platform::AppcastParse feed = platform::ParseAppcast(document.toStdString());
        QCOMPARE(feed.ok, ok);
        if (!ok) {
            QVERIFY(!feed.error.empty());
            QVERIFY(feed.items.empty());
            return;
        }
        const platform::AppcastItem* item = platform::NewestItem(feed.items);
        QVERIFY(item != nullptr);
        QCOMPARE(QString::fromStdString(item->version), newest);
        QCOMPARE(QString::fromStdString(item->pageURL), page);
    }

    // The three outcomes and every reason of a failed check, over real TLS.
    void checkAgainstTheFeedServer_data() {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sendLength");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("version");
        const QString cert = QString::fromStdString(certs::ServerCert());
        const QString key = QString::fromStdString(certs::ServerKey());
        const std::string pkg = "https://example.test/kestvpn.deb";
        auto feed = [](const std::string& items) { return QByteArray::fromStdString(Feed(items)); };
        QByteArray huge = feed(std::string(70 * 1024, ' ') + Item("2.0", pkg));
        QTest::newRow("newer") << cert << key << feed(Item("0.9", pkg) + Item("1.1.0", pkg)) << 200 << true << 0
                               << int(Outcome::UpdateAvailable) << "" << "" << "1.1.0";
        QTest::newRow("same") << cert << key << feed(Item("1.0", pkg)) << 200 << true << 0 << int(Outcome::UpToDate)
                              << "" << "" << "1.0";
        QTest::newRow("older") << cert << key << feed(Item("0.9.9", pkg)) << 200 << true << 0
                               << int(Outcome::UpToDate) << "" << "" << "0.9.9";
        QTest::newRow("malformed") << cert << key << QByteArray("<rss><channel><item>") << 200 << true << 0
                                   << int(Outcome::Failed) << platform::kUpdateFailedMalformed << "" << "";
        QTest::newRow("oversized, length declared") << cert << key << huge << 200 << true << 0 << int(Outcome::Failed)
                                                    << platform::kUpdateFailedTooLarge << "" << "";
        QTest::newRow("oversized, no length") << cert << key << huge << 200 << false << 0 << int(Outcome::Failed)
                                              << platform::kUpdateFailedTooLarge << "" << "";
        QTest::newRow("slow") << cert << key << feed(Item("2.0", pkg)) << 200 << true << 5000 << int(Outcome::Failed)
                              << platform::kUpdateFailedTimeout << "" << "";
        QTest::newRow("server error") << cert << key << QByteArray("busy") << 503 << true << 0 << int(Outcome::Failed)
                                      << platform::kUpdateFailedStatus << "503" << "";
        QTest::newRow("feed not found") << cert << key << QByteArray("gone") << 404 << true << 0
                                        << int(Outcome::Failed) << platform::kUpdateFailedStatus << "404" << "";
        QTest::newRow("untrusted certificate")
            << QString::fromStdString(certs::WrongServerCert()) << QString::fromStdString(certs::WrongServerKey())
            << feed(Item("2.0", pkg)) << 200 << true << 0 << int(Outcome::Failed)
            << platform::kUpdateFailedCertificate << "localhost" << "";
        QTest::newRow("certificate for another host")
            << QString::fromStdString(certs::OtherNameServerCert())
            << QString::fromStdString(certs::OtherNameServerKey()) << feed(Item("2.0", pkg)) << 200 << true << 0
            << int(Outcome::Failed) << platform::kUpdateFailedCertificate << "localhost" << "";
    }
    void checkAgainstTheFeedServer() {
        QFETCH(QString, cert);
        QFETCH(QString, key);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, sendLength);
        QFETCH(int, delayMs);
        QFETCH(int, outcome);
        QFETCH(QString, reason);
        QFETCH(QString, subject);
        QFETCH(QString, version);
        testbed::TestFeedServer server(cert.toStdString(), key.toStdString());
        QVERIFY2(server.ok(), server.error().c_str());
        server.setRoute("/appcast.xml", {status, body.toStdString(), sendLength, std::chrono::milliseconds(delayMs)});
        Rig rig(server.url("/appcast.xml"), std::chrono::milliseconds(delayMs > 0 ? 800 : 10000));
        UpdateCheckResult result = rig.check();
        QCOMPARE(int(result.outcome), outcome);
        QCOMPARE(QString::fromStdString(result.failureKey), reason);
        QCOMPARE(QString::fromStdString(result.failureSubject), subject);
        QCOMPARE(QString::fromStdString(result.version), version);
        QVERIFY(!rig.updater->checkInProgress());
        QVERIFY(rig.downloads().isEmpty());  // nothing is fetched without automatic download
    }

    // The default feed of our build cannot be reached: a check says it failed.
    void defaultFeedReportsFailureNeverUpToDate() {
        platform::Bundle::setMainBundlePath(KEST_BUNDLE_DIR);
        std::string feedURL = platform::Bundle::main().infoString(platform::kSUFeedURL);
        QVERIFY(!feedURL.empty());
        Rig rig(feedURL, std::chrono::seconds(3));
        UpdateCheckResult result = rig.check();
        QCOMPARE(int(result.outcome), int(Outcome::Failed));
        QVERIFY(!result.failureKey.empty());
    }

    void updaterEndingDuringACheckTellsNobody() {
        testbed::TestFeedServer server(certs::ServerCert(), certs::ServerKey());
        QVERIFY(server.ok());
        server.setRoute("/appcast.xml", {200, Feed(""), true, std::chrono::seconds(5)});
        auto rig = std::make_unique<Rig>(server.url("/appcast.xml"));
        int told = 0;
        QObject::connect(rig->updater.get(), &platform::Updater::checkFinished, [&told] { ++told; });
        rig->updater->checkForUpdates();
        QTRY_VERIFY(!server.requests().empty());
        rig.reset();
        QCoreApplication::processEvents();
        QCOMPARE(told, 0);
    }

    // A port that is bound but never listens refuses every connection.
    void refusedConnectionNamesTheServer() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0);
        QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        Rig rig("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/appcast.xml");
        UpdateCheckResult result = rig.check();
        ::close(fd);
        QCOMPARE(QString::fromStdString(result.failureKey), QString(platform::kUpdateFailedRefused));
        QCOMPARE(QString::fromStdString(result.failureSubject), QString("127.0.0.1"));
    }

    void feedAddressMustBeHttps() {
        Rig rig("http://localhost:1/appcast.xml");
        UpdateCheckResult result = rig.check();
        QCOMPARE(int(result.outcome), int(Outcome::Failed));
        QCOMPARE(QString::fromStdString(result.failureKey), QString(platform::kUpdateFailedFeedURL));
    }

    void systemProfileIsTheVersionAndOsNameOnly() {
        testbed::TestFeedServer server(certs::ServerCert(), certs::ServerKey());
        QVERIFY(server.ok());
        server.setRoute("/appcast.xml", {200, Feed(Item("1.0", "https://example.test/k.deb")), true, {}});
        Rig rig(server.url("/appcast.xml?channel=stable"));
        QCOMPARE(int(rig.check().outcome), int(Outcome::UpToDate));
        rig.updater->setSendsSystemProfile(true);
        QCOMPARE(int(rig.check().outcome), int(Outcome::UpToDate));
        QCOMPARE(server.requests(), (std::vector<std::string>{"/appcast.xml?channel=stable",
                                                              "/appcast.xml?channel=stable&appVersion=1.0.0&osName=linux"}));
    }

    void settingsLiveInTheDefaultsAndDriveTheSchedule() {
        Rig rig("https://localhost:1/appcast.xml");
        platform::Updater& u = *rig.updater;
        QCOMPARE(u.updateCheckInterval(), platform::kDefaultCheckIntervalSeconds);
        QVERIFY(!u.nextCheckDelay());  // automatic checks are off until the user turns them on
        u.start();
        QCOMPARE(rig.defaults->boolForKey(platform::kSUHasLaunchedBefore), std::optional<bool>(true));
        u.setAutomaticallyChecksForUpdates(true);
        u.setUpdateCheckInterval(-1);  // stored as given, scheduled at the floor
        u.setUpdateCheckInterval(std::numeric_limits<double>::infinity());
        QCOMPARE(u.updateCheckInterval(), 0.0);  // not a number a file can hold: 0
        QCOMPARE(u.nextCheckDelay(), std::optional<std::chrono::milliseconds>(std::chrono::seconds(30)));
        QCOMPARE(int(rig.check().outcome), int(Outcome::Failed));  // nothing listens on port 1
        QCOMPARE(u.nextCheckDelay(), std::optional<std::chrono::milliseconds>(std::chrono::hours(1)));

        // Another updater on the same file sees the same values.
        platform::Defaults reread(rig.defaults->path());
        QCOMPARE(reread.boolForKey(platform::kSUEnableAutomaticChecks), std::optional<bool>(true));
        QCOMPARE(reread.objectForKey(platform::kSUScheduledCheckInterval)->asReal(), std::optional<double>(0.0));
        u.setAutomaticallyChecksForUpdates(false);
        QVERIFY(!u.nextCheckDelay());
    }
};

QTEST_MAIN(UpdaterTest)
#include "test_updater.moc"
