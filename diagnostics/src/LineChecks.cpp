// SPDX-License-Identifier: Apache-2.0
#include "diagnostics/LineChecks.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "common/LeadingInteger.h"
#include "common/UniqueFd.h"
#include "common/WipeSecret.h"
#include "gateway/GatewaySession.h"
#include "gateway/ProxyRecord.h"
#include "gateway/ResultCodes.h"
#include "gateway/Transport.h"
#include "login/ConnectFailureMessage.h"
#include "platform/Localization.h"

namespace kest::diagnostics {

namespace {

using kest::gateway::ConnectFailure;
using Clock = std::chrono::steady_clock;

long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

bool IsIpv6Literal(const std::string& host) {
    in6_addr address;
    return inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

std::string Dotted(const in_addr& addr) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

Check Ok(const char* name, std::string detail) {
    Check c;
    c.name = name;
    c.verdict = Verdict::Ok;
    c.detail = std::move(detail);
    return c;
}

// A failure explained by the text the connect failure shows for its cause.
Check Failed(const char* name, ConnectFailure cause, std::string detail) {
    Check c;
    c.name = name;
    c.verdict = Verdict::Failed;
    c.cause = cause;
    c.detail = std::move(detail);
    c.explanation = kest::platform::L(kest::login::ConnectFailureMessageKey(cause));
    return c;
}

Check Skipped(const char* name, std::string explanation) {
    Check c;
    c.name = name;
    c.verdict = Verdict::Skipped;
    c.explanation = std::move(explanation);
    return c;
}

// A blocking TCP connect bounded by the connect time-out, as every gateway
// connection makes it. The failure's cause is noted as the transport notes it.
bool ConnectTcp(const sockaddr* addr, socklen_t len, long* ms, std::string* why) {
    kest::common::UniqueFd fd(socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        *why = strerror(errno);
        return false;
    }
    const Clock::time_point start = Clock::now();
    if (ConnectWithTimeout(fd.get(), addr, len) != 0) {
        const int err = errno;
        kest::gateway::NoteConnectErrno(err);
        *why = strerror(err);
        return false;
    }
    *ms = MillisecondsSince(start);
    return true;
}

std::string Endpoint(const std::string& host, uint16_t port) {
    return (IsIpv6Literal(host) ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Check ResolveCheck(const std::string& host, bool viaProxy, bool ipv6, in_addr* addr) {
    if (viaProxy) return Skipped(kCheckResolve, kest::platform::L("diag_skipped_proxy_resolves"));
    if (ipv6) return Ok(kCheckResolve, host + " (IPv6 address, dialled directly)");
    if (kest::gateway::ResolveGatewayHost(host.c_str(), addr) != 0)
        return Failed(kCheckResolve, ConnectFailure::Unresolvable, host + " does not resolve to an IPv4 address");
    return Ok(kCheckResolve, host + " -> " + Dotted(*addr));
}

Check DirectTcpCheck(const std::string& host, uint16_t port, bool ipv6, const in_addr& addr) {
    if (port == 0) return Failed(kCheckTcp, ConnectFailure::None, "port 0 is no usable port");
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (ipv6) {
        auto* sa6 = reinterpret_cast<sockaddr_in6*>(&storage);
        sa6->sin6_family = AF_INET6;
        sa6->sin6_port = htons(port);
        inet_pton(AF_INET6, host.c_str(), &sa6->sin6_addr);
        len = sizeof(sockaddr_in6);
    } else {
        auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(port);
        sa->sin_addr = addr;
        len = sizeof(sockaddr_in);
    }
    kest::gateway::NoteConnectFailure(ConnectFailure::None);
    long ms = 0;
    std::string why;
    const std::string where = ipv6 ? Endpoint(host, port) : Dotted(addr) + ":" + std::to_string(port);
    if (!ConnectTcp(reinterpret_cast<sockaddr*>(&storage), len, &ms, &why))
        return Failed(kCheckTcp, kest::gateway::LastConnectFailure(), where + ": " + why);
    return Ok(kCheckTcp, where + " connected in " + std::to_string(ms) + " ms");
}

// Through a proxy the TCP connection goes to the proxy; whatever fails on
// that way, a connect names the proxy as the cause.
Check ProxyTcpCheck(const ProxyTarget& proxy) {
    const std::string where = proxy.host + ":" + std::to_string(proxy.port);
    in_addr addr{};
    if (kest::gateway::ResolveGatewayHost(proxy.host.c_str(), &addr) != 0)
        return Failed(kCheckTcp, ConnectFailure::ProxyFailed, "proxy " + proxy.host + " does not resolve");
    const uint16_t port = kest::common::PortValue(std::to_string(proxy.port));
    if (port == 0) return Failed(kCheckTcp, ConnectFailure::ProxyFailed, "proxy port " + std::to_string(proxy.port) + " is no usable port");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = addr;
    long ms = 0;
    std::string why;
    if (!ConnectTcp(reinterpret_cast<sockaddr*>(&sa), sizeof sa, &ms, &why))
        return Failed(kCheckTcp, ConnectFailure::ProxyFailed, "proxy " + where + ": " + why);
    return Ok(kCheckTcp, "proxy " + where + " (" + Dotted(addr) + ") connected in " + std::to_string(ms) + " ms");
}

Check ProxyDialogueCheck(const std::string& host, uint16_t port, const _PROXY_INFO& proxy) {
    const char* kind = proxy.nProxyType == kProxyTypeHttps ? "HTTPS CONNECT" : "SOCKS5";
    const bool anonymous = (proxy.nProxyType == kProxyTypeHttps ? proxy.HttpsUserName : proxy.SocksUserName)[0] == '\0';
    const std::string how = std::string(kind) + (anonymous ? ", without credentials" : ", with credentials");
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return Failed(kCheckProxy, ConnectFailure::ProxyFailed, how + ": " + strerror(errno));
    kest::gateway::NoteConnectFailure(ConnectFailure::None);
    const Clock::time_point start = Clock::now();
    const int32_t result = ConnectWithProxyOption(sock, host.c_str(), port, &proxy);
    const long ms = MillisecondsSince(start);
    // A failed connect to the proxy has closed the socket already.
    if (result != kKestConnectFailed) close(sock);
    if (result != kKestOk) return Failed(kCheckProxy, ConnectFailure::ProxyFailed, how + ": tunnel to " + Endpoint(host, port) + " refused");
    return Ok(kCheckProxy, how + ": tunnel to " + Endpoint(host, port) + " opened in " + std::to_string(ms) + " ms");
}

std::string TlsFacts(const kest::gateway::HandshakeFacts& facts) {
    std::string text = facts.version.empty() ? "no version negotiated" : facts.version;
    if (!facts.suite.empty()) text += ", suite " + facts.suite;
    return text;
}

bool IsTrustCause(ConnectFailure cause) {
    return cause == ConnectFailure::Untrusted || cause == ConnectFailure::NameMismatch ||
           cause == ConnectFailure::WeakCrypto;
}

void TlsChecks(const LineTarget& line, uint16_t port, const ProfileTarget& target, const _PROXY_INFO* proxy,
               LineReport* report) {
    const bool presentCert = !target.certPath.empty() && !target.certPassword.empty();
    auto session = std::make_unique<GatewaySession>();
    std::memset(session.get(), 0, sizeof(GatewaySession));
    kest::gateway::HandshakeProbe probe;
    const Clock::time_point start = Clock::now();
    const int32_t result = CreateSSLConnectEx(line.host.c_str(), port, presentCert ? 1 : 0, target.certPath.c_str(),
                                              target.certPassword.c_str(), session.get(), proxy);
    const long ms = MillisecondsSince(start);
    const ConnectFailure cause = kest::gateway::LastConnectFailure();
    ReleaseKestSSL(session.get());
    const kest::gateway::HandshakeFacts& facts = probe.facts();

    Check tls;
    if (result == 0) {
        tls = Ok(kCheckTls, TlsFacts(facts) + ", " + std::to_string(ms) + " ms");
    } else if (result == kKestWrongCertPassword) {
        tls = Failed(kCheckTls, ConnectFailure::None, "the client certificate does not open with its saved password");
        tls.explanation = kest::platform::L("vpn_error_50000");
    } else {
        tls = Failed(kCheckTls, cause, facts.tried ? TlsFacts(facts) : "no handshake");
    }
    if (!target.certPath.empty() && !presentCert) {
        tls.detail += "; client certificate not presented";
        if (tls.explanation.empty()) tls.explanation = kest::platform::L("diag_note_cert_not_presented");
    } else if (presentCert && result != kKestWrongCertPassword) {
        tls.detail += "; client certificate presented";
    }
    report->checks.push_back(tls);

    report->chain = facts.chain;
    if (facts.chain.empty()) {
        report->checks.push_back(Skipped(kCheckTrust, kest::platform::L("diag_skipped_no_certificate")));
        return;
    }
    const bool trustFailed = result != 0 && result != kKestWrongCertPassword && IsTrustCause(cause);
    if (!trustFailed) {
        report->checks.push_back(Ok(kCheckTrust, facts.verifyResult == 0 ? "trusted, name matches" : facts.verifyText));
        return;
    }
    report->checks.push_back(Failed(kCheckTrust, cause, facts.verifyText));
    if (cause == ConnectFailure::Untrusted) {
        const kest::gateway::PeerCertificate& top = facts.chain.back();
        // A self-issued top is the CA itself; otherwise the gateway did not
        // send its CA and only the name it was issued by is known.
        report->untrustedCaSubject = top.selfIssued ? top.subject : top.issuer;
        report->untrustedCaSha256 = top.selfIssued ? top.sha256 : std::string();
    }
}

LineReport CheckOneLine(const LineTarget& line, const ProfileTarget& target, const _PROXY_INFO* proxy) {
    LineReport report;
    report.line = line;
    const uint16_t port = kest::common::PortValue(line.portText);
    const bool ipv6 = IsIpv6Literal(line.host);
    const bool hasProxy = proxy != nullptr && proxy->nProxyType != kProxyTypeNone;
    // An IPv6 literal is dialled directly whatever proxy is set, as the logins do.
    const bool viaProxy = hasProxy && !ipv6;

    in_addr addr{};
    report.checks.push_back(ResolveCheck(line.host, viaProxy, ipv6, &addr));
    bool failed = report.checks.back().verdict == Verdict::Failed;

    if (failed) {
        report.checks.push_back(Skipped(kCheckTcp, kest::platform::L("diag_skipped_earlier_failed")));
    } else {
        report.checks.push_back(viaProxy ? ProxyTcpCheck(target.proxy) : DirectTcpCheck(line.host, port, ipv6, addr));
        failed = report.checks.back().verdict == Verdict::Failed;
    }

    if (!hasProxy) {
        report.checks.push_back(Skipped(kCheckProxy, kest::platform::L("diag_skipped_no_proxy")));
    } else if (!viaProxy) {
        report.checks.push_back(Skipped(kCheckProxy, kest::platform::L("diag_skipped_ipv6_direct")));
    } else if (failed) {
        report.checks.push_back(Skipped(kCheckProxy, kest::platform::L("diag_skipped_earlier_failed")));
    } else {
        report.checks.push_back(ProxyDialogueCheck(line.host, port, *proxy));
        failed = report.checks.back().verdict == Verdict::Failed;
    }

    if (failed) {
        report.checks.push_back(Skipped(kCheckTls, kest::platform::L("diag_skipped_earlier_failed")));
        report.checks.push_back(Skipped(kCheckTrust, kest::platform::L("diag_skipped_earlier_failed")));
    } else {
        TlsChecks(line, port, target, viaProxy ? proxy : nullptr, &report);
    }
    return report;
}

}  // namespace

ProfileTarget::~ProfileTarget() {
    kest::common::WipeSecret(certPassword);
    kest::common::WipeSecret(proxy.password);
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ok: return "ok";
        case Verdict::Failed: return "failed";
        case Verdict::Skipped: break;
    }
    return "skipped";
}

std::vector<LineReport> CheckProfileLines(const ProfileTarget& target) {
    // 0 or less would wait as long as the system tries, as the line check knows.
    SetConnectOverTime(target.overTimeSeconds > 0 ? target.overTimeSeconds : 5);
    _PROXY_INFO proxy{};
    bool proxyUsable = true;
    if (target.proxy.type != kProxyTypeNone) {
        proxyUsable = kest::gateway::FillProxyInfo(&proxy, target.proxy.type, target.proxy.host, target.proxy.port,
                                                   target.proxy.userName, target.proxy.password) == 0;
    }
    std::vector<LineReport> reports;
    for (const LineTarget& line : target.lines) {
        if (!proxyUsable) {
            // The settings hold a proxy the library refuses: no connect gets anywhere.
            LineReport report;
            report.line = line;
            report.checks.push_back(Failed(kCheckProxy, ConnectFailure::ProxyFailed, "the proxy settings are not usable"));
            reports.push_back(std::move(report));
            continue;
        }
        reports.push_back(CheckOneLine(line, target, target.proxy.type != kProxyTypeNone ? &proxy : nullptr));
    }
    explicit_bzero(&proxy, sizeof proxy);
    return reports;
}

std::string CheckLine(const Check& check) {
    std::string text = "  " + check.name + ": " + VerdictName(check.verdict);
    if (!check.detail.empty()) text += " (" + check.detail + ")";
    return text;
}

}  // namespace kest::diagnostics
