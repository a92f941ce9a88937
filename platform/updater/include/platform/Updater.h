// SPDX-License-Identifier: Apache-2.0
// The software updater: its settings in the user defaults, the check against
// the appcast named by the bundle's SUFeedURL, automatic checks on a schedule
// and, when the user wants it, the download of a newer package into the
// download folder. Nothing installs itself: the user installs the package.
//
// A package is only downloaded when the bundle names our signing key
// (SUPublicEDKey) and the feed gives the package's Ed25519 signature and
// length; it streams to a ".part" file beside its final name, bounded by that
// length, and is kept (renamed) only when the whole file's length and
// signature match. A copy of the same package saved by an earlier check is
// found again and not downloaded twice. Without a key only the item's web
// page is offered, never a file.
//
// The feed is fetched over HTTPS with the certificate checks of the gateway
// connections (the system's trust store plus the extra trust-anchor file of
// the settings, host name checked), a time-out and a size limit. With
// "send system profile" on, the request carries the application version and
// the operating system's name as query parameters, nothing else.
#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class QNetworkAccessManager;
class QTimer;

namespace kest::platform {

class Defaults;
struct AppcastItem;

// Settings keys of the update framework in the application's defaults.
inline constexpr const char* kSUEnableAutomaticChecks = "SUEnableAutomaticChecks";
inline constexpr const char* kSUAutomaticallyUpdate = "SUAutomaticallyUpdate";
inline constexpr const char* kSUSendProfileInfo = "SUSendProfileInfo";
inline constexpr const char* kSUScheduledCheckInterval = "SUScheduledCheckInterval";
inline constexpr const char* kSUHasLaunchedBefore = "SUHasLaunchedBefore";
inline constexpr const char* kSULastCheckTime = "SULastCheckTime";
// The feed's address in the bundle's Info.plist.
inline constexpr const char* kSUFeedURL = "SUFeedURL";

struct UpdateCheckResult {
    enum class Outcome { UpdateAvailable, UpToDate, Failed };
    Outcome outcome = Outcome::Failed;
    std::string version;      // the newest version offered
    std::string pageURL;      // what "download" opens
    std::string downloadURL;  // the package
    // Automatic download: where the package was saved (empty otherwise).
    std::string downloadedPath;
    // Failed: localization key of the reason; the host, HTTP status or path
    // its text names (filled into its "%@"); and the library's own error text,
    // which is in English whatever the user's language, for the log only.
    std::string failureKey;
    std::string failureSubject;
    std::string failureDetail;
};

// Reasons of a failed check or download (localization keys).
inline constexpr const char* kUpdateFailedFeedURL = "Update_Failed_FeedURL";
inline constexpr const char* kUpdateFailedNetwork = "Update_Failed_Network";
inline constexpr const char* kUpdateFailedHostNotFound = "Update_Failed_HostNotFound";
inline constexpr const char* kUpdateFailedRefused = "Update_Failed_Refused";
inline constexpr const char* kUpdateFailedStatus = "Update_Failed_Status";
inline constexpr const char* kUpdateFailedTimeout = "Update_Failed_Timeout";
inline constexpr const char* kUpdateFailedCertificate = "Update_Failed_Certificate";
inline constexpr const char* kUpdateFailedTooLarge = "Update_Failed_TooLarge";
inline constexpr const char* kUpdateFailedMalformed = "Update_Failed_Malformed";
inline constexpr const char* kUpdateFailedSave = "Update_Failed_Save";
inline constexpr const char* kUpdateFailedDiskFull = "Update_Failed_DiskFull";
// Refusals of a package: the feed gives no signature; the signature text is
// damaged or cut short; the file is not the length the feed gives; the file is
// not what our key signed (altered, or signed with another key); the feed
// names a signing key other than the bundle's.
inline constexpr const char* kUpdateFailedUnsigned = "Update_Failed_Unsigned";
inline constexpr const char* kUpdateFailedBadSignature = "Update_Failed_BadSignature";
inline constexpr const char* kUpdateFailedLength = "Update_Failed_Length";
inline constexpr const char* kUpdateFailedNotOurSignature = "Update_Failed_NotOurSignature";
inline constexpr const char* kUpdateFailedKeyChanged = "Update_Failed_KeyChanged";

struct UpdaterOptions {
    std::string feedURL;     // from Info.plist
    std::string appVersion;  // CFBundleShortVersionString
    // SUPublicEDKey from Info.plist (Base64 of the raw Ed25519 public key);
    // empty: no package is ever downloaded, only the page is offered.
    std::string publicEDKey;
    std::string osName;      // sent with the system profile; empty: this system's kernel name
    // The extra trust-anchor file (PEM), read at every check; empty: none.
    std::function<std::string()> trustAnchorFile;
    std::chrono::milliseconds timeout{std::chrono::seconds(20)};
    int64_t maxFeedBytes = 1 << 20;
    int64_t maxPackageBytes = int64_t(1) << 30;
    // At most this much of a package waits in memory on its way to the file.
    int64_t downloadBufferBytes = 256 * 1024;
    std::string downloadFolder;  // empty: the user's download folder
    // Seconds on the wall clock (tests set their own).
    std::function<double()> now;
};

class Updater : public QObject {
    Q_OBJECT
public:
    Updater(Defaults& defaults, UpdaterOptions options, QObject* parent = nullptr);
    ~Updater() override;

    // Settings, read from and written to the defaults at once. A setter
    // answers false with the reason when the defaults file cannot be written
    // (the value then stays as it was).
    bool automaticallyChecksForUpdates() const;
    bool setAutomaticallyChecksForUpdates(bool on, std::string* error = nullptr);
    bool automaticallyDownloadsUpdates() const;
    bool setAutomaticallyDownloadsUpdates(bool on, std::string* error = nullptr);
    bool sendsSystemProfile() const;
    bool setSendsSystemProfile(bool on, std::string* error = nullptr);
    // As stored (seconds, may be anything the field gave; a value that is not
    // finite is stored as 0); the schedule applies its floor. Absent: one day.
    double updateCheckInterval() const;
    bool setUpdateCheckInterval(double seconds, std::string* error = nullptr);

    Defaults& defaults() const { return defaults_; }

    // Marks the application as launched before and starts the schedule.
    void start();
    // A check now; the answer comes as checkFinished(result, true). A check
    // already running is not started twice: its answer then counts as the
    // user's.
    void checkForUpdates();
    bool checkInProgress() const {
        return answerQueued_ || reply_ != nullptr || download_ != nullptr || offThread_.joinable();
    }

    // The feed request's address (with the system profile when it is on).
    std::string feedRequestURL() const;
    // Time until the next automatic check; nothing when they are off.
    std::optional<std::chrono::milliseconds> nextCheckDelay() const;

signals:
    // userInitiated: the check came from checkForUpdates(); otherwise from the
    // schedule, which the application only tells about an update found.
    void checkFinished(const kest::platform::UpdateCheckResult& result, bool userInitiated);

private:
    void schedule();
    void scheduledCheck();
    void startCheck(bool userInitiated);
    void feedFinished();
    struct Package;
    void offerPackage(UpdateCheckResult result, const AppcastItem& item);
    void startDownload(UpdateCheckResult result, std::shared_ptr<const Package> package);
    void downloadFinished();
    void keepIfSigned(UpdateCheckResult result);
    void refuse(UpdateCheckResult result, const char* key, std::string subject = {}, std::string detail = {});
    // Runs work on a thread of its own (a check of a large file takes a
    // while), then done on this object's thread; the destructor waits for it.
    void offThread(std::function<void()> work, std::function<void()> done);
    void finish(UpdateCheckResult result);
    bool boolSetting(const char* key, bool fallback) const;
    bool setBoolSetting(const char* key, bool on, std::string* error);

    Defaults& defaults_;
    UpdaterOptions options_;
    QNetworkAccessManager* network_ = nullptr;
    QTimer* timer_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QPointer<QNetworkReply> download_;
    struct Transfer;
    std::unique_ptr<Transfer> transfer_;
    std::thread offThread_;
    bool userInitiated_ = false;
    bool answerQueued_ = false;
};

}  // namespace kest::platform
