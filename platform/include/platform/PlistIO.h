// SPDX-License-Identifier: Apache-2.0
// Reading and writing property-list files: XML and binary in, Apple XML out,
// and the atomic file replacement every settings and profile write goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/PlistValue.h"

namespace kest::platform {

// Files larger than this are refused before parsing (no settings or profile
// file comes near it; a bigger one is not ours).
inline constexpr size_t kMaxPlistFileSize = 16 * 1024 * 1024;

// Parses an XML or binary property list. On failure answers false, leaves
// *out untouched and sets *error to a readable reason.
bool ParsePlist(const uint8_t* bytes, size_t size, PlistValue* out, std::string* error);

// Reads and parses a file. Errors name the cause: the file cannot be read
// (with the system's reason), is too large, or is not a property list.
bool ReadPlistFile(const std::string& path, PlistValue* out, std::string* error);

// Checks that a value can be written as an XML property list: no none values,
// strings and keys valid UTF-8 without the control characters XML forbids.
bool CanWriteXmlPlist(const PlistValue& value, std::string* error);

// The value as an Apple XML property list (version 1.0, DOCTYPE, tab indent).
// Call CanWriteXmlPlist first when the value comes from outside: characters
// XML cannot carry are written as U+FFFD here and none values are skipped.
std::string ToXmlPlist(const PlistValue& value);

// Replaces the file at path with bytes: a temporary file in the same folder
// (mode 0600), written and fsync'ed, then renamed over the old one and the
// folder fsync'ed. On any failure the previous file stays as it was, the
// temporary file is removed, and the answer is false with the reason.
bool WriteFileAtomic(const std::string& path, const std::string& bytes, std::string* error);

// CanWriteXmlPlist + ToXmlPlist + WriteFileAtomic.
bool WritePlistFile(const std::string& path, const PlistValue& value, std::string* error);

}  // namespace kest::platform
