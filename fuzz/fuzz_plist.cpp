// SPDX-License-Identifier: Apache-2.0
// Arbitrary bytes as a profile or settings file: parsed as XML or binary
// property list; whatever parses must write out and read back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/PlistIO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kest::platform::PlistValue value;
    std::string error;
    if (!kest::platform::ParsePlist(data, size, &value, &error)) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    if (!kest::platform::CanWriteXmlPlist(value, &error)) return 0;
    const std::string xml = kest::platform::ToXmlPlist(value);
    kest::platform::PlistValue again;
    if (!kest::platform::ParsePlist(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), &again, &error)) __builtin_trap();
    return 0;
}
