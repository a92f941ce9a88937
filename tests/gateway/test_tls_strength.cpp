// SPDX-License-Identifier: Apache-2.0
// What the client accepts from a gateway, by negotiated version, and the
// cause it names when a connection fails. Certificates are generated for the
// run with the openssl command.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <openssl/ssl.h>

#include "LoopbackPorts.h"
#include "gateway/ConnectFailure.h"
#include "test_transport_support.h"
#include "testbed/proxy/TestProxies.h"

namespace {

using gwtest::GatewayTest;
using gwtest::Session;
using kest::gateway::ConnectFailure;
using kest::testbed::TlsMode;

// Keys of 512, 1024 and 2048 bits; roots (strong, SHA-1 self-signed with a
// strong key, SHA-1/1024-bit), intermediates and gateway chains signed with
// SHA-256, SHA-1 or MD5. Every gateway chain names 127.0.0.1 unless noted.
const char kMakeCerts[] = R"SH(
set -e
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$2 -out $1.key 2>/dev/null; }
root() { openssl req -x509 -new -key $2.key -subj "/CN=$1" -days 30 -$3 \
           -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -out $1.pem; }
serial=1
# name key issuer issuer-key digest section
cert() {
  openssl req -new -key $2.key -subj "/CN=$1" -out $1.csr
  serial=$((serial + 1))
  openssl x509 -req -in $1.csr -CA $3.pem -CAkey $4.key -set_serial $serial -days 30 -$5 \
    -extfile ext.cnf -extensions $6 -out $1.pem 2>/dev/null
}
cat > ext.cnf <<'EOF'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
[leaf]
basicConstraints=CA:FALSE
subjectAltName=IP:127.0.0.1,DNS:localhost
[other]
basicConstraints=CA:FALSE
subjectAltName=DNS:other.example
EOF
key k512 512; key k1024 1024; key k2048 2048; key kroot 2048; key kint 2048
root rootStrong kroot sha256
root rootSha1 kroot sha1
root rootLegacy k1024 sha1
root rootStranger kroot sha256
cert good k2048 rootStrong kroot sha256 leaf
cert rsa512 k512 rootStrong kroot sha256 leaf
cert rsa1024 k1024 rootStrong kroot sha256 leaf
cert sha1Leaf k2048 rootStrong kroot sha1 leaf
cert md5Leaf k2048 rootStrong kroot md5 leaf
cert intSha1 kint rootStrong kroot sha1 ca
cert intMd5 kint rootStrong kroot md5 ca
cert int1024 k1024 rootStrong kroot sha256 ca
cert int512 k512 rootStrong kroot sha256 ca
cert belowIntSha1 k2048 intSha1 kint sha256 leaf
cert belowIntMd5 k2048 intMd5 kint sha256 leaf
cert belowInt1024 k2048 int1024 k1024 sha256 leaf
cert belowInt512 k2048 int512 k512 sha256 leaf
cert underSha1Root k2048 rootSha1 kroot sha256 leaf
cert legacy k1024 rootLegacy k1024 sha1 leaf
cert otherName k2048 rootStrong kroot sha256 other
cert stranger k2048 rootStranger kroot sha256 leaf
cat belowIntSha1.pem intSha1.pem > belowIntSha1.chain
cat belowIntMd5.pem intMd5.pem > belowIntMd5.chain
cat belowInt1024.pem int1024.pem > belowInt1024.chain
cat belowInt512.pem int512.pem > belowInt512.chain
cat rootStrong.pem rootSha1.pem rootLegacy.pem > anchors.pem
)SH";

class TlsStrengthTest : public GatewayTest {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(std::filesystem::temp_directory_path() / "kest-tls-strength-XXXXXX");
        ASSERT_NE(mkdtemp(dir_->data()), nullptr);
        std::ofstream(*dir_ + "/make.sh") << kMakeCerts;
        const std::string run = "cd '" + *dir_ + "' && sh make.sh >make.log 2>&1";
        ASSERT_EQ(std::system(run.c_str()), 0) << "certificate generation failed, see " << *dir_ << "/make.log";
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*dir_);
        delete dir_;
    }
    void SetUp() override {
        GatewayTest::SetUp();
        SetTrustAnchorFile(File("anchors.pem").c_str());
    }
    static std::string File(const std::string& name) { return *dir_ + "/" + name; }

    static std::string* dir_;
};

std::string* TlsStrengthTest::dir_ = nullptr;

struct ServerSide {
    TlsMode mode = TlsMode::Compatible;
    int maxVersion = 0;
    std::string cipherList;
    std::string signatureAlgorithms;
};

TEST_F(TlsStrengthTest, WeakCryptoIsRefusedByVersionAndTls10GatewaysStillConnect) {
    const ServerSide tls13;
    const ServerSide tls12{TlsMode::Compatible, TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0", ""};
    const ServerSide tls11{TlsMode::Compatible, TLS1_1_VERSION, "AES128-SHA:@SECLEVEL=0", ""};
    const ServerSide tls10{TlsMode::Tls10Only, 0, "", ""};
    struct Case {
        const char* what;
        std::string chain, key;
        ServerSide server;
        ConnectFailure cause;  // None: connects
        const char* version;
    } cases[] = {
        {"strong chain, TLS 1.3", "good.pem", "k2048.key", tls13, ConnectFailure::None, "TLSv1.3"},
        {"strong chain, TLS 1.2", "good.pem", "k2048.key", tls12, ConnectFailure::None, "TLSv1.2"},
        {"SHA-1 self-signature of the root is not judged", "underSha1Root.pem", "k2048.key", tls13,
         ConnectFailure::None, "TLSv1.3"},
        {"RSA-512 gateway key, TLS 1.2", "rsa512.pem", "k512.key", tls12, ConnectFailure::WeakCrypto, nullptr},
        {"RSA-1024 gateway key, TLS 1.3", "rsa1024.pem", "k1024.key", tls13, ConnectFailure::WeakCrypto, nullptr},
        {"MD5-signed gateway certificate, TLS 1.2", "md5Leaf.pem", "k2048.key", tls12, ConnectFailure::WeakCrypto,
         nullptr},
        {"SHA-1-signed gateway certificate, TLS 1.3", "sha1Leaf.pem", "k2048.key", tls13,
         ConnectFailure::WeakCrypto, nullptr},
        {"SHA-1-signed intermediate, TLS 1.3", "belowIntSha1.chain", "k2048.key", tls13, ConnectFailure::WeakCrypto,
         nullptr},
        {"MD5-signed intermediate, TLS 1.2", "belowIntMd5.chain", "k2048.key", tls12, ConnectFailure::WeakCrypto,
         nullptr},
        {"RSA-1024 intermediate, TLS 1.3", "belowInt1024.chain", "k2048.key", tls13, ConnectFailure::WeakCrypto,
         nullptr},
        {"static-RSA suite, TLS 1.2", "good.pem", "k2048.key",
         {TlsMode::Compatible, TLS1_2_VERSION, "AES128-SHA:@SECLEVEL=0", ""}, ConnectFailure::WeakCrypto, nullptr},
        {"SHA-1 handshake signatures, TLS 1.2", "good.pem", "k2048.key",
         {TlsMode::Compatible, TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0", "RSA+SHA1"},
         ConnectFailure::WeakCrypto, nullptr},
        {"anonymous suites only", "good.pem", "k2048.key", {TlsMode::Compatible, TLS1_2_VERSION, "aNULL:@SECLEVEL=0", ""},
         ConnectFailure::WeakCrypto, nullptr},
        {"NULL suites only", "good.pem", "k2048.key", {TlsMode::Compatible, TLS1_2_VERSION, "eNULL:@SECLEVEL=0", ""},
         ConnectFailure::WeakCrypto, nullptr},
        {"SHA-1/1024-bit chain, TLS 1.0 with AES128-SHA", "legacy.pem", "k1024.key", tls10, ConnectFailure::None,
         "TLSv1"},
        {"SHA-1/1024-bit chain, TLS 1.1", "legacy.pem", "k1024.key", tls11, ConnectFailure::None, "TLSv1.1"},
        {"SHA-1-signed intermediate, TLS 1.0", "belowIntSha1.chain", "k2048.key", tls10, ConnectFailure::None, "TLSv1"},
        {"RSA-1024 intermediate, TLS 1.0", "belowInt1024.chain", "k2048.key", tls10, ConnectFailure::None, "TLSv1"},
        {"RSA-512 gateway key, TLS 1.0", "rsa512.pem", "k512.key", tls10, ConnectFailure::WeakCrypto, nullptr},
        {"RSA-512 gateway key, TLS 1.1", "rsa512.pem", "k512.key", tls11, ConnectFailure::WeakCrypto, nullptr},
        {"RSA-512 intermediate, TLS 1.0", "belowInt512.chain", "k2048.key", tls10, ConnectFailure::WeakCrypto, nullptr},
        {"MD5-signed gateway certificate, TLS 1.0", "md5Leaf.pem", "k2048.key", tls10, ConnectFailure::WeakCrypto,
         nullptr},
        {"MD5-signed intermediate, TLS 1.1", "belowIntMd5.chain", "k2048.key", tls11, ConnectFailure::WeakCrypto,
         nullptr},
        {"the same chain on TLS 1.3", "legacy.pem", "k1024.key", tls13, ConnectFailure::WeakCrypto, nullptr},
        {"certificate for another name", "otherName.pem", "k2048.key", tls13, ConnectFailure::NameMismatch, nullptr},
        {"certificate of an unknown CA", "stranger.pem", "k2048.key", tls13, ConnectFailure::Untrusted, nullptr},
    };
    for (const auto& c : cases) {
        kest::testbed::Scenario sc;
        sc.certFile = File(c.chain);
        sc.keyFile = File(c.key);
        sc.tlsMode = c.server.mode;
        sc.maxVersion = c.server.maxVersion;
        sc.cipherList = c.server.cipherList;
        sc.signatureAlgorithms = c.server.signatureAlgorithms;
        auto gw = Start(sc);
        Session s;
        const int32_t result = CreateSSLConnectEx("127.0.0.1", gw->port(), 0, nullptr, nullptr, s.get(), nullptr);
        EXPECT_EQ(kest::gateway::LastConnectFailure(), c.cause) << c.what;
        if (c.cause != ConnectFailure::None) {
            EXPECT_EQ(result, -1) << c.what;
            EXPECT_EQ(s->pSsl, nullptr) << c.what;
            EXPECT_EQ(s->nSocket, 0) << c.what;
            continue;
        }
        ASSERT_EQ(result, 0) << c.what;
        ReleaseKestSSL(s.get());
        ASSERT_TRUE(gw->waitUntil([](const kest::testbed::TestGateway& g) { return g.handshakeCount() == 1; }));
        EXPECT_EQ(gw->connections().at(0).tlsVersion, c.version) << c.what;
        if (c.server.mode == TlsMode::Tls10Only) {
            EXPECT_EQ(gw->connections().at(0).cipher, "AES128-SHA") << c.what;
        }
    }
}

TEST_F(TlsStrengthTest, EachReasonAGatewayCannotBeReachedHasItsOwnCause) {
    SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());  // the test gateway's own CA
    auto gw = Start();
    kest::testbed::Scenario silent;
    silent.fault = kest::testbed::Fault::SilentAccept;
    auto silentGw = Start(silent);
    kest::testbed::Socks5ProxyConfig refusing;
    refusing.connectReply = 0x05;  // connection refused by the proxy
    kest::testbed::TestSocks5Proxy proxy(refusing);
    ASSERT_EQ(proxy.start(), 0) << proxy.lastError();
    _PROXY_INFO viaProxy{};
    viaProxy.nProxyType = kProxyTypeSocks5;
    strcpy(viaProxy.Socks_Proxy_Name, "127.0.0.1");
    snprintf(viaProxy.Socks_Proxy_Port, sizeof(viaProxy.Socks_Proxy_Port), "%u", unsigned{proxy.port()});
    SetIoOverTime(1);

    struct Case {
        const char* what;
        const char* host;
        uint16_t port;
        const _PROXY_INFO* proxy;
        ConnectFailure cause;
    } cases[] = {
        {"connects", "127.0.0.1", gw->port(), nullptr, ConnectFailure::None},
        {"name does not resolve", "no-such-gateway.invalid", gw->port(), nullptr, ConnectFailure::Unresolvable},
        {"nothing listens", "127.0.0.1", testsupport::UnusedLoopbackPort(), nullptr, ConnectFailure::Refused},
        {"handshake never answered", "127.0.0.1", silentGw->port(), nullptr, ConnectFailure::TimedOut},
        {"proxy refuses the tunnel", "127.0.0.1", gw->port(), &viaProxy, ConnectFailure::ProxyFailed},
        {"a success after a failure clears the cause", "127.0.0.1", gw->port(), nullptr, ConnectFailure::None},
    };
    for (const auto& c : cases) {
        Session s;
        const int32_t result = CreateSSLConnectEx(c.host, c.port, 0, nullptr, nullptr, s.get(), c.proxy);
        EXPECT_EQ(result, c.cause == ConnectFailure::None ? 0 : -1) << c.what;
        EXPECT_EQ(kest::gateway::LastConnectFailure(), c.cause) << c.what;
    }
}

}  // namespace
