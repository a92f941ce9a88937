// SPDX-License-Identifier: Apache-2.0
// The platform's credential store through QtKeychain. The plain-text fallback
// of QtKeychain stays off: when the store refuses or is missing, the caller
// gets the error and the secret goes nowhere else.
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <qt6keychain/keychain.h>

#include "platform/CredentialStore.h"

namespace kest::platform {
namespace {

CredentialStatus StatusOf(QKeychain::Error error) {
    switch (error) {
        case QKeychain::NoError: return CredentialStatus::Ok;
        case QKeychain::EntryNotFound: return CredentialStatus::NotFound;
        case QKeychain::AccessDeniedByUser:
        case QKeychain::AccessDenied:
        case QKeychain::CouldNotDeleteEntry: return CredentialStatus::Refused;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
        case QKeychain::OtherError: return CredentialStatus::Unavailable;
    }
    return CredentialStatus::Unavailable;
}

// Starts the job and waits in a local event loop until it finished.
CredentialResult RunJob(QKeychain::Job& job, const std::string& account) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QString::fromStdString(account));
    bool done = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    job.start();
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    CredentialResult result;
    result.status = StatusOf(job.error());
    if (!result.ok()) result.error = job.errorString().toStdString();
    return result;
}

class SystemCredentialStore : public CredentialStore {
public:
    CredentialResult read(const std::string& service, const std::string& account, std::string* secret) override {
        if (secret) secret->clear();
        if (auto missing = CheckApplication()) return *missing;
        QKeychain::ReadPasswordJob job(QString::fromStdString(service));
        CredentialResult result = RunJob(job, account);
        if (result.ok() && secret) *secret = job.textData().toStdString();
        return result;
    }

    CredentialResult write(const std::string& service, const std::string& account,
                           const std::string& secret) override {
        if (auto missing = CheckApplication()) return *missing;
        QKeychain::WritePasswordJob job(QString::fromStdString(service));
        job.setTextData(QString::fromStdString(secret));
        return RunJob(job, account);
    }

    CredentialResult remove(const std::string& service, const std::string& account) override {
        if (auto missing = CheckApplication()) return *missing;
        QKeychain::DeletePasswordJob job(QString::fromStdString(service));
        CredentialResult result = RunJob(job, account);
        if (result.status == CredentialStatus::NotFound) return {};
        return result;
    }

private:
    static std::optional<CredentialResult> CheckApplication() {
        if (!QCoreApplication::instance())
            return CredentialResult{CredentialStatus::Unavailable, "the credential store needs the application object"};
        return std::nullopt;
    }
};

std::mutex g_currentMutex;
CredentialStore* g_current = nullptr;

}  // namespace

std::unique_ptr<CredentialStore> MakeSystemCredentialStore() { return std::make_unique<SystemCredentialStore>(); }

CredentialStore& CurrentCredentialStore() {
    std::lock_guard lock(g_currentMutex);
    if (g_current) return *g_current;
    static SystemCredentialStore system;
    return system;
}

void SetCurrentCredentialStore(CredentialStore* store) {
    std::lock_guard lock(g_currentMutex);
    g_current = store;
}

}  // namespace kest::platform
