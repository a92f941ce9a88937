// SPDX-License-Identifier: Apache-2.0
// Operation parameters, the device security check and logout.
#include <openssl/evp.h>

#include "Endpoints.h"

namespace kest::testbed {

namespace {

// A device code is the Base64 text of a 16-byte digest: 24 characters. Read
// with OpenSSL's decoder, not the client's, so the stand-in checks the client
// against an independent implementation.
bool IsBase64Of16Bytes(const std::string& text) {
    if (text.size() != 24) return false;
    unsigned char out[24];
    int n = EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text.data()), 24);
    // EVP_DecodeBlock counts the padding as data: 18 bytes for "xx==" endings.
    return n == 18 && text.compare(22, 2, "==") == 0;
}

}  // namespace

Reply HandleOperationParams(GatewayState& st, const RecordedRequest& req) {
    if (!st.sessionOf(req)) return Refusal(code::kSessionInvalid, "no session");
    const OperationParams& p = st.scenario.opParams;
    auto flag = [](const char* name, bool on, const char* yes, const char* no) {
        return std::string(name) + ":\"" + (on ? yes : no) + "\",";
    };
    Reply r;
    r.body = "{" + flag("pf", p.portForward, "on", "off") + flag("netacc", p.netAccess, "on", "off") +
             flag("cryptcard", !p.cryptcardOff, "on", "off") + flag("compress", p.compress, "yes", "no") +
             flag("protocal", p.smProtocol, "sm", "standard") + flag("op_switch", p.opSwitch, "on", "off");
    if (!p.smPriority.empty())
        r.body += "sm_priority:\"" + p.smPriority + "\"," + flag("alg", p.algStandard, "standard", "sm");
    r.body += "}";
    return r;
}

Reply HandleSecurityCheck(GatewayState& st, const RecordedRequest& req) {
    SessionInfo* session = st.sessionOf(req);
    if (!session) return Refusal(code::kSessionInvalid, "no session");
    std::string deviceCode;
    if (!req.formField("s_code", &deviceCode)) {
        // First round: tell the client whether a device code is wanted.
        Reply r;
        if (!st.scenario.secCheckNeedsCode) {
            session->secCheckPassed = true;
            r.body = "{s_code:\"no\",}";
        } else {
            r.body = "{s_code:\"yes\",}";
        }
        return r;
    }
    st.lastDeviceCode = deviceCode;
    const std::string& expected = st.scenario.expectedDeviceCode;
    bool ok = expected.empty() ? IsBase64Of16Bytes(deviceCode) : deviceCode == expected;
    if (!ok) return Refusal(code::kDeviceCodeRefused, "device not allowed");
    session->secCheckPassed = true;
    Reply r;
    r.body = "{result:\"ok\",}";
    return r;
}

Reply HandleLogout(GatewayState& st, const RecordedRequest& req) {
    SessionInfo* session = st.sessionOf(req);
    if (!session) return Refusal(code::kSessionInvalid, "no session");
    session->live = false;
    session->loggedOut = true;
    Reply r;
    r.body = "{result:\"bye\",}";
    return r;
}

}  // namespace kest::testbed
