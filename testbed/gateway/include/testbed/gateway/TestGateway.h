// SPDX-License-Identifier: Apache-2.0
// The test gateway: an in-process TLS server on loopback that speaks the
// gateway's HTTP protocol with scriptable behaviour, records every request
// byte for byte and counts connections and handshakes.
//
//   kest::testbed::Scenario sc;                      // defaults: one password account
//   sc.accounts.push_back({"bob", "bob-pass"});
//   kest::testbed::TestGateway gw(sc);
//   ASSERT_EQ(gw.start(), 0);                  // port 0 = ephemeral
//   ... client talks to 127.0.0.1:gw.port() ...
//   auto reqs = gw.requestsTo("/zent/login/user_pswd");
//
// All accessors are thread-safe. The server logs nothing that carries a
// password or a session id.
//
// How it answers (every answer has a non-zero Content-Length unless a fault
// says otherwise; refusals carry "X-sv-ret: <negative code>"):
// - auth_param: no "X-sv-ret" header; body {pswd:"on",cert:"on",...,gid:"off",
//   vpn_version:"ngzent",} from the scenario. Each query counts towards the
//   graphic-code demand of GidMode::Auto.
// - user_pswd: graphic code (when required or sent) -> credentials ->
//   forced password change (-40022) -> challenge (if configured) ->
//   existing session (-40077 with "sv_un=<user>" cookie, unless the "_r"
//   form) -> "X-sv-ret: 0", session cookie kestafasfasfassession_id and
//   body {pwd_remind:<n>,account_end:<text>,}. Challenge answers must come in
//   the form of the challenge posed: RADIUS (radius_U names the user), SMS
//   (the four varnelsv cookies) or dynamic code (all seven cookies).
// - cert / twofactor: the client certificate (verified against the test CA)
//   names the account by its CN; success also sets "fingerprint=<SHA-1 hex>".
//   A certificate login has no RADIUS answer form, so a RADIUS challenge
//   posed to it cannot be answered. Two-factor answers come as "Challenge=".
// - user_op_param, client_sec_check, chg_pwd (without U), chg_mail, chg_tel
//   and logout need a live session cookie (-40050 otherwise). The security
//   check answers s_code:"yes" (or s_code:"no") to the first request and
//   checks the form-decoded s_code of the second. A refused check does not
//   end the session: the client has to log it out.
// - gid: a PNG showing gidCode, cookie "cgid=<value>"; each cookie is good
//   for one guess, at login or at find_pswd.
// - With oneSessionPerAccount (default) a second login of the same account
//   without logout answers -40077, as a real gateway does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testbed/gateway/TestCerts.h"

namespace kest::testbed {

// Result codes this gateway puts into "X-sv-ret". The names are ours; the
// client only cares about 0, -40022..-40024, -40039, -40077, -40180, -40181
// and that every refusal is negative.
namespace code {
constexpr int kOk = 0;
constexpr int kWrongCredentials = -40002;       // unknown user or wrong password
constexpr int kMustChangePassword = -40022;     // login refused until the password is changed
constexpr int kWrongGraphicCode = -40031;       // graphic code missing, unknown cookie or wrong code
constexpr int kChallenge = -40039;              // RADIUS or SMS challenge posed
constexpr int kWrongChallengeAnswer = -40041;   // answer wrong or no challenge pending
constexpr int kCertificateRefused = -40045;     // no client certificate, or its CN is no account
constexpr int kSessionInvalid = -40050;         // session cookie missing or unknown
constexpr int kDeviceCodeRefused = -40060;      // security check: device code missing or wrong
constexpr int kExistingSession = -40077;        // account already has a session
constexpr int kPasswordPolicy = -40081;         // new password empty or equal to the old one
constexpr int kBadMail = -40010;                // e-mail address without '@'
constexpr int kBadPhone = -40011;               // phone number not all digits
constexpr int kDynamicCode = -40180;            // enterprise-messenger dynamic code wanted
constexpr int kDynamicCodeAlt = -40181;
constexpr int kNotFound = -40404;               // unknown path
constexpr int kWrongMethod = -40405;            // known path, wrong method
constexpr int kBadRequest = -40400;             // unparsable request
// Every code above that refuses something, for tests that walk them all.
constexpr int kAllRefusals[] = {kWrongCredentials, kMustChangePassword, kWrongGraphicCode, kChallenge,
                                kWrongChallengeAnswer, kCertificateRefused, kSessionInvalid, kDeviceCodeRefused,
                                kExistingSession, kPasswordPolicy, kBadMail, kBadPhone, kDynamicCode,
                                kDynamicCodeAlt, kNotFound, kWrongMethod, kBadRequest};
}  // namespace code

struct Account {
    std::string userName;
    std::string password;
    std::string email = {};     // receiver named by a forgotten-password answer ("" allowed)
    std::string phone = {};     // used when the e-mail text is shorter than 2 characters
    bool mustChangePassword = false;   // password and two-factor logins answer -40022
    bool hasExistingSession = false;   // someone is already logged in: logins answer -40077
};

enum class GidMode { Off, On, Auto };

enum class ChallengeKind {
    None,
    Radius,          // -40039 with "Challenge_state=" cookie
    Sms,             // -40039 with varnelsvaaa..varnelsvddd cookies
    Dynamic,         // -40180 with varnelsvaaa..ddd, eee, fff, kkk cookies
    DynamicAlt,      // the same with -40181
};

// How the TLS side is configured.
enum class TlsMode {
    Compatible,   // TLS 1.0 to 1.3, every suite, security level 0 (what the client needs)
    Tls10Only,    // TLS 1.0 and AES128-SHA only, security level 0
    Modern,       // TLS 1.2 and later at the library's default security level:
                  // a TLS-1.0-only client cannot complete a handshake
};

// What the gateway does with a connection after an answer.
enum class ConnectionMode {
    KeepAlive,          // "Connection: keep-alive"; waits for the next request until the client closes
    CloseAfterAnswer,   // "Connection: close"; TLS close notify and close after every answer
};

// Faults on demand. Request faults replace the answer to a matching request
// (see Scenario::faultPath / faultTimes); connection faults act before TLS.
enum class Fault {
    None,
    CloseMidBody,        // headers announce 100 bytes, 10 are sent, then TLS close notify and close
    ResetMidBody,        // the same but the TCP connection is cut without close notify
    NoContentLength,     // full answer without a Content-Length header, then close
    ZeroContentLength,   // "Content-Length: 0" and no body
    OversizeBody,        // "X-sv-ret: 0" and a body of 150000 bytes (larger than any client buffer)
    HeaderWithoutEnd,    // 120000 header bytes without a line end, then close
    Silence,             // read the request, never answer, keep the connection open
    CloseUnanswered,     // read the request, then TLS close notify and close without answering
                         // (a kept connection closed just as the request came)
    ActThenClose,        // act on the request as usual (log in, change the password, ...),
                         // then close notify and close without sending the answer
    // connection faults (faultPath is ignored):
    SilentAccept,        // accept the TCP connection, never speak TLS, never close
    NoHandshake,         // accept, read the ClientHello, close without completing TLS
};

// Operation parameters answered by "/zent/portal/user_op_param".
struct OperationParams {
    bool portForward = false;    // pf:"on"
    bool netAccess = true;       // netacc:"on"
    bool cryptcardOff = true;    // cryptcard:"off"
    bool compress = false;       // compress:"yes"
    bool smProtocol = false;     // protocal:"sm"
    bool opSwitch = false;       // op_switch:"on"
    std::string smPriority;      // "" = no sm_priority marker, else sm_priority:"<value>"
    bool algStandard = true;     // alg:"standard" (only written with an sm_priority marker)
};

struct Scenario {
    // --- TLS ---
    TlsMode tlsMode = TlsMode::Compatible;
    // Narrow the mode further (empty or 0 = the mode's own): suites up to
    // TLS 1.2, handshake signature algorithms, highest version (TLS1_2_VERSION, ...).
    std::string cipherList;
    std::string signatureAlgorithms;
    int maxVersion = 0;
    std::string certFile = certs::ServerCert();     // PEM chain of the server
    std::string keyFile = certs::ServerKey();
    std::string clientCaFile = certs::CaCert();     // client certificates must chain to it
    std::string bindAddress = "127.0.0.1";          // or "::1"
    uint16_t port = 0;                               // 0 = ephemeral

    // --- accounts ---
    // The client certificate's CN names the account for certificate logins.
    std::vector<Account> accounts{{"alice", "alice-pass", "alice@example.com", "13800000001"}};
    bool oneSessionPerAccount = true;   // a second login without take-over answers -40077

    // --- login parameters ("/zent/login/auth_param") ---
    bool offerPassword = true;          // pswd:"on"
    bool offerCert = true;              // cert:"on"
    bool offerTwoFactor = true;         // twofactor:"on"
    bool twoFactorHideOff = false;      // twofactor_hide:"off"
    GidMode gidMode = GidMode::Off;     // gid:"off" / gid:"on" / gid:"auto"
    std::string vpnVersion = "ngzent";  // vpn_version:"<text>"; "" = marker absent
    int authParamRefusal = 0;           // non-zero: answer carries "X-sv-ret: <code>"
    std::string authParamBodyOverride;  // non-empty: answered as the body verbatim

    // --- graphic code ("/zent/login/gid") ---
    std::string gidCode = "4725";       // the code the image shows (digits render in the PNG)
    std::vector<uint8_t> gidImageOverride;   // non-empty: served instead of the generated PNG
    // In Auto mode a code is required once this many parameter queries were
    // answered since the last successful password login (the client demands
    // one from the fourth query on).
    int gidAutoThreshold = 4;

    // --- challenges ---
    ChallengeKind challenge = ChallengeKind::None;   // posed after the credentials are checked
    std::string challengeAnswer = "123456";
    std::string omitSmsCookie;          // e.g. "varnelsvccc": left out of an SMS challenge
    int dynamicEee = 17;                // varnelsveee
    int dynamicFff = 42;                // varnelsvfff
    // Non-zero: the right answer to a challenge is refused with this code
    // instead of logging in. -40039 poses an SMS (or the same RADIUS/SMS)
    // challenge again, -40180/-40181 a dynamic-code one, -40077 names the
    // account in "sv_un" as for an existing session; others are plain refusals.
    int challengeAnswerRefusal = 0;

    // --- after login ---
    OperationParams opParams;
    bool secCheckNeedsCode = true;      // false: first security-check answer carries s_code:"no"
    // Expected device code after form decoding (e.g. "1B2M2Y8AsgTpgAmY7PhCfg==").
    // Empty: any Base64 text of 16 bytes is accepted.
    std::string expectedDeviceCode;
    int pwdRemind = 30;                 // pwd_remind:<n>,
    std::string accountEnd = "20281231";   // account_end:<text>,

    // --- refusals on demand (0 = behave normally) ---
    int forcedLoginRefusal = 0;         // every login request answers this code
    bool refusalIssuesSession = false;  // refusals of logins carry a fresh session cookie
    int passwordChangeRefusal = 0;      // "/zent/chg_pwd"
    int forgotPasswordRefusal = 0;      // "/zent/find_pswd"
    int mailChangeRefusal = 0;          // "/zent/chg_mail"
    int phoneChangeRefusal = 0;         // "/zent/chg_tel"
    bool passwordChangeOmitsResult = false;  // "/zent/chg_pwd" answers without "X-sv-ret"

    // --- response form ---
    bool lowerCaseHeaders = false;      // "content-length: ", "x-sv-ret: " in lower case

    // --- connections ---
    // Session ids (TLS 1.2 and earlier) and tickets (TLS 1.3) let a client
    // resume; off, every handshake is a full one. Read at start().
    bool sessionResumption = false;
    ConnectionMode connectionMode = ConnectionMode::KeepAlive;

    // --- faults ---
    Fault fault = Fault::None;
    std::string faultPath;              // request faults: only for this path ("" = any)
    int faultTimes = -1;                // how many requests/connections it hits; -1 = all
};

// One request as it arrived.
struct RecordedRequest {
    uint64_t connection = 0;     // 1-based connection number
    size_t indexInConnection = 0;   // 0-based position on that connection
    std::string raw;             // every byte: header block, body, and any CR/LF sent after it
    std::string method;
    std::string target;          // as sent, query included
    std::string path;            // target without the query
    std::vector<std::pair<std::string, std::string>> headers;   // in order, names as sent
    std::string body;            // exactly Content-Length bytes
    bool complete = false;       // false: the peer closed before the request was whole
    std::string clientCertCN;    // CN of a verified client certificate, else ""

    // First header of that name (any letter case); "" when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    // Cookie value by name from the Cookie header(s); false when absent.
    bool cookie(const std::string& name, std::string* value) const;
    // Form field from the body (or from the query for GET), form-decoded.
    bool formField(const std::string& name, std::string* value) const;
};

// One TCP connection as the gateway saw it.
struct ConnectionInfo {
    uint64_t id = 0;             // 1-based
    bool handshakeDone = false;
    std::string tlsVersion;      // "TLSv1", "TLSv1.2", ... after the handshake
    std::string cipher;          // OpenSSL name, e.g. "AES128-SHA"
    std::string clientCertCN;    // "" when none was presented
    bool resumed = false;        // the handshake resumed an earlier session
    size_t requestCount = 0;
    bool closed = false;         // the gateway has finished with it
};

// A session issued by a successful login.
struct SessionInfo {
    std::string userName;
    std::string loginPath;       // path of the login that issued it
    bool live = true;            // false after logout, take-over or a refused security check
    bool secCheckPassed = false;
    bool loggedOut = false;
};

class TestGateway {
public:
    explicit TestGateway(Scenario scenario = Scenario());
    ~TestGateway();   // stops
    TestGateway(const TestGateway&) = delete;
    TestGateway& operator=(const TestGateway&) = delete;

    // Loads certificates, binds, starts accepting. 0 on success, -1 with
    // lastError() on failure.
    int start();
    // Closes the listener and every connection and joins all threads. Safe twice.
    void stop();
    uint16_t port() const;
    std::string lastError() const;

    // Scenario changes between requests (takes effect for the next request;
    // TLS mode, certificate files, bind address and port only at start()).
    // The accounts in the scenario are the live table: scenario() shows a
    // changed password, and setScenario() replaces the accounts.
    Scenario scenario() const;
    void setScenario(const Scenario& scenario);
    void update(const std::function<void(Scenario&)>& edit);

    // --- what was received ---
    std::vector<RecordedRequest> requests() const;                 // all, in arrival order
    std::vector<RecordedRequest> requestsTo(const std::string& path) const;
    std::vector<RecordedRequest> requestsOn(uint64_t connection) const;
    std::vector<ConnectionInfo> connections() const;
    size_t connectionCount() const;      // TCP connections accepted
    size_t handshakeCount() const;       // TLS handshakes completed (full and resumed)
    size_t fullHandshakeCount() const;
    size_t resumedHandshakeCount() const;
    size_t logoutCount() const;          // "/zent/login/logout" requests received
    void clearRecords();                 // forget requests, connections and counters (not sessions)

    // --- gateway state ---
    std::vector<SessionInfo> sessions() const;
    size_t liveSessionCount() const;
    // Session id cookies are never printed; tests compare through these.
    bool isLiveSession(const std::string& sessionId) const;
    std::string sessionUser(const std::string& sessionId) const;   // "" when unknown
    std::string lastDeviceCode() const;   // form-decoded s_code of the last security check
    std::string lastGidCookie() const;    // cgid value of the last "/zent/login/gid" answer
    std::vector<uint8_t> lastGidImage() const;   // bytes of that answer's body
    // The account as it is now (password after a change, e-mail, phone).
    bool account(const std::string& userName, Account* out) const;

    // Waits until the predicate holds (polled every few milliseconds; it may
    // call the accessors) or the time is up; answers its last value. For
    // events the client does not wait for, such as the server side of a
    // failed handshake.
    bool waitUntil(const std::function<bool(const TestGateway&)>& predicate,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Waits until every accepted connection is closed on the gateway's side,
    // so bytes a client sent after the last answer (the CR LF pairs after a
    // body) are in the records. true when idle in time.
    bool waitForIdle(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Appends one line per request path (query stripped, no secrets).
    void setRequestLogFile(const std::string& path);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A valid PNG of the given text (digits drawn in a small bitmap font,
// other characters as blocks). Used by the graphic-code answer.
std::vector<uint8_t> MakeCodePng(const std::string& text);

}  // namespace kest::testbed
