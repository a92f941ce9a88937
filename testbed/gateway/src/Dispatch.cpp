// SPDX-License-Identifier: Apache-2.0
#include "Endpoints.h"

#include <functional>

namespace kest::testbed {

namespace {
struct Route {
    const char* path;
    const char* method;
    std::function<Reply(GatewayState&, const RecordedRequest&, const PeerInfo&)> handle;
};

const std::vector<Route>& Routes() {
    static const std::vector<Route> routes = {
        {"/zent/login/auth_param", "POST", [](auto& s, auto& r, auto&) { return HandleAuthParam(s, r); }},
        {"/zent/login/user_pswd", "POST", [](auto& s, auto& r, auto&) { return HandlePasswordLogin(s, r); }},
        {"/zent/login/user_pswd_r", "POST", [](auto& s, auto& r, auto&) { return HandlePasswordLogin(s, r); }},
        {"/zent/login/cert", "POST", [](auto& s, auto& r, auto& p) { return HandleCertLogin(s, r, p); }},
        {"/zent/login/cert_r", "POST", [](auto& s, auto& r, auto& p) { return HandleCertLogin(s, r, p); }},
        {"/zent/login/twofactor", "GET", [](auto& s, auto& r, auto& p) { return HandleTwoFactorLogin(s, r, p); }},
        {"/zent/login/twofactor_r", "GET", [](auto& s, auto& r, auto& p) { return HandleTwoFactorLogin(s, r, p); }},
        {"/zent/portal/user_op_param", "POST", [](auto& s, auto& r, auto&) { return HandleOperationParams(s, r); }},
        {"/zent/login/client_sec_check", "POST", [](auto& s, auto& r, auto&) { return HandleSecurityCheck(s, r); }},
        {"/zent/login/logout", "POST", [](auto& s, auto& r, auto&) { return HandleLogout(s, r); }},
        {"/zent/login/gid", "GET", [](auto& s, auto& r, auto&) { return HandleGraphicCode(s, r); }},
        {"/zent/chg_pwd", "POST", [](auto& s, auto& r, auto&) { return HandlePasswordChange(s, r); }},
        {"/zent/find_pswd", "POST", [](auto& s, auto& r, auto&) { return HandleForgotPassword(s, r); }},
        {"/zent/chg_mail", "POST", [](auto& s, auto& r, auto&) { return HandleMailChange(s, r); }},
        {"/zent/chg_tel", "POST", [](auto& s, auto& r, auto&) { return HandlePhoneChange(s, r); }},
    };
    return routes;
}
}  // namespace

Reply HandleRequest(GatewayState& st, const RecordedRequest& req, const PeerInfo& peer) {
    for (const auto& route : Routes()) {
        if (req.path != route.path) continue;
        if (req.method != route.method) {
            Reply r = Refusal(code::kWrongMethod, "method not allowed");
            r.status = 405;
            r.reason = "Method Not Allowed";
            return r;
        }
        return route.handle(st, req, peer);
    }
    Reply r = Refusal(code::kNotFound, "not found");
    r.status = 404;
    r.reason = "Not Found";
    return r;
}

}  // namespace kest::testbed
