// SPDX-License-Identifier: Apache-2.0
#include "platform/Updater.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "common/UniqueFd.h"
#include "platform/Appcast.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/UpdateSchedule.h"
#include "platform/UpdateSignature.h"
#include "platform/UpdateVersion.h"

namespace kest::platform {
namespace {

constexpr double kUnixTo2001 = 978307200.0;
// A QTimer counts in int milliseconds: long waits are taken in steps.
constexpr std::chrono::milliseconds kLongestTimerStep{std::chrono::hours(24)};

double WallClockNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool IsHttpsUrl(const QUrl& url) { return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty(); }

// The package's file name from the last part of its address, reduced to
// characters that are safe in a file name; never a hidden or relative name.
QString PackageFileName(const QUrl& url, const std::string& version) {
    QString raw = url.fileName(QUrl::FullyDecoded);
    QString safe;
    for (QChar ch : raw) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
            ch == '_' || ch == '-' || ch == '+')
            safe += ch;
    }
    while (safe.startsWith('.')) safe.remove(0, 1);
    if (safe.size() > 128) safe = safe.right(128);
    if (safe.isEmpty()) safe = QStringLiteral("KestVPN-%1").arg(QString::fromStdString(version));
    return safe;
}

// <folder>/<name>, or <stem>-<n>.<suffix> when that exists already.
QString UnusedPath(const QDir& folder, const QString& name) {
    QString candidate = folder.filePath(name);
    QFileInfo info(name);
    QString stem = info.completeBaseName();
    QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
    for (int n = 1; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = folder.filePath(QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix));
    return candidate;
}

void AppendError(QString* list, const QString& text) {
    if (!list->isEmpty()) *list += QStringLiteral("; ");
    *list += text;
}

UpdateCheckResult Failure(const char* key, std::string detail, std::string subject = {}) {
    UpdateCheckResult r;
    r.outcome = UpdateCheckResult::Outcome::Failed;
    r.failureKey = key;
    r.failureSubject = std::move(subject);
    r.failureDetail = std::move(detail);
    return r;
}

// The first of <name>, <stem>-1.<suffix>, ... in the folder that is a
// regular file of the package's length, signature and key; empty for none.
// The search ends at the first name that is free, where a download would go.
QString FindSavedCopy(const QDir& folder, const QString& name, int64_t length, const Ed25519PublicKey& key,
                      const Ed25519Signature& signature) {
    QFileInfo info(name);
    QString stem = info.completeBaseName();
    QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
    for (int n = 0;; ++n) {
        QString candidate =
            n == 0 ? folder.filePath(name) : folder.filePath(QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix));
        QFileInfo file(candidate);
        if (!file.exists() && !file.isSymLink()) return {};
        if (!file.isSymLink() && file.isFile() && file.size() == length &&
            CheckPackageFile(QFile::encodeName(candidate).toStdString(), length, key, signature) == PackageCheck::Valid)
            return candidate;
    }
}

bool WriteAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

}  // namespace

// What one transfer (feed or package) has seen so far.
struct Updater::Transfer {
    int64_t limit = 0;
    QByteArray body;  // the feed
    // The package, written to partPath as it arrives; the file goes with the
    // transfer unless it was kept.
    common::UniqueFd file;
    QString partPath;
    int writeErrno = 0;
    bool lengthMismatch = false;  // the server announced another length
    int64_t received = 0;
    bool tooLarge = false;
    bool timedOut = false;
    QString certificateErrors;
    QTimer* deadline = nullptr;
    UpdateCheckResult pending;  // the check's result, while its package downloads
    std::shared_ptr<const Package> package;

    ~Transfer() {
        delete deadline;
        file.reset();
        if (!partPath.isEmpty()) ::unlink(QFile::encodeName(partPath).constData());  // never left behind
    }
};

// A package the feed offers with what it must match to be kept.
struct Updater::Package {
    QUrl url;
    QDir folder;
    QString name;  // the file name it is saved under
    int64_t length = 0;
    Ed25519PublicKey key{};
    Ed25519Signature signature{};
};

Updater::Updater(Defaults& defaults, UpdaterOptions options, QObject* parent)
    : QObject(parent), defaults_(defaults), options_(std::move(options)) {
    if (!options_.now) options_.now = WallClockNow;
    if (options_.osName.empty()) options_.osName = QSysInfo::kernelType().toStdString();
    network_ = new QNetworkAccessManager(this);
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &Updater::scheduledCheck);
}

Updater::~Updater() {
    if (offThread_.joinable()) offThread_.join();
    // Aborting answers at once: nobody is told about a check that ends with us.
    for (QNetworkReply* reply : {reply_.data(), download_.data()}) {
        if (reply == nullptr) continue;
        reply->disconnect(this);
        reply->abort();
    }
}

bool Updater::boolSetting(const char* key, bool fallback) const {
    return defaults_.boolForKey(key).value_or(fallback);
}

bool Updater::setBoolSetting(const char* key, bool on, std::string* error) {
    std::string why;
    if (defaults_.setObject(key, PlistValue(on), &why)) return true;
    Log("updater: cannot save %s: %s", key, why.c_str());
    if (error != nullptr) *error = why;
    return false;
}

bool Updater::automaticallyChecksForUpdates() const { return boolSetting(kSUEnableAutomaticChecks, false); }
bool Updater::setAutomaticallyChecksForUpdates(bool on, std::string* error) {
    bool saved = setBoolSetting(kSUEnableAutomaticChecks, on, error);
    schedule();
    return saved;
}
bool Updater::automaticallyDownloadsUpdates() const { return boolSetting(kSUAutomaticallyUpdate, false); }
bool Updater::setAutomaticallyDownloadsUpdates(bool on, std::string* error) {
    return setBoolSetting(kSUAutomaticallyUpdate, on, error);
}
bool Updater::sendsSystemProfile() const { return boolSetting(kSUSendProfileInfo, false); }
bool Updater::setSendsSystemProfile(bool on, std::string* error) { return setBoolSetting(kSUSendProfileInfo, on, error); }

double Updater::updateCheckInterval() const {
    std::optional<PlistValue> value = defaults_.objectForKey(kSUScheduledCheckInterval);
    if (!value) return kDefaultCheckIntervalSeconds;
    if (std::optional<double> real = value->asReal()) return *real;
    if (std::optional<int64_t> whole = value->asInteger()) return static_cast<double>(*whole);
    return kDefaultCheckIntervalSeconds;
}

bool Updater::setUpdateCheckInterval(double seconds, std::string* error) {
    // A value that is not a number cannot be written to the defaults file.
    if (!std::isfinite(seconds)) seconds = 0;
    std::string why;
    bool saved = defaults_.setObject(kSUScheduledCheckInterval, PlistValue(seconds), &why);
    if (!saved) {
        Log("updater: cannot save the check interval: %s", why.c_str());
        if (error != nullptr) *error = why;
    }
    schedule();
    return saved;
}

void Updater::start() {
    if (!boolSetting(kSUHasLaunchedBefore, false)) setBoolSetting(kSUHasLaunchedBefore, true, nullptr);
    schedule();
}

std::optional<std::chrono::milliseconds> Updater::nextCheckDelay() const {
    if (!automaticallyChecksForUpdates()) return std::nullopt;
    std::optional<double> last;
    if (std::optional<PlistValue> v = defaults_.objectForKey(kSULastCheckTime))
        if (std::optional<double> since2001 = v->asDate()) last = *since2001 + kUnixTo2001;
    return DelayUntilNextCheck(last, options_.now(), updateCheckInterval());
}

void Updater::schedule() {
    std::optional<std::chrono::milliseconds> delay = nextCheckDelay();
    if (!delay) {
        timer_->stop();
        return;
    }
    timer_->start(std::min(*delay, kLongestTimerStep));
}

void Updater::scheduledCheck() {
    std::optional<std::chrono::milliseconds> delay = nextCheckDelay();
    if (!delay) return;
    if (*delay > std::chrono::duration_cast<std::chrono::milliseconds>(kFirstCheckDelay)) {
        schedule();  // a step of a long wait, or the settings changed meanwhile
        return;
    }
    if (!checkInProgress()) startCheck(false);
}

void Updater::checkForUpdates() {
    if (checkInProgress()) {
        userInitiated_ = true;
        return;
    }
    startCheck(true);
}

std::string Updater::feedRequestURL() const {
    QUrl url(QString::fromStdString(options_.feedURL), QUrl::StrictMode);
    if (sendsSystemProfile() && url.isValid()) {
        QUrlQuery query(url);
        query.addQueryItem("appVersion", QString::fromStdString(options_.appVersion));
        query.addQueryItem("osName", QString::fromStdString(options_.osName));
        url.setQuery(query);
    }
    return url.toString(QUrl::FullyEncoded).toStdString();
}

namespace {

QNetworkRequest SecureRequest(const QUrl& url, const std::string& trustAnchorFile, std::chrono::milliseconds timeout) {
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> anchors = QSslConfiguration::systemCaCertificates();
    if (!trustAnchorFile.empty()) {
        QList<QSslCertificate> extra = QSslCertificate::fromPath(QString::fromStdString(trustAnchorFile), QSsl::Pem,
                                                                 QSslCertificate::PatternSyntax::FixedString);
        if (extra.isEmpty()) Log("updater: trust anchor file %s holds no certificate", trustAnchorFile.c_str());
        anchors += extra;
    }
    tls.setCaCertificates(anchors);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("KestVPN"));
    return request;
}

// Why a transfer failed: a reason key, what its text names, and the
// library's error text for the log.
UpdateCheckResult TransferFailure(QNetworkReply* reply, bool tooLarge, bool timedOut, const QString& certificateErrors) {
    if (tooLarge) return Failure(kUpdateFailedTooLarge, "");
    QNetworkReply::NetworkError error = reply->error();
    std::string detail = reply->errorString().toStdString();
    std::string host = reply->url().host().toStdString();
    if (timedOut || error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError)
        return Failure(kUpdateFailedTimeout, detail);
    if (error == QNetworkReply::SslHandshakeFailedError || !certificateErrors.isEmpty())
        return Failure(kUpdateFailedCertificate,
                       certificateErrors.isEmpty() ? detail : certificateErrors.toStdString(), host);
    if (error == QNetworkReply::HostNotFoundError) return Failure(kUpdateFailedHostNotFound, detail, host);
    if (error == QNetworkReply::ConnectionRefusedError) return Failure(kUpdateFailedRefused, detail, host);
    int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A server that answered with an error status is reachable: say what it answered.
    if (status != 0 && status != 200) return Failure(kUpdateFailedStatus, detail, std::to_string(status));
    return Failure(kUpdateFailedNetwork, detail);
}

}  // namespace

void Updater::startCheck(bool userInitiated) {
    userInitiated_ = userInitiated;
    QUrl feed(QString::fromStdString(feedRequestURL()), QUrl::StrictMode);
    if (!IsHttpsUrl(feed)) {
        // Answered from the event loop, as every other check is.
        answerQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                answerQueued_ = false;
                finish(Failure(kUpdateFailedFeedURL, options_.feedURL));
            },
            Qt::QueuedConnection);
        return;
    }
    Log("updater: checking %s", options_.feedURL.c_str());
    transfer_ = std::make_unique<Transfer>();
    transfer_->limit = options_.maxFeedBytes;
    std::string anchor = options_.trustAnchorFile ? options_.trustAnchorFile() : std::string();
    reply_ = network_->get(SecureRequest(feed, anchor, options_.timeout));
    QNetworkReply* reply = reply_;

    // The whole feed within the time-out, however slowly it trickles in.
    transfer_->deadline = new QTimer;
    transfer_->deadline->setSingleShot(true);
    connect(transfer_->deadline, &QTimer::timeout, reply, [this, reply] {
        if (transfer_) transfer_->timedOut = true;
        reply->abort();
    });
    transfer_->deadline->start(options_.timeout);

    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
        for (const QSslError& e : errors) AppendError(&transfer_->certificateErrors, e.errorString());
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > transfer_->limit) {
            transfer_->tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        transfer_->body += reply->readAll();
        if (transfer_->body.size() > transfer_->limit) {
            transfer_->tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, &Updater::feedFinished);
}

void Updater::feedFinished() {
    QNetworkReply* reply = reply_;
    if (reply == nullptr || !transfer_) return;
    reply->deleteLater();
    reply_ = nullptr;
    std::unique_ptr<Transfer> transfer = std::move(transfer_);
    if (!transfer->tooLarge && reply->error() == QNetworkReply::NoError) transfer->body += reply->readAll();
    if (transfer->body.size() > transfer->limit) transfer->tooLarge = true;
    int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (transfer->tooLarge || transfer->timedOut || reply->error() != QNetworkReply::NoError || status != 200) {
        finish(TransferFailure(reply, transfer->tooLarge, transfer->timedOut, transfer->certificateErrors));
        return;
    }

    AppcastParse feed = ParseAppcast(transfer->body.toStdString());
    if (!feed.ok) {
        finish(Failure(kUpdateFailedMalformed, feed.error));
        return;
    }
    const AppcastItem* newest = NewestItem(feed.items);
    UpdateCheckResult result;
    result.version = newest->version;
    result.pageURL = newest->pageURL;
    result.downloadURL = newest->downloadURL;
    if (CompareVersions(newest->version, options_.appVersion) <= 0) {
        result.outcome = UpdateCheckResult::Outcome::UpToDate;
        finish(std::move(result));
        return;
    }
    result.outcome = UpdateCheckResult::Outcome::UpdateAvailable;
    if (!DecodePublicEDKey(options_.publicEDKey)) {
        // Nothing can be verified: the item's own page only, never a file.
        if (!options_.publicEDKey.empty()) Log("updater: SUPublicEDKey is not a Base64 Ed25519 public key");
        result.pageURL = newest->linkURL;
        finish(std::move(result));
        return;
    }
    if (automaticallyDownloadsUpdates()) {
        offerPackage(std::move(result), *newest);
        return;
    }
    finish(std::move(result));
}

void Updater::refuse(UpdateCheckResult result, const char* key, std::string subject, std::string detail) {
    result.failureKey = key;
    result.failureSubject = std::move(subject);
    result.failureDetail = std::move(detail);
    finish(std::move(result));
}

void Updater::offerPackage(UpdateCheckResult result, const AppcastItem& item) {
    auto package = std::make_shared<Package>();
    package->key = *DecodePublicEDKey(options_.publicEDKey);
    // The key is ours, from the bundle; a feed naming another one is refused
    // rather than believed.
    if (!item.feedPublicKey.empty() && DecodePublicEDKey(item.feedPublicKey) != package->key)
        return refuse(std::move(result), kUpdateFailedKeyChanged, {}, item.feedPublicKey);
    if (!item.hasSignature) return refuse(std::move(result), kUpdateFailedUnsigned);
    std::optional<Ed25519Signature> signature = DecodeEDSignature(item.edSignature);
    if (!signature) return refuse(std::move(result), kUpdateFailedBadSignature, {}, item.edSignature);
    if (item.length < 0) return refuse(std::move(result), kUpdateFailedLength, {}, "the feed gives no length");
    if (item.length > options_.maxPackageBytes)
        return refuse(std::move(result), kUpdateFailedTooLarge, {}, std::to_string(item.length) + " bytes");
    package->signature = *signature;
    package->length = item.length;
    package->url = QUrl(QString::fromStdString(result.downloadURL));
    QString folderPath = QString::fromStdString(options_.downloadFolder);
    if (folderPath.isEmpty()) folderPath = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folderPath.isEmpty()) folderPath = QDir::homePath();
    package->folder = QDir(folderPath);
    package->name = PackageFileName(package->url, result.version);

    // The same package saved complete by an earlier check is not fetched again.
    auto found = std::make_shared<QString>();
    offThread([package, found] { *found = FindSavedCopy(package->folder, package->name, package->length, package->key, package->signature); },
              [this, result = std::move(result), package, found]() mutable {
                  if (found->isEmpty()) return startDownload(std::move(result), package);
                  result.downloadedPath = found->toStdString();
                  Log("updater: version %s is saved already as %s", result.version.c_str(), result.downloadedPath.c_str());
                  finish(std::move(result));
              });
}

void Updater::offThread(std::function<void()> work, std::function<void()> done) {
    offThread_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
        work();
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(done)] {
                offThread_.join();
                done();
            },
            Qt::QueuedConnection);
    });
}

void Updater::startDownload(UpdateCheckResult result, std::shared_ptr<const Package> package) {
    const QDir& folder = package->folder;
    auto transfer = std::make_unique<Transfer>();
    transfer->limit = package->length;
    QString partPath = UnusedPath(folder, package->name + ".part");
    if (!folder.mkpath("."))
        return refuse(std::move(result), kUpdateFailedSave, folder.path().toStdString(), "cannot make the folder");
    // A new file of ours: never one planted there, never through a link.
    transfer->file.reset(::open(QFile::encodeName(partPath).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (transfer->file) transfer->partPath = partPath;
    if (!transfer->file) {
        int error = errno;
        if (error == ENOSPC || error == EDQUOT)
            return refuse(std::move(result), kUpdateFailedDiskFull, folder.path().toStdString(), strerror(error));
        return refuse(std::move(result), kUpdateFailedSave, partPath.toStdString(), strerror(error));
    }
    transfer->pending = std::move(result);
    transfer->package = package;
    transfer_ = std::move(transfer);

    std::string anchor = options_.trustAnchorFile ? options_.trustAnchorFile() : std::string();
    // A package may be large: only a stalled transfer times out.
    download_ = network_->get(SecureRequest(package->url, anchor, options_.timeout));
    QNetworkReply* reply = download_;
    // What the network reads ahead waits in this bounded buffer; the rest of
    // the package stays with the server until the file has taken it.
    reply->setReadBufferSize(options_.downloadBufferBytes);
    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
        for (const QSslError& e : errors) AppendError(&transfer_->certificateErrors, e.errorString());
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) return;
        QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() != transfer_->limit) {
            transfer_->lengthMismatch = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        char chunk[64 * 1024];
        qint64 n = 0;
        while ((n = reply->read(chunk, sizeof chunk)) > 0) {
            transfer_->received += n;
            if (transfer_->received > transfer_->limit) {
                transfer_->lengthMismatch = true;
                reply->abort();
                return;
            }
            if (!WriteAll(transfer_->file.get(), chunk, n)) {
                transfer_->writeErrno = errno;
                reply->abort();
                return;
            }
        }
    });
    connect(reply, &QNetworkReply::finished, this, &Updater::downloadFinished);
}

void Updater::downloadFinished() {
    QNetworkReply* reply = download_;
    if (reply == nullptr || !transfer_) return;
    reply->deleteLater();
    download_ = nullptr;
    Transfer& transfer = *transfer_;
    UpdateCheckResult result = std::move(transfer.pending);
    const Package& package = *transfer.package;
    int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool networkFailed = transfer.tooLarge || reply->error() != QNetworkReply::NoError || status != 200;
    // The data must be on the disk before the file counts as saved.
    if (transfer.writeErrno == 0 && !networkFailed && !transfer.lengthMismatch &&
        (::fdatasync(transfer.file.get()) != 0 || transfer.file.close() != 0))
        transfer.writeErrno = errno;

    const char* reason = nullptr;
    std::string subject, detail;
    if (transfer.writeErrno == ENOSPC || transfer.writeErrno == EDQUOT) {
        reason = kUpdateFailedDiskFull;
        subject = package.folder.path().toStdString();
        detail = strerror(transfer.writeErrno);
    } else if (transfer.writeErrno != 0) {
        reason = kUpdateFailedSave;
        subject = transfer.partPath.toStdString();
        detail = strerror(transfer.writeErrno);
    } else if (transfer.lengthMismatch || (!networkFailed && transfer.received != package.length)) {
        reason = kUpdateFailedLength;
        detail = std::to_string(transfer.received) + " bytes received, " + std::to_string(package.length) + " expected";
    } else if (networkFailed) {
        UpdateCheckResult why = TransferFailure(reply, transfer.tooLarge, false, transfer.certificateErrors);
        transfer_.reset();
        return refuse(std::move(result), why.failureKey.c_str(), why.failureSubject, why.failureDetail);
    }
    if (reason != nullptr) {
        transfer_.reset();  // the part file goes with it
        return refuse(std::move(result), reason, subject, detail);
    }
    keepIfSigned(std::move(result));
}

void Updater::keepIfSigned(UpdateCheckResult result) {
    std::shared_ptr<const Package> package = transfer_->package;
    std::string partPath = QFile::encodeName(transfer_->partPath).toStdString();
    auto check = std::make_shared<PackageCheck>(PackageCheck::Unreadable);
    offThread([package, partPath, check] { *check = CheckPackageFile(partPath, package->length, package->key, package->signature); },
              [this, result = std::move(result), package, check]() mutable {
                  std::unique_ptr<Transfer> transfer = std::move(transfer_);
                  switch (*check) {
                      case PackageCheck::Valid: break;
                      case PackageCheck::LengthMismatch: return refuse(std::move(result), kUpdateFailedLength);
                      case PackageCheck::BadSignature: return refuse(std::move(result), kUpdateFailedNotOurSignature);
                      case PackageCheck::Unreadable:
                          return refuse(std::move(result), kUpdateFailedSave, transfer->partPath.toStdString(),
                                        "the saved file cannot be read back");
                  }
                  QString finalPath = UnusedPath(package->folder, package->name);
                  if (!QFile::rename(transfer->partPath, finalPath))
                      return refuse(std::move(result), kUpdateFailedSave, finalPath.toStdString(), "cannot rename");
                  transfer->partPath.clear();  // kept: it is the user's package now
                  result.downloadedPath = finalPath.toStdString();
                  Log("updater: version %s saved to %s", result.version.c_str(), result.downloadedPath.c_str());
                  finish(std::move(result));
              });
}

void Updater::finish(UpdateCheckResult result) {
    std::string error;
    if (!defaults_.setObject(kSULastCheckTime, PlistValue::MakeDate(options_.now() - kUnixTo2001), &error))
        Log("updater: cannot save the check time: %s", error.c_str());
    switch (result.outcome) {
        case UpdateCheckResult::Outcome::UpdateAvailable: Log("updater: version %s is available", result.version.c_str()); break;
        case UpdateCheckResult::Outcome::UpToDate: Log("updater: up to date"); break;
        case UpdateCheckResult::Outcome::Failed: break;
    }
    if (!result.failureKey.empty())
        Log("updater: %s failed: %s %s (%s)",
            result.outcome == UpdateCheckResult::Outcome::Failed ? "check" : "download", result.failureKey.c_str(),
            result.failureSubject.c_str(), result.failureDetail.c_str());
    bool user = userInitiated_;
    userInitiated_ = false;
    schedule();
    emit checkFinished(result, user);
}

}  // namespace kest::platform
