#include "app/UpdateReport.h"

#include "platform/Alerts.h"
#include "platform/Localization.h"
#include "platform/Workspace.h"

namespace kest::app {
namespace {

// Fills the "%@" places of text in order.
std::string Fill(std::string text, std::initializer_list<std::string> values) {
    size_t at = 0;
    for (const std::string& value : values) {
        at = text.find("%@", at);
        if (at == std::string::npos) break;
        text.replace(at, 2, value);
        at += value.size();
    }
    return text;
}

std::string WithDetail(const std::string& key, const std::string& detail) {
    std::string text = UpdateFailureText(key);
    return detail.empty() ? text : text + "\n" + detail;
}

}  // namespace

std::string UpdateFailureText(const std::string& key) {
    using namespace platform;
    if (key == kUpdateFailedFeedURL) return L("Update_Failed_FeedURL");
    if (key == kUpdateFailedTimeout) return L("Update_Failed_Timeout");
    if (key == kUpdateFailedCertificate) return L("Update_Failed_Certificate");
    if (key == kUpdateFailedTooLarge) return L("Update_Failed_TooLarge");
    if (key == kUpdateFailedMalformed) return L("Update_Failed_Malformed");
    if (key == kUpdateFailedSave) return L("Update_Failed_Save");
    return L("Update_Failed_Network");
}

void ShowUpdateCheckResult(const platform::UpdateCheckResult& result, const std::string& currentVersion) {
    using Outcome = platform::UpdateCheckResult::Outcome;
    platform::AlertRequest request;
    switch (result.outcome) {
        case Outcome::UpToDate:
            request.message = platform::L("Update_UpToDate");
            request.informative = Fill(platform::L("Update_UpToDate_Info"), {currentVersion});
            break;
        case Outcome::Failed:
            request.message = platform::L("Update_CheckFailed");
            request.informative = WithDetail(result.failureKey, result.failureDetail);
            break;
        case Outcome::UpdateAvailable:
            request.message = platform::L("Update_Available");
            if (!result.downloadedPath.empty()) {
                request.informative =
                    Fill(platform::L("Update_Downloaded_Info"), {result.version, result.downloadedPath});
                break;
            }
            request.informative = result.failureKey.empty()
                                      ? Fill(platform::L("Update_Available_Info"), {result.version, currentVersion})
                                      : Fill(platform::L("Update_DownloadFailed_Info"),
                                             {result.version, WithDetail(result.failureKey, result.failureDetail)});
            request.buttons = {platform::L("Update_Download"), platform::L("Update_Later")};
            break;
    }
    if (request.buttons.empty()) request.buttons = {platform::L("OK")};
    platform::AlertResponse answer = platform::CurrentAlerts().run(request);
    if (result.outcome == Outcome::UpdateAvailable && result.downloadedPath.empty() && answer.button == 0)
        platform::CurrentWorkspace().openURL(result.pageURL);
}

}  // namespace kest::app
