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

std::optional<size_t> FirstAnsweringIndex(const std::vector<int32_t>& times) {
    for (size_t i = 0; i < times.size(); ++i)
        if (times[i] >= 0) return i;
    return std::nullopt;
}

std::string JoinLine(const AddressLine& line) { return line.ip + ":" + line.port; }

AddressLine SplitChosenLine(const std::string& chosen) {
    size_t colon = chosen.find(':');
    if (colon == std::string::npos) return {chosen, ""};
    return {chosen.substr(0, colon), chosen.substr(colon + 1)};
}

}  // namespace kest::login
