// SPDX-License-Identifier: Apache-2.0
// Version texts of the update feed: dotted decimal numbers ("1", "1.2",
// "10.0.3"). Missing parts count as 0, so "1.2" and "1.2.0" are the same
// version; parts compare as numbers of any length ("1.10" > "1.9").
#pragma once

#include <string>

namespace kest::platform {

// True for one or more runs of digits separated by single dots, nothing else.
bool IsDottedVersion(const std::string& version);

// -1, 0 or 1 as a is older than, the same as or newer than b. Both must pass
// IsDottedVersion; anything else compares as older than every version.
int CompareVersions(const std::string& a, const std::string& b);

}  // namespace kest::platform
