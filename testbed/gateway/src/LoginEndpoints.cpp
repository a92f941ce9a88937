// SPDX-License-Identifier: Apache-2.0
// Login parameters and the password, certificate and two-factor logins,
// with graphic codes, challenges and the take-over of an existing session.
#include <optional>
#include <string>

#include "Endpoints.h"
#include "HttpText.h"

namespace kest::testbed {

namespace {

bool EndsWith(const std::string& s, const char* suffix) {
    std::string t(suffix);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// A refused login; with refusalIssuesSession the answer still carries a
// fresh session cookie, which the client has to log out again.
Reply RefuseLogin(GatewayState& st, int code, const char* why, const std::string& user,
                  const std::string& path) {
    Reply r = Refusal(code, why);
    if (st.scenario.refusalIssuesSession) r.setCookie(kSessionCookie, st.newSession(user, path));
    return r;
}

Reply PoseChallenge(GatewayState& st, const std::string& user, LoginRoute route, ChallengeKind kind) {
    const Scenario& sc = st.scenario;
    PendingChallenge p;
    p.kind = kind;
    p.route = route;
    p.user = user;
    Reply r;
    if (p.kind == ChallengeKind::Radius) {
        p.state = RandomHex(8);
        r = Refusal(code::kChallenge, "radius challenge");
        r.setCookie("Challenge_state", p.state);
    } else if (p.kind == ChallengeKind::Sms) {
        p.aaa = RandomHex(6), p.bbb = RandomHex(6), p.ccc = RandomHex(6), p.ddd = RandomHex(6);
        r = Refusal(code::kChallenge, "sms code sent");
        const std::pair<const char*, std::string*> cookies[] = {
            {"varnelsvaaa", &p.aaa}, {"varnelsvbbb", &p.bbb}, {"varnelsvccc", &p.ccc}, {"varnelsvddd", &p.ddd}};
        for (const auto& [name, value] : cookies)
            if (sc.omitSmsCookie != name) r.setCookie(name, *value);
    } else {
        p.aaa = RandomHex(6), p.bbb = RandomHex(6), p.ccc = RandomHex(6), p.ddd = RandomHex(6);
        p.kkk = RandomHex(6);
        p.eee = sc.dynamicEee;
        p.fff = sc.dynamicFff;
        r = Refusal(p.kind == ChallengeKind::DynamicAlt ? code::kDynamicCodeAlt : code::kDynamicCode,
                    "dynamic code wanted");
        r.setCookie("varnelsvaaa", p.aaa);
        r.setCookie("varnelsvbbb", p.bbb);
        r.setCookie("varnelsvccc", p.ccc);
        r.setCookie("varnelsvddd", p.ddd);
        r.setCookie("varnelsveee", std::to_string(p.eee));
        r.setCookie("varnelsvfff", std::to_string(p.fff));
        r.setCookie("varnelsvkkk", p.kkk);
    }
    // A new challenge replaces an older one of the same user and route.
    std::erase_if(st.pending, [&](const PendingChallenge& o) { return o.user == user && o.route == route; });
    st.pending.push_back(p);
    return r;
}

// The scenario's refusal of a right challenge answer, if it has one.
std::optional<Reply> RefuseRightAnswer(GatewayState& st, const std::string& user, LoginRoute route,
                                       ChallengeKind answered) {
    const int refusal = st.scenario.challengeAnswerRefusal;
    switch (refusal) {
        case 0:
            return std::nullopt;
        case code::kChallenge:
            return PoseChallenge(st, user, route, answered == ChallengeKind::Radius ? answered : ChallengeKind::Sms);
        case code::kDynamicCode:
            return PoseChallenge(st, user, route, ChallengeKind::Dynamic);
        case code::kDynamicCodeAlt:
            return PoseChallenge(st, user, route, ChallengeKind::DynamicAlt);
        case code::kExistingSession: {
            Reply r = Refusal(refusal, "account already has a session");
            r.setCookie("sv_un", user);
            return r;
        }
        default:
            return Refusal(refusal, "challenge answer refused");
    }
}

bool CookieIs(const RecordedRequest& req, const char* name, const std::string& expected) {
    std::string v;
    return req.cookie(name, &v) && v == expected;
}

bool DynamicCookiesMatch(const RecordedRequest& req, const PendingChallenge& p) {
    return CookieIs(req, "varnelsvaaa", p.aaa) && CookieIs(req, "varnelsvbbb", p.bbb) &&
           CookieIs(req, "varnelsvccc", p.ccc) && CookieIs(req, "varnelsvddd", p.ddd) &&
           CookieIs(req, "varnelsvkkk", p.kkk) && CookieIs(req, "varnelsveee", std::to_string(p.eee)) &&
           CookieIs(req, "varnelsvfff", std::to_string(p.fff));
}

bool SmsCookiesMatch(const RecordedRequest& req, const PendingChallenge& p) {
    return CookieIs(req, "varnelsvaaa", p.aaa) && CookieIs(req, "varnelsvbbb", p.bbb) &&
           CookieIs(req, "varnelsvccc", p.ccc) && CookieIs(req, "varnelsvddd", p.ddd);
}

bool IsDynamic(ChallengeKind k) { return k == ChallengeKind::Dynamic || k == ChallengeKind::DynamicAlt; }

// Ends a login whose credentials (and challenge answer) were accepted:
// refuses with -40077 when the account already has a session and this is
// not the take-over form, else issues a session.
Reply FinishLogin(GatewayState& st, Account& account, LoginRoute route, const RecordedRequest& req,
                  const std::string& fingerprint) {
    bool takeOver = EndsWith(req.path, "_r");
    bool existing = account.hasExistingSession ||
                    (st.scenario.oneSessionPerAccount && st.hasLiveSession(account.userName));
    if (existing && !takeOver) {
        Reply r = Refusal(code::kExistingSession, "account already has a session");
        r.setCookie("sv_un", account.userName);
        return r;
    }
    if (takeOver) {
        st.endSessionsOf(account.userName);
        account.hasExistingSession = false;
    }
    Reply r;
    r.result = code::kOk;
    r.setCookie(kSessionCookie, st.newSession(account.userName, req.path));
    if (route == LoginRoute::Password) {
        st.authParamQueries = 0;
        r.body = "{result:\"ok\",pwd_remind:" + std::to_string(st.scenario.pwdRemind) +
                 ",account_end:" + st.scenario.accountEnd + ",}";
    } else {
        r.setCookie("fingerprint", fingerprint);
        r.body = "{result:\"ok\",}";
    }
    return r;
}

// Checks the graphic code when one is required or offered; consumes the cookie.
bool GraphicCodeAccepted(GatewayState& st, const RecordedRequest& req) {
    const Scenario& sc = st.scenario;
    bool required = sc.gidMode == GidMode::On ||
                    (sc.gidMode == GidMode::Auto && st.authParamQueries >= sc.gidAutoThreshold);
    std::string gid, cgid;
    bool offered = req.formField("Gid", &gid);
    if (!required && !offered) return true;
    if (!offered || !req.cookie("cgid", &cgid)) return false;
    auto it = st.gidCookies.find(cgid);
    if (it == st.gidCookies.end()) return false;
    bool ok = it->second == gid;
    st.gidCookies.erase(it);   // one guess per image
    return ok;
}

}  // namespace

Reply HandleAuthParam(GatewayState& st, const RecordedRequest&) {
    const Scenario& sc = st.scenario;
    ++st.authParamQueries;
    if (sc.authParamRefusal != 0) return Refusal(sc.authParamRefusal, "login parameters refused");
    Reply r;
    r.hasResult = false;   // the client reads a missing result as success here
    if (!sc.authParamBodyOverride.empty()) {
        r.body = sc.authParamBodyOverride;
        return r;
    }
    auto onOff = [](bool on) { return on ? "\"on\"" : "\"off\""; };
    const char* gid = sc.gidMode == GidMode::Auto ? "\"auto\"" : sc.gidMode == GidMode::On ? "\"on\"" : "\"off\"";
    r.body = std::string("{pswd:") + onOff(sc.offerPassword) + ",cert:" + onOff(sc.offerCert) +
             ",twofactor:" + onOff(sc.offerTwoFactor) + ",twofactor_hide:" + onOff(!sc.twoFactorHideOff) +
             ",gid:" + gid + ",";
    if (!sc.vpnVersion.empty()) r.body += "vpn_version:\"" + sc.vpnVersion + "\",";
    r.body += "}";
    return r;
}

Reply HandlePasswordLogin(GatewayState& st, const RecordedRequest& req) {
    const Scenario& sc = st.scenario;
    std::string answer, user, password;
    if (sc.forcedLoginRefusal != 0) {
        req.formField("U", &user);
        req.formField("radius_U", &user);
        return RefuseLogin(st, sc.forcedLoginRefusal, "login refused", user, req.path);
    }

    // Continuation: the answer to a challenge, in the form of its kind.
    bool radius = req.formField("radius_SMS", &answer);
    bool sms = !radius && req.formField("SMS", &answer);
    bool dynamic = !radius && !sms && req.formField("QYWXDP", &answer);
    if (radius || sms || dynamic) {
        std::string radiusUser, stateFlag;
        req.formField("radius_U", &radiusUser);
        req.formField("radius_challenge_state", &stateFlag);
        for (auto it = st.pending.begin(); it != st.pending.end(); ++it) {
            if (it->route != LoginRoute::Password) continue;
            bool match = (radius && it->kind == ChallengeKind::Radius && it->user == radiusUser && stateFlag == "1") ||
                         (sms && it->kind == ChallengeKind::Sms && SmsCookiesMatch(req, *it)) ||
                         (dynamic && IsDynamic(it->kind) && DynamicCookiesMatch(req, *it));
            if (!match) continue;
            if (answer != sc.challengeAnswer) return Refusal(code::kWrongChallengeAnswer, "wrong answer");
            std::string name = it->user;
            const ChallengeKind answered = it->kind;
            st.pending.erase(it);
            if (auto refused = RefuseRightAnswer(st, name, LoginRoute::Password, answered)) return *refused;
            Account* account = st.findAccount(name);
            if (!account) return Refusal(code::kWrongCredentials, "unknown user");
            return FinishLogin(st, *account, LoginRoute::Password, req, std::string());
        }
        return Refusal(code::kWrongChallengeAnswer, "no such challenge");
    }

    if (!req.formField("U", &user) || !req.formField("P", &password))
        return Refusal(code::kWrongCredentials, "user name or password missing");
    if (!GraphicCodeAccepted(st, req)) return Refusal(code::kWrongGraphicCode, "wrong graphic code");
    Account* account = st.findAccount(user);
    if (!account || account->password != password)
        return Refusal(code::kWrongCredentials, "wrong user name or password");
    if (account->mustChangePassword)
        return RefuseLogin(st, code::kMustChangePassword, "password must be changed", user, req.path);
    if (sc.challenge != ChallengeKind::None) return PoseChallenge(st, user, LoginRoute::Password, sc.challenge);
    return FinishLogin(st, *account, LoginRoute::Password, req, std::string());
}

Reply HandleCertLogin(GatewayState& st, const RecordedRequest& req, const PeerInfo& peer) {
    const Scenario& sc = st.scenario;
    if (peer.clientCertCN.empty()) return Refusal(code::kCertificateRefused, "no client certificate");
    Account* account = st.findAccount(peer.clientCertCN);
    if (!account) return Refusal(code::kCertificateRefused, "certificate names no account");
    if (sc.forcedLoginRefusal != 0)
        return RefuseLogin(st, sc.forcedLoginRefusal, "login refused", account->userName, req.path);

    std::string answer;
    bool sms = req.formField("SMS", &answer);
    bool dynamic = !sms && req.formField("QYWXDP", &answer);
    if (sms || dynamic) {
        for (auto it = st.pending.begin(); it != st.pending.end(); ++it) {
            if (it->route != LoginRoute::Cert || it->user != account->userName) continue;
            bool match = (sms && it->kind == ChallengeKind::Sms && SmsCookiesMatch(req, *it)) ||
                         (dynamic && IsDynamic(it->kind) && DynamicCookiesMatch(req, *it));
            if (!match) continue;
            if (answer != sc.challengeAnswer) return Refusal(code::kWrongChallengeAnswer, "wrong answer");
            const ChallengeKind answered = it->kind;
            st.pending.erase(it);
            if (auto refused = RefuseRightAnswer(st, account->userName, LoginRoute::Cert, answered)) return *refused;
            return FinishLogin(st, *account, LoginRoute::Cert, req, peer.clientCertFingerprint);
        }
        return Refusal(code::kWrongChallengeAnswer, "no such challenge");
    }
    if (sc.challenge != ChallengeKind::None) return PoseChallenge(st, account->userName, LoginRoute::Cert, sc.challenge);
    return FinishLogin(st, *account, LoginRoute::Cert, req, peer.clientCertFingerprint);
}

Reply HandleTwoFactorLogin(GatewayState& st, const RecordedRequest& req, const PeerInfo& peer) {
    const Scenario& sc = st.scenario;
    if (peer.clientCertCN.empty()) return Refusal(code::kCertificateRefused, "no client certificate");
    std::string user, password, answer;
    if (!req.formField("U", &user) || user.empty()) user = peer.clientCertCN;
    if (user != peer.clientCertCN) return Refusal(code::kCertificateRefused, "certificate of another user");
    if (sc.forcedLoginRefusal != 0) return RefuseLogin(st, sc.forcedLoginRefusal, "login refused", user, req.path);
    Account* account = st.findAccount(user);
    if (!account || !req.formField("P", &password) || account->password != password)
        return Refusal(code::kWrongCredentials, "wrong user name or password");

    if (req.formField("Challenge", &answer)) {
        for (auto it = st.pending.begin(); it != st.pending.end(); ++it) {
            if (it->route != LoginRoute::TwoFactor || it->user != user) continue;
            if (answer != sc.challengeAnswer) return Refusal(code::kWrongChallengeAnswer, "wrong answer");
            const ChallengeKind answered = it->kind;
            st.pending.erase(it);
            if (auto refused = RefuseRightAnswer(st, user, LoginRoute::TwoFactor, answered)) return *refused;
            return FinishLogin(st, *account, LoginRoute::TwoFactor, req, peer.clientCertFingerprint);
        }
        return Refusal(code::kWrongChallengeAnswer, "no such challenge");
    }
    if (account->mustChangePassword)
        return RefuseLogin(st, code::kMustChangePassword, "password must be changed", user, req.path);
    if (sc.challenge != ChallengeKind::None) return PoseChallenge(st, user, LoginRoute::TwoFactor, sc.challenge);
    return FinishLogin(st, *account, LoginRoute::TwoFactor, req, peer.clientCertFingerprint);
}

}  // namespace kest::testbed
