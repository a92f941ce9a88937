// SPDX-License-Identifier: Apache-2.0
#include "LegacySecret.h"

#include "common/Base64.h"

namespace kest::config {

std::optional<std::string> DecodeLegacyBase64(const std::string& text) {
    if (text.find('\0') != std::string::npos) return std::nullopt;
    std::string out(3 * (text.size() / 4) + 3, '\0');
    const ptrdiff_t written =
        kest::common::Base64Decode(text, reinterpret_cast<uint8_t*>(out.data()), out.size());
    if (written < 0) return std::nullopt;
    out.resize(static_cast<size_t>(written));
    return out;
}

std::string DecodeLegacyPassword(const std::string& stored) {
    return DecodeLegacyBase64(stored).value_or(std::string());
}

}  // namespace kest::config
