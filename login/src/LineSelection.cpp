// SPDX-License-Identifier: Apache-2.0
#include "login/LineSelection.h"

namespace kest::login {

std::optional<size_t> BestLineIndex(const std::vector<int32_t>& times) {
    std::optional<size_t> best;
    for (size_t i = 0; i < times.size(); ++i) {
        if (times[i] < 0) continue;
        if (!best || times[i] <= times[*best]) best = i;
    }
    return best;
}

BackupChoice FirstAnsweringLine(const std::vector<AddressLine>& lines, const LineProbe& probe) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const int32_t time = probe(lines[i]);
        if (time >= 0) return {i, time};
    }
    return {};
}

std::string JoinLine(const AddressLine& line) { return line.ip + ":" + line.port; }

AddressLine SplitChosenLine(const std::string& chosen) {
    size_t colon = chosen.find(':');
    if (colon == std::string::npos) return {chosen, ""};
    return {chosen.substr(0, colon), chosen.substr(colon + 1)};
}

}  // namespace kest::login
