// SPDX-License-Identifier: Apache-2.0
// What a person compares to recognise a certificate: a distinguished name as
// one line of text and the SHA-256 fingerprint. Shown in windows, so the name
// comes out printable (control characters escaped) and bounded in length,
// whatever a hostile certificate holds. Only OpenSSL users include this.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <string>

#include "common/OpenSslPtr.h"

namespace kest::common {

inline constexpr size_t kMaxShownNameLength = 400;

// "CN = Kest Test CA, O = Kest" (most specific part first), UTF-8.
inline std::string DistinguishedNameText(const X509_NAME* name) {
    if (name == nullptr) return {};
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return {};
    const unsigned long flags = (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB & ~XN_FLAG_SEP_MASK) | XN_FLAG_SEP_CPLUS_SPC |
                                XN_FLAG_DN_REV;
    if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    std::string text(data != nullptr && size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string());
    if (text.size() > kMaxShownNameLength) {
        // Cut at a character boundary, never inside a UTF-8 sequence.
        size_t cut = kMaxShownNameLength;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut) + "…";
    }
    return text;
}

// "AB:12:…" — 32 upper-case hex pairs; empty when it cannot be computed.
inline std::string Sha256Fingerprint(const X509* cert) {
    if (cert == nullptr) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) != 1) return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0) text += ':';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

}  // namespace kest::common
