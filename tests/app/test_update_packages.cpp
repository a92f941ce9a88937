// SPDX-License-Identifier: Apache-2.0
// Update packages: Ed25519 verification against the published test vectors,
// and downloads over real HTTPS from the feed stand-in, signed with the
// TEST-ONLY keys made at build time by scripts/sign-update. A package is
// kept only when its length and signature match; a saved one is not fetched
// again; a large one streams to its file; a full disk is said.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/Defaults.h"
#include "platform/UpdateSignature.h"
#include "platform/Updater.h"
#include "testbed/feed/TestFeedServer.h"
#include "testbed/gateway/TestCerts.h"

// g++ says so with __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KEST_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEST_UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KEST_UNDER_ADDRESS_SANITIZER
#define KEST_UNDER_ADDRESS_SANITIZER 0
#endif

using namespace kest;
using platform::UpdateCheckResult;
using Outcome = platform::UpdateCheckResult::Outcome;

Q_DECLARE_METATYPE(platform::UpdateCheckResult)

namespace {

namespace certs = kest::testbed::certs;

const std::string kOurKey = std::string(KEST_TEST_UPDATE_KEYS_DIR) + "/TEST-ONLY-update-ed25519.pem";
const std::string kOtherKey = std::string(KEST_TEST_UPDATE_KEYS_DIR) + "/TEST-ONLY-other-ed25519.pem";
const std::string kPackagePath = "/kestvpn_2.0_amd64.deb";
const QString kPackageName = "kestvpn_2.0_amd64.deb";

std::string PublicKeyOf(const std::string& pem) {
    std::ifstream in(pem.substr(0, pem.size() - 4) + ".pub");
    std::string key;
    std::getline(in, key);
    return key;
}

QByteArray FromHex(const char* hex) { return QByteArray::fromHex(hex); }

// A package of a few kilobytes that is not all one byte.
std::string PackageBytes() {
    std::string bytes = "!<arch>\nKestVPN 2.0 test package\n";
    for (int i = 0; bytes.size() < 3000; ++i) bytes += char('a' + (i * 7) % 26);
    return bytes;
}

// The enclosure attributes scripts/sign-update prints for bytes and key.
std::string SignedAttributes(const std::string& bytes, const std::string& keyFile) {
    QTemporaryDir dir;
    QFile file(dir.filePath("package"));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        qFatal("cannot write the package to sign");
    file.close();
    QProcess sign;
    sign.start(KEST_SIGN_UPDATE, {file.fileName(), QString::fromStdString(keyFile)});
    if (!sign.waitForFinished(60000) || sign.exitCode() != 0) qFatal("sign-update failed: %s", sign.readAllStandardError().constData());
    return sign.readAllStandardOutput().trimmed().toStdString();
}

std::string SignatureIn(const std::string& attributes) {
    QRegularExpressionMatch m = QRegularExpression("sparkle:edSignature=\"([^\"]*)\"").match(QString::fromStdString(attributes));
    return m.captured(1).toStdString();
}

std::string Feed(const std::string& enclosure, const std::string& channelExtra = {}) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>" +
           channelExtra +
           "<item><sparkle:version>2.0</sparkle:version><link>https://example.test/kestvpn/2.0</link>" + enclosure +
           "</item></channel></rss>";
}

std::string Enclosure(const std::string& url, const std::string& attributes) {
    return "<enclosure url=\"" + url + "\" type=\"application/vnd.debian.binary-package\" " + attributes + "/>";
}

struct Rig {
    QTemporaryDir dir;
    QString downloads;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<platform::Updater> updater;

    Rig(const std::string& feedURL, const std::string& publicKey, int64_t maxPackage = 1 << 20,
        QString folder = {}) {
        downloads = folder.isEmpty() ? dir.filePath("Downloads") : folder;
        defaults = std::make_unique<platform::Defaults>(dir.filePath("defaults.plist").toStdString());
        platform::UpdaterOptions options;
        options.feedURL = feedURL;
        options.appVersion = "1.0.0";
        options.osName = "linux";
        options.publicEDKey = publicKey;
        options.trustAnchorFile = [] { return certs::CaCert(); };
        options.timeout = std::chrono::seconds(20);
        options.maxPackageBytes = maxPackage;
        options.downloadFolder = downloads.toStdString();
        updater = std::make_unique<platform::Updater>(*defaults, options);
        updater->setAutomaticallyDownloadsUpdates(true);
    }

    UpdateCheckResult check() {
        QSignalSpy spy(updater.get(), &platform::Updater::checkFinished);
        updater->checkForUpdates();
        if (spy.isEmpty() && !spy.wait(60000)) return {};
        return spy.at(0).at(0).value<UpdateCheckResult>();
    }

    // Every name in the folder, hidden ones and part files included.
    QStringList files() const {
        return QDir(downloads).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    QByteArray read(const QString& name) const {
        QFile file(QDir(downloads).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

int PackageRequests(const testbed::TestFeedServer& server, const std::string& path) {
    int n = 0;
    for (const std::string& target : server.requests()) n += target == path;
    return n;
}

// The resident memory of this process in bytes.
int64_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
    return -1;
}

}  // namespace

class UpdatePackagesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<UpdateCheckResult>(); }

    // RFC 8032, section 7.1, TEST 1 to 3; each also with one bit of the
    // message, of the signature or of the key changed.
    void ed25519TestVectors_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("signature");
        struct Vector {
            const char* name;
            const char* key;
            const char* message;
            const char* signature;
        };
        const Vector vectors[] = {
            {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
             "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
            {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
             "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
            {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
             "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
        };
        for (const Vector& v : vectors)
            QTest::newRow(v.name) << FromHex(v.key) << FromHex(v.message) << FromHex(v.signature);
    }
    void ed25519TestVectors() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, signature);
        auto verify = [](const QByteArray& k, const QByteArray& m, const QByteArray& s) {
            platform::Ed25519PublicKey pk{};
            platform::Ed25519Signature sig{};
            std::copy(k.begin(), k.end(), pk.begin());
            std::copy(s.begin(), s.end(), sig.begin());
            return platform::VerifyEd25519(pk, sig, reinterpret_cast<const uint8_t*>(m.constData()), size_t(m.size()));
        };
        QVERIFY(verify(key, message, signature));
        QByteArray longer = message + 'x';
        QVERIFY(!verify(key, longer, signature));
        if (!message.isEmpty()) {
            QByteArray flipped = message;
            flipped[0] = char(flipped[0] ^ 0x01);
            QVERIFY(!verify(key, flipped, signature));
        }
        for (int at : {0, 31, 63}) {
            QByteArray bad = signature;
            bad[at] = char(bad[at] ^ 0x80);
            QVERIFY2(!verify(key, message, bad), qPrintable(QString::number(at)));
        }
        QByteArray otherKey = key;
        otherKey[5] = char(otherKey[5] ^ 0x04);
        QVERIFY(!verify(otherKey, message, signature));
    }

    // Base64 of exactly 64 (signature) or 32 (key) bytes, nothing near it.
    void encodedSignaturesAreStrict() {
        const std::string good = QByteArray(64, '\x5a').toBase64().toStdString();
        QVERIFY(platform::DecodeEDSignature(good));
        QVERIFY(platform::DecodeEDSignature(" " + good + "\n"));
        for (const std::string& bad :
             {good.substr(0, 84), good.substr(0, 87), good + "AAAA", good + "A", std::string(), good.substr(0, 40) + "!" + good.substr(41),
              QByteArray(32, '\x5a').toBase64().toStdString(), good.substr(0, 44) + " " + good.substr(44)})
            QVERIFY2(!platform::DecodeEDSignature(bad), bad.c_str());
        QVERIFY(platform::DecodePublicEDKey(PublicKeyOf(kOurKey)));
        QVERIFY(!platform::DecodePublicEDKey(good));
    }

    // Each way a package can fail to be ours, against the feed stand-in.
    void packageIsKeptOnlyWhenSignedAndComplete_data() {
        QTest::addColumn<QString>("enclosure");  // "URL" stands for the package's address
        QTest::addColumn<QString>("channelExtra");
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<bool>("sendLength");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("packageRequests");
        const std::string package = PackageBytes();
        const std::string signedAttrs = SignedAttributes(package, kOurKey);
        const std::string signature = SignatureIn(signedAttrs);
        const std::string length = "length=\"" + std::to_string(package.size()) + "\"";
        const std::string sigAttr = "sparkle:edSignature=\"" + signature + "\"";
        auto q = [](const std::string& s) { return QString::fromStdString(s); };
        auto bytes = [](const std::string& s) { return QByteArray::fromStdString(s); };
        std::string tampered = package;
        tampered[1500] = char(tampered[1500] ^ 0x20);
        const QByteArray whole = bytes(package);
        const QString plain = q(Enclosure("URL", signedAttrs));
        const QString none;

        QTest::newRow("valid") << plain << none << whole << true << "" << 1;
        QTest::newRow("tampered byte") << plain << none << bytes(tampered) << true
                                       << platform::kUpdateFailedNotOurSignature << 1;
        QTest::newRow("truncated file") << plain << none << bytes(package.substr(0, 2000)) << true
                                        << platform::kUpdateFailedLength << 1;
        QTest::newRow("truncated file, no length header") << plain << none << bytes(package.substr(0, 2000)) << false
                                                          << platform::kUpdateFailedLength << 1;
        QTest::newRow("longer file, no length header") << plain << none << bytes(package + "x") << false
                                                       << platform::kUpdateFailedLength << 1;
        QTest::newRow("length mismatch")
            << q(Enclosure("URL", sigAttr + " length=\"" + std::to_string(package.size() + 1) + "\"")) << none << whole
            << true << platform::kUpdateFailedLength << 1;
        QTest::newRow("no length") << q(Enclosure("URL", sigAttr)) << none << whole << true
                                   << platform::kUpdateFailedLength << 0;
        QTest::newRow("unsigned") << q(Enclosure("URL", length)) << none << whole << true
                                  << platform::kUpdateFailedUnsigned << 0;
        QTest::newRow("truncated signature")
            << q(Enclosure("URL", "sparkle:edSignature=\"" + signature.substr(0, 84) + "\" " + length)) << none
            << whole << true << platform::kUpdateFailedBadSignature << 0;
        QTest::newRow("signature not Base64")
            << q(Enclosure("URL", "sparkle:edSignature=\"" + std::string(86, '*') + "==\" " + length)) << none
            << whole << true << platform::kUpdateFailedBadSignature << 0;
        QTest::newRow("other key") << q(Enclosure("URL", SignedAttributes(package, kOtherKey))) << none << whole
                                   << true << platform::kUpdateFailedNotOurSignature << 1;
        QTest::newRow("feed names another key")
            << q(Enclosure("URL", SignedAttributes(package, kOtherKey) + " sparkle:publicEDKey=\"" +
                                      PublicKeyOf(kOtherKey) + "\""))
            << none << whole << true << platform::kUpdateFailedKeyChanged << 0;
        QTest::newRow("channel names another key")
            << plain << q("<sparkle:publicEDKey>" + PublicKeyOf(kOtherKey) + "</sparkle:publicEDKey>") << whole
            << true << platform::kUpdateFailedKeyChanged << 0;
        QTest::newRow("feed names our key")
            << q(Enclosure("URL", signedAttrs + " sparkle:publicEDKey=\"" + PublicKeyOf(kOurKey) + "\"")) << none
            << whole << true << "" << 1;
        QTest::newRow("HTTP redirect") << q(Enclosure("MOVED", signedAttrs)) << none << whole << true << "" << 1;
        QTest::newRow("HTTP redirect, tampered")
            << q(Enclosure("MOVED", signedAttrs)) << none << bytes(tampered) << true
            << platform::kUpdateFailedNotOurSignature << 1;
    }
    void packageIsKeptOnlyWhenSignedAndComplete() {
        QFETCH(QString, enclosure);
        QFETCH(QString, channelExtra);
        QFETCH(QByteArray, served);
        QFETCH(bool, sendLength);
        QFETCH(QString, reason);
        QFETCH(int, packageRequests);
        testbed::TestFeedServer server(certs::ServerCert(), certs::ServerKey());
        QVERIFY2(server.ok(), server.error().c_str());
        server.setRoute(kPackagePath, {200, served.toStdString(), sendLength, {}});
        server.setRoute("/moved" + kPackagePath, {302, "", true, {}, server.url(kPackagePath)});
        enclosure.replace("MOVED", QString::fromStdString(server.url("/moved" + kPackagePath)));
        enclosure.replace("URL", QString::fromStdString(server.url(kPackagePath)));
        server.setRoute("/appcast.xml", {200, Feed(enclosure.toStdString(), channelExtra.toStdString()), true, {}});
        Rig rig(server.url("/appcast.xml"), PublicKeyOf(kOurKey));

        UpdateCheckResult result = rig.check();
        QCOMPARE(int(result.outcome), int(Outcome::UpdateAvailable));
        QCOMPARE(QString::fromStdString(result.failureKey), reason);
        QCOMPARE(PackageRequests(server, kPackagePath), packageRequests);
        QVERIFY(!rig.updater->checkInProgress());
        if (reason.isEmpty()) {
            QCOMPARE(QString::fromStdString(result.downloadedPath), QDir(rig.downloads).filePath(kPackageName));
            QCOMPARE(rig.files(), QStringList{kPackageName});
            QCOMPARE(rig.read(kPackageName), served);
        } else {
            QVERIFY(result.downloadedPath.empty());
            QCOMPARE(rig.files(), QStringList());  // no package, no part file
        }
    }

    // Without a key in the bundle nothing can be checked: the item's page is
    // offered and no file is fetched, however the feed is signed.
    void withoutAKeyOnlyThePageIsOffered_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("link");
        QTest::addColumn<QString>("page");
        QTest::newRow("no key") << "" << true << "https://example.test/kestvpn/2.0";
        QTest::newRow("no key, no page") << "" << false << "";
        QTest::newRow("key not Base64 Ed25519") << "not-a-key" << true << "https://example.test/kestvpn/2.0";
    }
    void withoutAKeyOnlyThePageIsOffered() {
        QFETCH(QString, key);
        QFETCH(bool, link);
        QFETCH(QString, page);
        testbed::TestFeedServer server(certs::ServerCert(), certs::ServerKey());
        QVERIFY(server.ok());
        const std::string package = PackageBytes();
        server.setRoute(kPackagePath, {200, package, true, {}});
        std::string feed = Feed(Enclosure(server.url(kPackagePath), SignedAttributes(package, kOurKey)));
        if (!link) feed.replace(feed.find("<link>"), feed.find("</link>") + 7 - feed.find("<link>"), "");
        server.setRoute("/appcast.xml", {200, feed, true, {}});
        Rig rig(server.url("/appcast.xml"), key.toStdString());
        UpdateCheckResult result = rig.check();
        QCOMPARE(int(result.outcome), int(Outcome::UpdateAvailable));
        QCOMPARE(QString::fromStdString(result.pageURL), page);
        QVERIFY(result.downloadedPath.empty());
        QCOMPARE(PackageRequests(server, kPackagePath), 0);
        QCOMPARE(rig.files(), QStringList());
    }

    // The name from the feed is reduced to a plain file name in the folder;
    // a package the feed says is over the limit is not fetched at all.
    void packageNameIsPlainAndTheLimitHolds() {
        testbed::TestFeedServer server(certs::ServerCert(), certs::ServerKey());
        QVERIFY(server.ok());
        const std::string package = PackageBytes();
        const std::string hostile = "/..%2F..%2F.kestvpn_2.0_amd64.deb";
        server.setRoute(hostile, {200, package, true, {}});
        server.setRoute("/appcast.xml",
                        {200, Feed(Enclosure(server.url(hostile), SignedAttributes(package, kOurKey))), true, {}});
        Rig rig(server.url("/appcast.xml"), PublicKeyOf(kOurKey));
        QCOMPARE(QString::fromStdString(rig.check().downloadedPath), QDir(rig.downloads).filePath(kPackageName));
        QCOMPARE(rig.read(kPackageName), QByteArray::fromStdString(package));

        Rig small(server.url("/appcast.xml"), PublicKeyOf(kOurKey), int64_t(package.size()) - 1);
        UpdateCheckResult big = small.check();
        QCOMPARE(QString::fromStdString(big.failureKey), QString(platform::kUpdateFailedTooLarge));
        QCOMPARE(PackageRequests(server, hostile), 1);
        QCOMPARE(small.files(), QStringList());
    }

    // A package saved complete is found again; a saved copy that changed is
    // not, and a new one goes beside it.
    void savedPackageIsNotDownloadedAgain() {
        testbed::TestFeedServer server(certs::ServerCert(), certs::ServerKey());
        QVERIFY(server.ok());
        const std::string package = PackageBytes();
        server.setRoute(kPackagePath, {200, package, true, {}});
        server.setRoute("/appcast.xml",
                        {200, Feed(Enclosure(server.url(kPackagePath), SignedAttributes(package, kOurKey))), true, {}});
        Rig rig(server.url("/appcast.xml"), PublicKeyOf(kOurKey));
        const QString first = QDir(rig.downloads).filePath(kPackageName);

        QCOMPARE(QString::fromStdString(rig.check().downloadedPath), first);
        QCOMPARE(PackageRequests(server, kPackagePath), 1);
        QCOMPARE(QString::fromStdString(rig.check().downloadedPath), first);
        QCOMPARE(PackageRequests(server, kPackagePath), 1);

        {
            QFile saved(first);
            QVERIFY(saved.open(QIODevice::ReadWrite));
            saved.seek(100);
            saved.write("#");
        }
        const QString second = QDir(rig.downloads).filePath("kestvpn_2.0_amd64-1.deb");
        QCOMPARE(QString::fromStdString(rig.check().downloadedPath), second);
        QCOMPARE(PackageRequests(server, kPackagePath), 2);
        QCOMPARE(QString::fromStdString(rig.check().downloadedPath), second);
        QCOMPARE(PackageRequests(server, kPackagePath), 2);
        QCOMPARE(rig.files(), QStringList({"kestvpn_2.0_amd64-1.deb", kPackageName}));
    }

    // The package goes to its part file as it arrives: with the server
    // holding the rest back, most of it is on the disk and not in memory.
    void largePackageStreamsToItsFile() {
        constexpr int64_t kSize = int64_t(144) << 20;
        constexpr int64_t kHeld = int64_t(128) << 20;
        testbed::TestFeedServer server(certs::ServerCert(), certs::ServerKey());
        QVERIFY(server.ok());
        server.setRoute(kPackagePath, {200, "", true, {}, "", kSize, kHeld});
        // A well-formed signature that is not the package's.
        std::string attrs = "sparkle:edSignature=\"" + QByteArray(64, '\x11').toBase64().toStdString() + "\" length=\"" +
                            std::to_string(kSize) + "\"";
        server.setRoute("/appcast.xml", {200, Feed(Enclosure(server.url(kPackagePath), attrs)), true, {}});
        Rig rig(server.url("/appcast.xml"), PublicKeyOf(kOurKey), kSize);
        // A first check without download loads what every check needs (the
        // trust store, TLS), so what grows after it is the package's share.
        rig.updater->setAutomaticallyDownloadsUpdates(false);
        QVERIFY(rig.check().failureKey.empty());
        rig.updater->setAutomaticallyDownloadsUpdates(true);
        const int64_t before = ResidentBytes();

        QSignalSpy spy(rig.updater.get(), &platform::Updater::checkFinished);
        rig.updater->checkForUpdates();
        auto partSize = [&rig] {
            QStringList parts = QDir(rig.downloads).entryList({"*.part"}, QDir::Files);
            return parts.size() == 1 ? QFileInfo(QDir(rig.downloads).filePath(parts[0])).size() : -1;
        };
        QTRY_COMPARE_WITH_TIMEOUT(partSize(), kHeld, 60000);
        const int64_t grown = ResidentBytes() - before;
        server.release();
        QVERIFY(spy.wait(120000));
        qInfo("resident memory grew by %lld bytes", static_cast<long long>(grown));
#if !KEST_UNDER_ADDRESS_SANITIZER  // it keeps freed memory in quarantine
        QVERIFY2(grown < kHeld / 8, qPrintable(QString("resident memory grew by %1 bytes").arg(grown)));
#endif
        UpdateCheckResult result = spy.at(0).at(0).value<UpdateCheckResult>();
        QCOMPARE(QString::fromStdString(result.failureKey), QString(platform::kUpdateFailedNotOurSignature));
        QCOMPARE(rig.files(), QStringList());
    }

    // Run by tests/app/on-small-disk.sh with a small file system of its own:
    // the full disk is said, naming the folder, and the part file is removed.
    void fullDiskIsSaidAndLeavesNothing() {
        const QString smallDisk = qEnvironmentVariable("KEST_UPDATE_SMALL_DISK");
        if (smallDisk.isEmpty()) QSKIP("needs KEST_UPDATE_SMALL_DISK (a small file system, see on-small-disk.sh)");
        constexpr int64_t kSize = 4 << 20;  // more than the file system holds
        testbed::TestFeedServer server(certs::ServerCert(), certs::ServerKey());
        QVERIFY(server.ok());
        server.setRoute(kPackagePath, {200, "", true, {}, "", kSize});
        std::string attrs = "sparkle:edSignature=\"" + QByteArray(64, '\x11').toBase64().toStdString() + "\" length=\"" +
                            std::to_string(kSize) + "\"";
        server.setRoute("/appcast.xml", {200, Feed(Enclosure(server.url(kPackagePath), attrs)), true, {}});
        Rig rig(server.url("/appcast.xml"), PublicKeyOf(kOurKey), kSize, smallDisk);
        UpdateCheckResult result = rig.check();
        QCOMPARE(QString::fromStdString(result.failureKey), QString(platform::kUpdateFailedDiskFull));
        QCOMPARE(QString::fromStdString(result.failureSubject), smallDisk);
        QVERIFY(result.downloadedPath.empty());
        QCOMPARE(rig.files(), QStringList());
    }
};

QTEST_MAIN(UpdatePackagesTest)
#include "test_update_packages.moc"
