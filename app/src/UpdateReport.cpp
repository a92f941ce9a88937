// SPDX-License-Identifier: Apache-2.0
#include "app/UpdateReport.h"

#include "common/FillPlaceholders.h"
#include "platform/Alerts.h"
#include "platform/Localization.h"
#include "platform/Workspace.h"

namespace kest::app {

using common::FillPlaceholders;

std::string UpdateFailureText(const std::string& key, const std::string& subject) {
    using namespace platform;
    for (const char* known : {kUpdateFailedFeedURL, kUpdateFailedTimeout, kUpdateFailedCertificate,
                              kUpdateFailedTooLarge, kUpdateFailedMalformed, kUpdateFailedSave,
                              kUpdateFailedHostNotFound, kUpdateFailedRefused, kUpdateFailedStatus,
                              kUpdateFailedDiskFull, kUpdateFailedUnsigned, kUpdateFailedBadSignature,
                              kUpdateFailedLength, kUpdateFailedNotOurSignature, kUpdateFailedKeyChanged})
        if (key == known) return FillPlaceholders(L(known), {subject});
    return L(kUpdateFailedNetwork);
}

void ShowUpdateCheckResult(const platform::UpdateCheckResult& result, const std::string& currentVersion) {
    using Outcome = platform::UpdateCheckResult::Outcome;
    platform::AlertRequest request;
    switch (result.outcome) {
        case Outcome::UpToDate:
            request.message = platform::L("Update_UpToDate");
            request.informative = FillPlaceholders(platform::L("Update_UpToDate_Info"), {currentVersion});
            break;
        case Outcome::Failed:
            request.message = platform::L("Update_CheckFailed");
            request.informative = UpdateFailureText(result.failureKey, result.failureSubject);
            break;
        case Outcome::UpdateAvailable:
            request.message = platform::L("Update_Available");
            if (!result.downloadedPath.empty()) {
                request.informative =
                    FillPlaceholders(platform::L("Update_Downloaded_Info"), {result.version, result.downloadedPath});
                break;
            }
            request.informative =
                result.failureKey.empty()
                    ? FillPlaceholders(platform::L("Update_Available_Info"), {result.version, currentVersion})
                    : FillPlaceholders(platform::L("Update_DownloadFailed_Info"),
                                       {result.version, UpdateFailureText(result.failureKey, result.failureSubject)});
            // Without a page of its own (and no key to check a file with)
            // there is nothing to open: the news alone.
            if (!result.pageURL.empty()) request.buttons = {platform::L("Update_Download"), platform::L("Update_Later")};
            break;
    }
    if (request.buttons.empty()) request.buttons = {platform::L("OK")};
    platform::AlertResponse answer = platform::CurrentAlerts().run(request);
    if (result.outcome == Outcome::UpdateAvailable && result.downloadedPath.empty() && !result.pageURL.empty() &&
        answer.button == 0)
        platform::CurrentWorkspace().openURL(result.pageURL);
}

}  // namespace kest::app
