// SPDX-License-Identifier: Apache-2.0
// The SHA-256 fingerprint of a PEM file's first certificate, as
// `openssl x509 -fingerprint -sha256` prints it, worked out here on its own.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

namespace testsupport {

inline std::string FingerprintOf(const std::string& pemFile) {
    FILE* file = std::fopen(pemFile.c_str(), "r");
    if (file == nullptr) return {};
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::string text;
    if (cert != nullptr && X509_digest(cert, EVP_sha256(), digest, &length) == 1) {
        char pair[4];
        for (unsigned int i = 0; i < length; ++i) {
            std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
            text += pair;
        }
    }
    X509_free(cert);
    return text;
}

}  // namespace testsupport
