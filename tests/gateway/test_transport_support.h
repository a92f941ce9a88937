// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the transport, HTTP and session-exchange tests: a session
// record on the heap, the test CA as trust anchor, short time-outs, the
// platform log captured, and a raw password login through this library's own
// request and response functions (to obtain a session id).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/GatewaySession.h"
#include "gateway/HttpExchange.h"
#include "gateway/ResultCodes.h"
#include "gateway/Transport.h"
#include "platform/Log.h"
#include "testbed/gateway/TestGateway.h"

namespace gwtest {

struct Session {
    std::unique_ptr<GatewaySession> record{new GatewaySession()};
    ~Session() { ReleaseKestSSL(record.get()); }
    GatewaySession* get() { return record.get(); }
    GatewaySession* operator->() { return record.get(); }
};

class LogCapture {
public:
    LogCapture() {
        kest::platform::SetLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { kest::platform::SetLogSink(nullptr); }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (const auto& l : lines()) n += l.find(text) != std::string::npos;
        return n;
    }
    std::string joined() const {
        std::string all;
        for (const auto& l : lines()) all += l + "\n";
        return all;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetTrustAnchorFile(kest::testbed::certs::CaCert().c_str());
        SetIoOverTime(2);
        SetConnectOverTime(5);
    }
    void TearDown() override {
        SetTrustAnchorFile(nullptr);
        SetIoOverTime(30);
        SetConnectOverTime(5);
    }

    // Starts a gateway with the scenario; fails the test when it cannot.
    std::unique_ptr<kest::testbed::TestGateway> Start(kest::testbed::Scenario sc = kest::testbed::Scenario()) {
        auto gw = std::make_unique<kest::testbed::TestGateway>(sc);
        EXPECT_EQ(gw->start(), 0) << gw->lastError();
        return gw;
    }

    // Logs alice in with a raw password login and leaves the session id in
    // szSid; the connection is torn down again.
    static int32_t RawLogin(const char* host, uint16_t port, GatewaySession* s) {
        int32_t r = CreateSSLConnectEx(host, port, 0, nullptr, nullptr, s, nullptr);
        if (r != 0) return r;
        const char body[] = "U=alice&P=alice-pass";
        snprintf(s->RequestBuf, sizeof(s->RequestBuf),
                 "POST /zent/login/user_pswd HTTP/1.1\r\nAccept: */*\r\nUser-Agent: qx-ios\r\nHost: %s\r\n"
                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %zu\r\n\r\n%s",
                 host, sizeof(body) - 1, body);
        r = SSLWriteRequest(s);
        if (r == 0) r = ReadServerReturn(s);
        if (r == 0 && strstri(s->ResponseBuf, "X-sv-ret: 0") == nullptr) r = -1;
        if (r == 0) r = CopyMarkerValue(s->ResponseBuf, "kestafasfasfassession_id=", ";", s->szSid, sizeof(s->szSid));
        ReleaseKestSSL(s);
        return r;
    }
};

}  // namespace gwtest
