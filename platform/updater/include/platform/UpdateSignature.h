// SPDX-License-Identifier: Apache-2.0
// Ed25519 signatures of update packages. The bundle's Info.plist names the
// public key that signs our packages (SUPublicEDKey, Base64 of the 32-byte raw
// key); the appcast gives each package's signature (sparkle:edSignature,
// Base64 of 64 bytes) over the whole file, and its length in bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kest::platform {

inline constexpr const char* kSUPublicEDKey = "SUPublicEDKey";

using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

// Strict Base64 of exactly the array's size (blanks around it are allowed,
// nothing else): a shortened, lengthened or garbled text gives nothing.
std::optional<Ed25519PublicKey> DecodePublicEDKey(const std::string& base64);
std::optional<Ed25519Signature> DecodeEDSignature(const std::string& base64);

// True when signature is key's Ed25519 signature of the message (OpenSSL).
bool VerifyEd25519(const Ed25519PublicKey& key, const Ed25519Signature& signature, const uint8_t* message,
                   size_t length);

enum class PackageCheck {
    Valid,
    Unreadable,      // not a regular file we can open and map
    LengthMismatch,  // not exactly the expected number of bytes
    BadSignature,    // the bytes are not what the key signed
};

// Checks a saved file against the feed's length and signature. The file is
// mapped, not read into memory, so a large package costs no heap; it is
// opened without following a symbolic link.
PackageCheck CheckPackageFile(const std::string& path, int64_t expectedLength, const Ed25519PublicKey& key,
                              const Ed25519Signature& signature);

}  // namespace kest::platform
