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

#include <chrono>
#include <cmath>
#include <utility>

#include "platform/Appcast.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/UpdateSchedule.h"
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

}  // namespace

// What one transfer (feed or package) has seen so far.
struct Updater::Transfer {
    int64_t limit = 0;
    QByteArray body;         // the feed
    QFile* file = nullptr;   // the package, written as it arrives
    QString finalPath;
    int64_t received = 0;
    bool tooLarge = false;
    bool timedOut = false;
    QString certificateErrors;
    QTimer* deadline = nullptr;
    UpdateCheckResult pending;  // the check's result, while its package downloads

    ~Transfer() {
        delete deadline;
        if (file != nullptr) {
            file->remove();  // an unfinished package never stays behind
            delete file;
        }
    }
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
    if (automaticallyDownloadsUpdates()) {
        startDownload(std::move(result));
        return;
    }
    finish(std::move(result));
}

void Updater::startDownload(UpdateCheckResult result) {
    QString folderPath = QString::fromStdString(options_.downloadFolder);
    if (folderPath.isEmpty()) folderPath = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folderPath.isEmpty()) folderPath = QDir::homePath();
    QDir folder(folderPath);
    QUrl url(QString::fromStdString(result.downloadURL));
    QString name = PackageFileName(url, result.version);

    auto transfer = std::make_unique<Transfer>();
    transfer->limit = options_.maxPackageBytes;
    transfer->finalPath = UnusedPath(folder, name);
    auto* file = new QFile(UnusedPath(folder, name + ".part"));
    if (!folder.mkpath(".") || !file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        std::string detail = file->errorString().toStdString();
        result.failureSubject = file->fileName().toStdString();
        delete file;
        result.failureKey = kUpdateFailedSave;
        result.failureDetail = detail;
        finish(std::move(result));
        return;
    }
    transfer->file = file;
    transfer->pending = std::move(result);
    transfer_ = std::move(transfer);

    std::string anchor = options_.trustAnchorFile ? options_.trustAnchorFile() : std::string();
    // A package may be large: only a stalled transfer times out.
    download_ = network_->get(SecureRequest(url, anchor, options_.timeout));
    QNetworkReply* reply = download_;
    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
        for (const QSslError& e : errors) AppendError(&transfer_->certificateErrors, e.errorString());
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        QByteArray chunk = reply->readAll();
        transfer_->received += chunk.size();
        if (transfer_->received > transfer_->limit) {
            transfer_->tooLarge = true;
            reply->abort();
            return;
        }
        if (transfer_->file->write(chunk) != chunk.size()) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, &Updater::downloadFinished);
}

void Updater::downloadFinished() {
    QNetworkReply* reply = download_;
    if (reply == nullptr || !transfer_) return;
    reply->deleteLater();
    download_ = nullptr;
    std::unique_ptr<Transfer> transfer = std::move(transfer_);
    UpdateCheckResult result = std::move(transfer->pending);
    int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool written = transfer->file->error() == QFileDevice::NoError && transfer->file->flush();
    if (transfer->tooLarge || reply->error() != QNetworkReply::NoError || status != 200 || !written) {
        UpdateCheckResult why = written ? TransferFailure(reply, transfer->tooLarge, false, transfer->certificateErrors)
                                        : Failure(kUpdateFailedSave, transfer->file->errorString().toStdString(),
                                                  transfer->file->fileName().toStdString());
        result.failureKey = why.failureKey;
        result.failureSubject = why.failureSubject;
        result.failureDetail = why.failureDetail;
        finish(std::move(result));  // the package file goes with the transfer
        return;
    }
    transfer->file->close();
    if (!transfer->file->rename(transfer->finalPath)) {
        result.failureKey = kUpdateFailedSave;
        result.failureSubject = transfer->finalPath.toStdString();
        result.failureDetail = transfer->file->errorString().toStdString();
        finish(std::move(result));
        return;
    }
    delete transfer->file;  // kept: it is the user's package now
    transfer->file = nullptr;
    result.downloadedPath = transfer->finalPath.toStdString();
    Log("updater: version %s saved to %s", result.version.c_str(), result.downloadedPath.c_str());
    finish(std::move(result));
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
