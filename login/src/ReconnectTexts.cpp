// SPDX-License-Identifier: Apache-2.0
#include "login/ReconnectTexts.h"
#include "common/FillPlaceholders.h"

#include <initializer_list>

#include "platform/Localization.h"

namespace kest::login {

using kest::platform::L;

namespace {
// The "%@" places of a text, in order.
std::string Filled(const char* key, std::initializer_list<std::string> values) {
    return kest::common::FillPlaceholders(L(key), values);
}
}  // namespace

std::string DropCauseText(DropCause cause) {
    switch (cause) {
        case DropCause::TunnelDropped: return L("Drop_TunnelDropped");
        case DropCause::ServiceGone: return L("Drop_ServiceGone");
        case DropCause::Sleep: return L("Drop_Sleep");
        case DropCause::None: break;
    }
    return {};
}

std::string LastDropText(DropCause cause) {
    if (cause == DropCause::None) return {};
    return Filled("Status_LastDrop", {DropCauseText(cause)});
}

std::string UserNeedText(UserNeed need) {
    switch (need) {
        case UserNeed::Password: return L("Need_Password");
        case UserNeed::Challenge: return L("Need_Challenge");
        case UserNeed::GraphicCode: return L("Need_GraphicCode");
        case UserNeed::TakeOver: return L("Need_TakeOver");
        case UserNeed::PasswordChange: return L("Need_PasswordChange");
        case UserNeed::LinePick: return L("Need_LinePick");
        case UserNeed::ProxyCredentials: return L("Need_ProxyCredentials");
        case UserNeed::None: break;
    }
    return {};
}

std::string ReconnectStatusText(const ReconnectStatus& status, ReconnectTime now) {
    const std::string attempt = std::to_string(status.attempt);
    if (status.phase == ReconnectPhase::Attempting) return Filled("Status_ReconnectingNow", {attempt});
    if (status.phase != ReconnectPhase::Waiting) return {};
    if (!status.networkOnline || !status.nextAttempt) return Filled("Status_ReconnectingOffline", {attempt});
    // Whole seconds, rounded up: "next in 0 s" only when it goes now.
    auto left = std::chrono::ceil<std::chrono::seconds>(*status.nextAttempt - now).count();
    if (left < 0) left = 0;
    return Filled("Status_Reconnecting", {attempt, std::to_string(left)});
}

NoticeText ConnectedNoticeText(const std::string& profile, const std::string& gateway) {
    return {L("Notify_Connected_Title"), Filled("Notify_Connected_Body", {profile, gateway})};
}

NoticeText ReconnectNoticeText(const ReconnectNotice& notice, const std::string& gateway) {
    switch (notice.kind) {
        case NoticeKind::Lost:
            return {L("Notify_Lost_Title"), Filled("Notify_Lost_Body", {gateway, DropCauseText(notice.cause)})};
        case NoticeKind::Reconnected:
            return {L("Notify_Reconnected_Title"), Filled("Notify_Reconnected_Body", {gateway})};
        case NoticeKind::GaveUp:
            return {L("Notify_GaveUp_Title"), Filled("Notify_GaveUp_Body", {gateway, std::to_string(notice.attempts)})};
        case NoticeKind::Refused:
            return {L("Notify_Refused_Title"), Filled("Notify_Refused_Body", {gateway, std::to_string(notice.code)})};
        case NoticeKind::Expired:
            return {L("Notify_Expired_Title"), Filled("Notify_Expired_Body", {gateway})};
        case NoticeKind::UserNeeded:
            return {L("Notify_UserNeeded_Title"), Filled("Notify_UserNeeded_Body", {gateway, UserNeedText(notice.need)})};
    }
    return {};
}

}  // namespace kest::login
