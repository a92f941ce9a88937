// SPDX-License-Identifier: Apache-2.0
// The words the command line uses for a profile's type and line method. The
// settings file keeps the editor's tokens ("userItem", "singleItem", ...);
// users and scripts read and write plain words, and the tokens stay accepted.
#pragma once

#include <optional>
#include <string>

#include "config/store/ConnectionProfile.h"

namespace kest::cli {

// "password", "certificate", "both" (or a stored type token) -> the token.
std::optional<std::string> TypeTokenFor(const std::string& word);
// "single", "best", "backup" (or a stored method token) -> the token.
std::optional<std::string> MethodTokenFor(const std::string& word);

const char* WordFor(kest::config::AuthType type);
const char* WordFor(kest::config::LineMethod method);

}  // namespace kest::cli
