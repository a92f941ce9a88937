// SPDX-License-Identifier: Apache-2.0
#include "CliText.h"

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
    std::string out;
    auto arg = args.begin();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '@' || text[i + 1] == 's')) {
            if (arg != args.end()) out += *arg++;
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace kest::cli
