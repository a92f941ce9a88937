// SPDX-License-Identifier: Apache-2.0
// Machine-readable output (--json): one JSON object per line, English field
// names that stay as they are, enumerations as fixed tokens (translated texts
// only beside them, in fields whose names end in "Text").
#pragma once

#include <string>
#include <vector>

#include "config/store/ConnectionProfile.h"
#include "config/store/ProxyAndStartSettings.h"

namespace kest::cli {

// {"profiles":[{"name":"Office","type":"password","method":"single"},...]}
std::string ProfileListJson(const kest::config::ProfileTable& table);

// {"name":"Office","type":"password","method":"single","timeoutSeconds":5,
//  "addresses":[{"host":"vpn.example","port":443}],"certificateFile":"","userName":""}
std::string ProfileJson(const kest::config::ConnectionProfile& profile);

// {"settingsFile":"...","trustAnchorFile":"","proxy":{"type":"none"|"https"|"socks",
//  "address":"","port":0,"askCredentials":false},"profileCount":2}
std::string SettingsJson(const std::string& settingsFile, const std::string& trustAnchorFile,
                         const kest::config::ProxySetting& proxy, size_t profileCount);

struct LineTime {
    std::string host, port;
    int32_t ticks = -1;  // 1/60 s; negative: the line did not answer
};
// {"lines":[{"host":"...","port":443,"answered":true,"milliseconds":12},...]}
// ("milliseconds" null for a line that did not answer)
std::string LinesJson(const std::vector<LineTime>& lines);

// {"program":"kestvpn","version":"1.2.3","build":"45"}
std::string VersionJson(const std::string& version, const std::string& build);

}  // namespace kest::cli
