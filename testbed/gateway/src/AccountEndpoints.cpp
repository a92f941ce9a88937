// SPDX-License-Identifier: Apache-2.0
// Graphic code, password change, forgotten password, e-mail and phone changes.
#include <algorithm>
#include <cctype>

#include "Endpoints.h"

namespace kest::testbed {

Reply HandleGraphicCode(GatewayState& st, const RecordedRequest&) {
    const Scenario& sc = st.scenario;
    std::string cookie = RandomHex(12);
    st.gidCookies[cookie] = sc.gidCode;
    std::vector<uint8_t> image = sc.gidImageOverride.empty() ? MakeCodePng(sc.gidCode) : sc.gidImageOverride;
    st.lastGidCookie = cookie;
    st.lastGidImage = image;
    Reply r;
    r.hasResult = false;
    r.contentType = "image/png";
    r.setCookie("cgid", cookie);
    r.body.assign(image.begin(), image.end());
    return r;
}

Reply HandlePasswordChange(GatewayState& st, const RecordedRequest& req) {
    const Scenario& sc = st.scenario;
    if (sc.passwordChangeOmitsResult) {
        Reply r;
        r.hasResult = false;
        r.body = "{result:\"unknown\",}";
        return r;
    }
    if (sc.passwordChangeRefusal != 0) return Refusal(sc.passwordChangeRefusal, "password change refused");
    std::string user, oldPassword, newPassword;
    if (!req.formField("P1", &oldPassword) || !req.formField("P2", &newPassword))
        return Refusal(code::kBadRequest, "passwords missing");
    // With a user name the account is named outright (the forced change
    // before a login); without one it is the session's.
    Account* account = nullptr;
    if (req.formField("U", &user) && !user.empty()) {
        account = st.findAccount(user);
    } else if (SessionInfo* s = st.sessionOf(req)) {
        account = st.findAccount(s->userName);
    } else {
        return Refusal(code::kSessionInvalid, "no session");
    }
    if (!account || account->password != oldPassword) return Refusal(code::kWrongCredentials, "wrong password");
    if (newPassword.empty() || newPassword == oldPassword) return Refusal(code::kPasswordPolicy, "new password refused");
    account->password = newPassword;
    account->mustChangePassword = false;
    Reply r;
    r.body = "{result:\"ok\",}";
    return r;
}

Reply HandleForgotPassword(GatewayState& st, const RecordedRequest& req) {
    const Scenario& sc = st.scenario;
    if (sc.forgotPasswordRefusal != 0) return Refusal(sc.forgotPasswordRefusal, "refused");
    std::string user, gid, cgid;
    req.formField("U", &user);
    req.formField("Gid", &gid);
    auto it = req.cookie("cgid", &cgid) ? st.gidCookies.find(cgid) : st.gidCookies.end();
    if (it == st.gidCookies.end()) return Refusal(code::kWrongGraphicCode, "no graphic code");
    bool codeOk = it->second == gid;
    st.gidCookies.erase(it);
    if (!codeOk) return Refusal(code::kWrongGraphicCode, "wrong graphic code");
    Account* account = st.findAccount(user);
    if (!account) return Refusal(code::kWrongCredentials, "unknown user");
    Reply r;
    r.body = "{result:\"sent\",Mail:\"" + account->email + "\",Phone:\"" + account->phone + "\",}";
    return r;
}

Reply HandleMailChange(GatewayState& st, const RecordedRequest& req) {
    SessionInfo* session = st.sessionOf(req);
    if (!session) return Refusal(code::kSessionInvalid, "no session");
    if (st.scenario.mailChangeRefusal != 0) return Refusal(st.scenario.mailChangeRefusal, "refused");
    std::string mail;
    if (!req.formField("M", &mail) || mail.find('@') == std::string::npos || mail.front() == '@' ||
        mail.back() == '@')
        return Refusal(code::kBadMail, "bad e-mail address");
    if (Account* a = st.findAccount(session->userName)) a->email = mail;
    Reply r;
    r.body = "{result:\"ok\",}";
    return r;
}

Reply HandlePhoneChange(GatewayState& st, const RecordedRequest& req) {
    SessionInfo* session = st.sessionOf(req);
    if (!session) return Refusal(code::kSessionInvalid, "no session");
    if (st.scenario.phoneChangeRefusal != 0) return Refusal(st.scenario.phoneChangeRefusal, "refused");
    std::string phone;
    if (!req.formField("T", &phone) || phone.empty() ||
        !std::all_of(phone.begin(), phone.end(), [](unsigned char c) { return std::isdigit(c); }))
        return Refusal(code::kBadPhone, "bad phone number");
    if (Account* a = st.findAccount(session->userName)) a->phone = phone;
    Reply r;
    r.body = "{result:\"ok\",}";
    return r;
}

}  // namespace kest::testbed
