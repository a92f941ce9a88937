// SPDX-License-Identifier: Apache-2.0
// Arbitrary bytes as a Localizable.strings table: parsed, or refused with a
// reason, never a crash or a read past the text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/Localization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::map<std::string, std::string> table;
    std::string error;
    const std::string content(reinterpret_cast<const char*>(data), size);
    if (!kest::platform::ParseStrings(content, &table, &error) && error.empty()) __builtin_trap();  // a refusal says why
    return 0;
}
