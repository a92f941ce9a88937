// SPDX-License-Identifier: Apache-2.0
// What the diagnostics tests share: the real text tables, certificates made
// for the run from the test CA, and a loopback listener that never answers.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Localization.h"
#include "testbed/gateway/TestCerts.h"

namespace diagtest {

// The shipped tables in a language, as the user reads them.
inline void UseLanguage(const std::string& language) {
    std::string error;
    ASSERT_TRUE(kest::platform::Localization::shared().load(KEST_APP_RESOURCES, language, &error)) << error;
}

// A folder for the run with a gateway key of 512 bits whose certificate the
// test CA signed for 127.0.0.1, and the untrusted CA's gateway certificate
// with that CA sent along.
class MadeCerts {
public:
    MadeCerts() {
        dir_ = std::filesystem::temp_directory_path() / "kest-diag-certs-XXXXXX";
        if (mkdtemp(dir_.data()) == nullptr) {
            ADD_FAILURE() << "no temporary folder";
            return;
        }
        const std::string ca = kest::testbed::certs::CaCert();
        const std::string caKey = kest::testbed::certs::Path("ca.key");
        const std::string script =
            "cd '" + dir_ + "' && "
            "printf 'basicConstraints=CA:FALSE\\nsubjectAltName=IP:127.0.0.1\\n' > leaf.ext && "
            "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out weak.key 2>/dev/null && "
            "openssl req -new -key weak.key -subj /CN=weak -out weak.csr && "
            "openssl x509 -req -in weak.csr -CA '" + ca + "' -CAkey '" + caKey +
            "' -set_serial 77 -days 30 -sha256 -extfile leaf.ext -out weak.crt 2>/dev/null && "
            "cat '" + kest::testbed::certs::WrongServerCert() + "' '" + kest::testbed::certs::WrongCaCert() +
            "' > untrusted-chain.pem";
        if (std::system(script.c_str()) != 0) ADD_FAILURE() << "certificates not made, see " << dir_;
    }
    ~MadeCerts() { std::filesystem::remove_all(dir_); }
    std::string path(const char* name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// A loopback listener whose one-place queue is full: the kernel drops every
// further connection request, so a connect never completes.
class BlackHole {
public:
    BlackHole() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 0) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ADD_FAILURE() << "cannot listen on loopback";
            return;
        }
        port_ = ntohs(a.sin_port);
        // Fill the queue until a connect stays pending.
        for (int i = 0; i < 64; ++i) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            connect(c, reinterpret_cast<sockaddr*>(&a), len);
            fillers_.push_back(c);
            pollfd p{c, POLLOUT, 0};
            if (poll(&p, 1, 300) == 0) return;
        }
        ADD_FAILURE() << "the listener's queue never filled";
    }
    ~BlackHole() {
        for (int c : fillers_) close(c);
        if (fd_ >= 0) close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::vector<int> fillers_;
};

}  // namespace diagtest
