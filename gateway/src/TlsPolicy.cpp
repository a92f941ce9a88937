// SPDX-License-Identifier: Apache-2.0
#include "TlsPolicy.h"

#include <cerrno>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/CertificateFacts.h"
#include "platform/Log.h"

namespace kest::gateway {

namespace {

// The least strength, in security bits, of keys and of the signatures on the
// chain, by negotiated version.
struct Floor {
    int keyBits;
    int signatureBits;
    bool staticRsa;   // static-RSA key exchange allowed
};
// From TLS 1.2 on: RSA and DSA from 2048 bits, EC from 224; SHA-1 (63) and
// MD5 (39) signatures fall below.
constexpr Floor kModernFloor{112, 112, false};
// TLS 1.0 and 1.1, the gateway family's own era: RSA from 1024 bits (80) and
// SHA-1 signatures (63) still pass; RSA-512 (0) and MD5 (39) or anything
// weaker or unknown do not. Those versions have no other key exchange than
// static RSA among the suites offered.
constexpr Floor kLegacyFloor{80, 63, true};

// The verify error that marks a static-RSA suite on TLS 1.2: no certificate
// error fits, and the application's own code is used for nothing else.
constexpr int kWeakSuiteError = X509_V_ERR_APPLICATION_VERIFICATION;

// TLS 1.2 handshake signatures the client offers: SHA-256 and up only. TLS 1.0
// and 1.1 do not negotiate them, and TLS 1.3 never offers SHA-1 anyway.
const char kSignatureAlgorithms[] =
    "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:ed25519:ed448:"
    "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:"
    "rsa_pss_pss_sha256:rsa_pss_pss_sha384:rsa_pss_pss_sha512:"
    "RSA+SHA256:RSA+SHA384:RSA+SHA512";

bool StaticRsaSuite(const SSL* ssl) {
    const SSL_CIPHER* suite = SSL_get_pending_cipher(ssl);
    if (suite == nullptr) suite = SSL_get_current_cipher(ssl);
    return suite != nullptr && SSL_CIPHER_get_kx_nid(suite) == NID_kx_rsa;
}

int SignatureBits(const X509* cert) {
    int bits = 0;
    if (X509_get_signature_info(const_cast<X509*>(cert), nullptr, nullptr, &bits, nullptr) != 1) return 0;
    return bits;
}

// The strength rules for one certificate of the chain at depth (0 = the
// gateway's own); X509_V_OK when it passes.
int StrengthError(X509_STORE_CTX* store, const SSL* ssl, X509* cert, int depth, const Floor& floor) {
    if (!floor.staticRsa && StaticRsaSuite(ssl)) return kWeakSuiteError;
    if (EVP_PKEY_get_security_bits(X509_get0_pubkey(cert)) < floor.keyBits) {
        return depth == 0 ? X509_V_ERR_EE_KEY_TOO_SMALL : X509_V_ERR_CA_KEY_TOO_SMALL;
    }
    // The top of a verified chain is the trust anchor: its own signature
    // proves nothing and is not judged.
    const int top = sk_X509_num(X509_STORE_CTX_get0_chain(store)) - 1;
    if (depth < top && SignatureBits(cert) < floor.signatureBits) return X509_V_ERR_CA_MD_TOO_WEAK;
    return X509_V_OK;
}

int VerifyWithStrength(int preverifyOk, X509_STORE_CTX* store) {
    if (preverifyOk != 1) return preverifyOk;
    const SSL* ssl = static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl == nullptr) return 1;
    const int depth = X509_STORE_CTX_get_error_depth(store);
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    if (cert == nullptr) return 1;
    const Floor& floor = SSL_version(ssl) >= TLS1_2_VERSION ? kModernFloor : kLegacyFloor;
    const int error = StrengthError(store, ssl, cert, depth, floor);
    if (error == X509_V_OK) return 1;
    kest::platform::Log("gateway refused on %s: %s at depth %d", SSL_get_version(ssl),
                        error == kWeakSuiteError ? "static RSA key exchange" : X509_verify_cert_error_string(error),
                        depth);
    X509_STORE_CTX_set_error(store, error);
    return 0;
}

bool WeakCryptoReason(int reason) {
    switch (reason) {
        case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        case SSL_R_TLSV1_ALERT_INSUFFICIENT_SECURITY:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        case SSL_R_WRONG_SIGNATURE_TYPE:
        case SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM:
        case SSL_R_NO_SHARED_CIPHER:
        case SSL_R_UNSUPPORTED_PROTOCOL:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool ApplyTlsPolicy(SSL_CTX* ctx) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyWithStrength);
    return SSL_CTX_set1_sigalgs_list(ctx, kSignatureAlgorithms) == 1;
}

ConnectFailure HandshakeFailureCause(SSL* ssl) {
    switch (SSL_get_verify_result(ssl)) {
        case X509_V_OK:
            break;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return ConnectFailure::NameMismatch;
        case X509_V_ERR_EE_KEY_TOO_SMALL:
        case X509_V_ERR_CA_KEY_TOO_SMALL:
        case X509_V_ERR_CA_MD_TOO_WEAK:
        case kWeakSuiteError:
            return ConnectFailure::WeakCrypto;
        default:
            return ConnectFailure::Untrusted;
    }
    for (unsigned long e : {ERR_peek_error(), ERR_peek_last_error()}) {
        if (ERR_SYSTEM_ERROR(e) && ERR_GET_REASON(e) == ETIMEDOUT) return ConnectFailure::TimedOut;
        if (!ERR_SYSTEM_ERROR(e) && ERR_GET_LIB(e) == ERR_LIB_SSL && WeakCryptoReason(ERR_GET_REASON(e))) {
            return ConnectFailure::WeakCrypto;
        }
    }
    return ConnectFailure::None;
}

RefusedCertificate DescribeRefusedCertificate(SSL* ssl) {
    // A refused chain never becomes the session's peer certificate, but the
    // chain the gateway sent stays with the connection.
    X509* leaf = SSL_get0_peer_certificate(ssl);
    if (leaf == nullptr) {
        STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
        if (chain != nullptr && sk_X509_num(chain) > 0) leaf = sk_X509_value(chain, 0);
    }
    if (leaf == nullptr) return {};
    return {kest::common::DistinguishedNameText(X509_get_issuer_name(leaf)), kest::common::Sha256Fingerprint(leaf)};
}

}  // namespace kest::gateway
