// SPDX-License-Identifier: Apache-2.0
#include "CliText.h"

#include "common/FillPlaceholders.h"
#include "platform/Localization.h"

namespace kest::cli {

namespace {
// The command-line client's own table, Resources/<lang>.lproj/Cli.strings of
// the main bundle, loaded on first use like the application's.
const kest::platform::Localization& CliTable() {
    static kest::platform::Localization table("Cli");
    return table;
}
}  // namespace

std::string T(const std::string& key) {
    if (CliTable().contains(key)) return CliTable().text(key);
    return kest::platform::L(key);
}

std::string Fill(const std::string& text, std::initializer_list<std::string> args) {
    return kest::common::FillPlaceholders(text, args);
}

}  // namespace kest::cli
