// SPDX-License-Identifier: Apache-2.0
// What the windows, the notifications and `kestvpn status` say about a
// reconnect, looked up in the text tables (kest::platform::L).
#pragma once

#include <string>

#include "login/ReconnectPolicy.h"

namespace kest::login {

// "Reconnecting (attempt N, next in S s)" and its forms while an attempt runs
// or the network is away; empty in every other phase.
std::string ReconnectStatusText(const ReconnectStatus& status, ReconnectTime now);
// "Last drop: <cause>"; empty when nothing dropped.
std::string LastDropText(DropCause cause);
std::string DropCauseText(DropCause cause);
std::string UserNeedText(UserNeed need);

struct NoticeText {
    std::string title;
    std::string body;
};
NoticeText ConnectedNoticeText(const std::string& profile, const std::string& gateway);
NoticeText ReconnectNoticeText(const ReconnectNotice& notice, const std::string& gateway);

}  // namespace kest::login
