// SPDX-License-Identifier: Apache-2.0
#include "gateway/ConnectProbe.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "HandshakeNote.h"
#include "HostResolve.h"
#include "common/CertificateFacts.h"
#include "common/OpenSslPtr.h"

namespace kest::gateway {

namespace {

thread_local HandshakeProbe* t_probe = nullptr;

std::string NameText(const X509_NAME* name) {
    kest::common::BioPtr bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr || name == nullptr) return {};
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

}  // namespace

struct HandshakeProbeAccess {
    static HandshakeFacts& facts(HandshakeProbe* probe) { return probe->facts_; }
};

HandshakeProbe::HandshakeProbe() : outer_(t_probe) { t_probe = this; }

HandshakeProbe::~HandshakeProbe() { t_probe = outer_; }

bool ProbeActive() { return t_probe != nullptr; }

void NoteHandshake(SSL* ssl) {
    if (t_probe == nullptr || ssl == nullptr) return;
    HandshakeFacts& f = HandshakeProbeAccess::facts(t_probe);
    f = HandshakeFacts{};
    f.tried = true;
    // Version and suite are the gateway's choice only once its hello came
    // (its random is no longer zero); before it the library reports what it
    // offered, which says nothing about the gateway.
    unsigned char serverRandom[SSL3_RANDOM_SIZE] = {};
    const size_t randomLen = SSL_get_server_random(ssl, serverRandom, sizeof serverRandom);
    bool helloSeen = false;
    for (size_t i = 0; i < randomLen; ++i) helloSeen = helloSeen || serverRandom[i] != 0;
    if (helloSeen) f.version = SSL_get_version(ssl);
    const SSL_CIPHER* suite = SSL_get_current_cipher(ssl);
    if (suite == nullptr) suite = SSL_get_pending_cipher(ssl);
    if (helloSeen && suite != nullptr) f.suite = SSL_CIPHER_get_name(suite);
    if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl)) {
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            X509* cert = sk_X509_value(chain, i);
            PeerCertificate pc;
            pc.subject = NameText(X509_get_subject_name(cert));
            pc.issuer = NameText(X509_get_issuer_name(cert));
            pc.sha256 = kest::common::Sha256Fingerprint(cert);
            pc.selfIssued = X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0;
            f.chain.push_back(std::move(pc));
        }
    }
    f.verifyResult = SSL_get_verify_result(ssl);
    f.verifyText = X509_verify_cert_error_string(f.verifyResult);
}

int ResolveGatewayHost(const char* host, in_addr* out) { return ResolveIPv4(host, out); }

}  // namespace kest::gateway
