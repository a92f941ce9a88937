// SPDX-License-Identifier: Apache-2.0
// One request per connection against the test gateway, as the client's
// exchanges do.
#pragma once

#include <gtest/gtest.h>

#include "ClientRequests.h"
#include "TlsTestClient.h"
#include "testbed/gateway/TestGateway.h"

namespace testbed_test {

inline ClientOptions WithClientCert() {
    ClientOptions o;
    o.p12 = kest::testbed::certs::ClientP12();
    o.p12Password = kest::testbed::certs::ClientP12Password();
    return o;
}

inline std::string Send(const kest::testbed::TestGateway& gw, const std::string& request,
                        const ClientOptions& o = ClientOptions()) {
    TlsTestClient c;
    if (!c.Connect(gw.port(), o)) {
        ADD_FAILURE() << "no TLS connection to the test gateway";
        return std::string();
    }
    return c.Exchange(request);
}

inline std::string Code(int code) { return std::to_string(code); }

}  // namespace testbed_test
