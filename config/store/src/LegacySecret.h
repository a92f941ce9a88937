// SPDX-License-Identifier: Apache-2.0
// Secrets in the form older versions kept in the settings store and in
// exported files: a remembered password as Base64 of its UTF-8 bytes, a
// certificate password as plain text.
#pragma once

#include <optional>
#include <string>

namespace kest::config {

// Base64 as older versions wrote it: CR, LF and blanks are skipped, "=" marks
// padding, an incomplete last group is ignored. Nothing for a character
// outside the alphabet.
std::optional<std::string> DecodeLegacyBase64(const std::string& text);

// An older remembered password; empty when it does not decode.
std::string DecodeLegacyPassword(const std::string& stored);

}  // namespace kest::config
