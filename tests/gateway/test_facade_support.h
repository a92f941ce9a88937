// SPDX-License-Identifier: Apache-2.0
// Shared set-up of the login and account tests: a test gateway on loopback
// trusted through the test CA, a fixed network interface so that the device
// code is known, and the wire texts of the login requests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gateway/GatewaySession.h"
#include "gateway/Misc.h"
#include "gateway/Transport.h"
#include "testbed/gateway/TestGateway.h"

namespace logintest {

constexpr const char* kHost = "127.0.0.1";
// The machine's interface in these tests, and the device code that follows
// from it: Base64 of MD5("02:42:AC:11:00:02"), as the gateway decodes it.
constexpr const char* kDeviceCodeDecoded = "N0M6k/+Rx++WUGt9bMeT7A==";
constexpr const char* kDeviceCodeSent = "N0M6k/%2BRx%2B%2BWUGt9bMeT7A%3D%3D";

inline void UseFixedInterface() {
    Misc::SetInterfaceSource([](std::vector<Misc::LinkInterface>& out) {
        Misc::LinkInterface en0;
        en0.name = "en0";
        en0.ethernet = true;
        en0.address = {0x02, 0x42, 0xAC, 0x11, 0x00, 0x02};
        out = {en0};
        return true;
    });
}

// A zero-filled session record of the test's own.
inline std::unique_ptr<GatewaySession> NewSession() { return std::make_unique<GatewaySession>(); }

class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
        SetIoOverTime(5);
        SetConnectOverTime(5);
        UseFixedInterface();
    }
    void TearDown() override {
        if (gw) gw->stop();
        Misc::SetInterfaceSource({});
    }

    // Starts the gateway with the scenario (the device code is checked).
    void Start(kest::testbed::Scenario sc = kest::testbed::Scenario()) {
        if (sc.expectedDeviceCode.empty()) sc.expectedDeviceCode = kDeviceCodeDecoded;
        gw = std::make_unique<kest::testbed::TestGateway>(sc);
        ASSERT_EQ(gw->start(), 0) << gw->lastError();
        port = gw->port();
    }

    std::string OnlyRequestTo(const std::string& path) {
        auto reqs = gw->requestsTo(path);
        EXPECT_EQ(reqs.size(), 1u) << path;
        return reqs.empty() ? std::string() : reqs.front().raw;
    }

    std::unique_ptr<kest::testbed::TestGateway> gw;
    uint16_t port = 0;
};

// The password login request around its variable pieces.
inline std::string PasswdLoginRequest(const std::string& requestLine, const std::string& cookies,
                                      const std::string& body) {
    return requestLine +
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "Referer: https://127.0.0.1/zent/login/user_pswd/\r\n"
           "User-Agent: qx-ios\r\n"
           "Host: 127.0.0.1\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n"
           "Connection: Keep-Alive\r\n"
           "Cookie: varnelsvuilanguage=chinese; login_err_num=0; varnelsvportalstyle=style1; " + cookies +
           " varnelsvportalname=default;\r\n\r\n" + body + "\r\n\r\n";
}

}  // namespace logintest
