// SPDX-License-Identifier: Apache-2.0
// Paths of the certificates generated at build time (target kest_testcerts).
// No key is kept in the source tree; every file is made by the openssl
// command in the build tree.
#pragma once

#include <string>

#ifndef KEST_TEST_CERTS_DIR
#error "link kest_testcerts to get KEST_TEST_CERTS_DIR"
#endif
#ifndef KEST_TEST_P12_PASSWORD
#error "link kest_testcerts to get KEST_TEST_P12_PASSWORD"
#endif

namespace kest::testbed::certs {

inline std::string Dir() { return KEST_TEST_CERTS_DIR; }
inline std::string Path(const char* name) { return Dir() + "/" + name; }

// Test CA and the gateway certificate it signs: CN localhost, SAN
// DNS:localhost, DNS:gateway.kest.test, IP:127.0.0.1, IP:::1.
inline std::string CaCert() { return Path("ca.crt"); }
inline std::string ServerCert() { return Path("server.crt"); }
inline std::string ServerKey() { return Path("server.key"); }

// A second CA that nobody trusts, and a gateway certificate (same names)
// signed by it.
inline std::string WrongCaCert() { return Path("wrong-ca.crt"); }
inline std::string WrongServerCert() { return Path("wrong-server.crt"); }
inline std::string WrongServerKey() { return Path("wrong-server.key"); }

// A gateway certificate from the test CA for another name only
// (CN other.kest.test, no localhost, no IP): a host-name mismatch.
inline std::string OtherNameServerCert() { return Path("othername-server.crt"); }
inline std::string OtherNameServerKey() { return Path("othername-server.key"); }

// Client certificate CN "alice" from the test CA, as DER PKCS#12 with a
// password, and the same from the wrong CA.
inline std::string ClientP12() { return Path("client.p12"); }
inline std::string WrongClientP12() { return Path("wrong-client.p12"); }
inline std::string ClientP12Password() { return KEST_TEST_P12_PASSWORD; }
inline constexpr const char* kClientCertCN = "alice";

// Not a PKCS#12 file: exactly 8193 bytes, one more than a certificate file may have.
inline std::string OversizeFile() { return Path("oversize-8193.bin"); }
// Not a PKCS#12 file either: one short line of text.
inline std::string NotP12File() { return Path("not-p12.bin"); }

}  // namespace kest::testbed::certs
