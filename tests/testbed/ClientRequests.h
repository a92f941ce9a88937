// SPDX-License-Identifier: Apache-2.0
// The requests the client writes, byte for byte, for driving the test
// gateway from the outside.
#pragma once

#include <string>

namespace testbed_test {

inline const std::string kUa = "User-Agent: qx-ios";

inline std::string AuthParamRequest(const std::string& host = "localhost") {
    return "POST /zent/login/auth_param HTTP/1.1\r\nAccept: */*\r\n" + kUa + "\r\nHost: " + host + "\r\n\r\n";
}

// Password login; cookies is the text between the style cookie and the
// portal-name cookie ("cgid=..; ", "sv_un=..; ", challenge cookies).
inline std::string PasswordLoginRequest(const std::string& body, const std::string& cookies = "",
                                        bool takeOver = false, const std::string& host = "localhost") {
    return std::string(takeOver ? "POST /zent/login/user_pswd_r HTTP/1.1\r\n" : "POST /zent/login/user_pswd HTTP/1.1\r\n") +
           "Content-Type: application/x-www-form-urlencoded\r\nReferer: https://" + host +
           "/zent/login/user_pswd/\r\n" + kUa + "\r\nHost: " + host + "\r\nContent-Length: " +
           std::to_string(body.size()) +
           "\r\nConnection: Keep-Alive\r\nCookie: varnelsvuilanguage=chinese; login_err_num=0; "
           "varnelsvportalstyle=style1; " + cookies + " varnelsvportalname=default;\r\n\r\n" + body + "\r\n\r\n";
}

inline std::string CertLoginRequest(bool takeOver, const std::string& svUn = "", const std::string& host = "localhost") {
    return std::string(takeOver ? "POST /zent/login/cert_r HTTP/1.1\r\n" : "POST /zent/login/cert HTTP/1.1\r\n") +
           "Content-Type: application/x-www-form-urlencoded\r\nReferer: https://" + host + "/\r\n" + kUa +
           "\r\nHost: " + host + "\r\nCookie: varnelsvuilanguage=chinese; login_err_num=0;varnelsvportalstyle=style1; " +
           (takeOver ? "sv_un=" + svUn + ";" : std::string()) + " varnelsvportalname=default;\r\n\r\n";
}

// Certificate login carrying a challenge answer.
inline std::string CertAnswerRequest(const std::string& body, const std::string& cookies,
                                     const std::string& host = "localhost") {
    return "POST /zent/login/cert HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nReferer: https://" +
           host + "/\r\n" + kUa + "\r\nHost: " + host + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: Keep-Alive\r\nCookie: varnelsvportallogodir=default;varnelsvuilanguage=chinese; "
           "varnelsvportalstyle=style1;varnelsvportalname=default; " + cookies + " login_err_num=0;\r\n\r\n" + body +
           "\r\n\r\n";
}

inline std::string TwoFactorRequest(const std::string& query, const std::string& answer = "",
                                    const std::string& host = "localhost") {
    std::string head = "GET /zent/login/twofactor?" + query + " HTTP/1.1\r\nAccept: */*\r\n" +
                       "Content-Type: application/x-www-form-urlencoded\r\nReferer: https://" + host + "/\r\n" + kUa +
                       "\r\nHost: " + host + "\r\n";
    const std::string cookie = "Cookie: varnelsvuilanguage=chinese; login_err_num=0;varnelsvportalstyle=style1;  varnelsvportalname=default;\r\n\r\n";
    if (answer.empty()) return head + cookie;
    std::string body = "Challenge=" + answer;
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: Keep-Alive\r\n" + cookie + body +
           "\r\n\r\n";
}

inline std::string OpParamRequest(const std::string& sid, const std::string& host = "localhost") {
    return "POST /zent/portal/user_op_param HTTP/1.1\r\nAccept: */*\r\nHost: " + host + "\r\n" + kUa +
           "\r\nCookie: kestafasfasfassession_id=" + sid +
           "; varnelsvportallogodir=default; varnelsvuilanguage=chinese; login_err_num=0; varnelsvportalstyle=style1; "
           "varnelsvportalname=default; varnelsvjjj=0; pf_plugin_switch=no; na_plugin_switch=yes\r\n\r\n";
}

inline std::string SecCheckFirst(const std::string& sid, const std::string& host = "localhost") {
    return "POST /zent/login/client_sec_check HTTP/1.1\r\nAccept: */*\r\nReferer: https://" + host + "/\r\n" + kUa +
           "\r\nHost: " + host + "\r\nContent-Type: application/x-www-form-urlencoded\r\nCookie: kestafasfasfassession_id=" +
           sid + ";\r\n\r\n";
}

inline std::string SecCheckSecond(const std::string& sid, const std::string& deviceCode,
                                  const std::string& host = "localhost") {
    std::string body = "s_code=" + deviceCode;
    return "POST /zent/login/client_sec_check HTTP/1.1\r\nAccept: */*\r\nReferer: https://" + host + "/\r\n" + kUa +
           "\r\nHost: " + host + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nCookie: kestafasfasfassession_id=" + sid + ";\r\n\r\n" + body;
}

inline std::string LogoutRequest(const std::string& sid, const std::string& host = "localhost") {
    return "POST /zent/login/logout HTTP/1.1\r\nAccept: */*\r\nReferer: https://" + host + "/\r\n" + kUa + "\r\nHost: " +
           host + "\r\nCookie: varnelsvuilanguage=chinese; login_err_num=0; varnelsvportalstyle=style1; "
           "varnelsvportalname=default; kestafasfasfassession_id=" + sid +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n";
}

inline std::string GidRequest(const std::string& host = "localhost") {
    return "GET /zent/login/gid HTTP/1.1\r\nAccept: */*\r\n" + kUa + "\r\nHost: " + host + "\r\n\r\n";
}

// chg_pwd, find_pswd, chg_mail, chg_tel share one shape; cookie is the
// whole cookie line value as the client writes it, e.g.
// " kestafasfasfassession_id=X;" or "kestafasfasfassession_id=X;" (phone).
inline std::string AccountRequest(const std::string& path, const std::string& cookie, const std::string& body,
                                  const std::string& host = "localhost") {
    return "POST " + path + " HTTP/1.1\r\nAccept: */*\r\nReferer: https://" + host + "/\r\n" + kUa + "\r\nHost: " + host +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCookie:" + cookie + "\r\n\r\n" + body;
}

}  // namespace testbed_test
