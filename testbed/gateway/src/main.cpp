// SPDX-License-Identifier: Apache-2.0
// kest-testgw: the test gateway as a program, for demos and end-to-end
// tests. Prints the listening port on standard output when ready and runs
// until SIGTERM or SIGINT.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/gateway/TestGateway.h"
#include "testbed/net/StopSignals.h"

using namespace kest::testbed;

namespace {

const char* kUsage =
    "usage: kest-testgw [options]\n"
    "  --port N                 listening port (0 = any free port, printed on stdout)\n"
    "  --address A              127.0.0.1 (default) or ::1\n"
    "  --cert F --key F         gateway certificate chain and key (PEM)\n"
    "  --client-ca F            CA for client certificates\n"
    "  --tls compatible|tls10|modern\n"
    "  --account U:P[:MAIL[:PHONE]]   an account (repeatable; replaces the default alice)\n"
    "  --accounts-file F        accounts, one U:P[:MAIL[:PHONE]] per line\n"
    "  --must-change-password U --existing-session U --allow-multiple-sessions\n"
    "  --offer LIST             of pswd,cert,twofactor (default all)\n"
    "  --twofactor-hide-off\n"
    "  --gid off|on|auto  --gid-code CODE\n"
    "  --vpn-version TEXT       empty text: no version marker\n"
    "  --auth-param-refusal CODE\n"
    "  --challenge none|radius|sms|dynamic|dynamic-alt  --challenge-answer TEXT\n"
    "  --sec-check code|no  --device-code CODE\n"
    "  --sm-priority TEXT  --alg-sm  --port-forward  --compress  --no-net-access\n"
    "  --cryptcard-on  --sm-protocol  --op-switch\n"
    "  --login-refusal CODE  --refusal-issues-session\n"
    "  --chg-pwd-refusal CODE  --forgot-refusal CODE  --mail-refusal CODE  --phone-refusal CODE\n"
    "  --lower-case-headers\n"
    "  --resumption             offer session ids and tickets (default: every handshake full)\n"
    "  --connection keep-alive|close-after-answer\n"
    "  --fault NAME[:PATH[:TIMES]]  close-mid-body, reset-mid-body, no-content-length,\n"
    "                           zero-content-length, oversize-body, header-without-end,\n"
    "                           silence, close-unanswered, act-then-close,\n"
    "                           silent-accept, no-handshake\n"
    "  --request-log F          append one line per request (method and path, no query)\n";

[[noreturn]] void Fail(const std::string& why) {
    std::cerr << "kest-testgw: " << why << "\n" << kUsage;
    std::exit(2);
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, sep)) out.push_back(item);
    if (!s.empty() && s.back() == sep) out.emplace_back();
    return out;
}

int ToInt(const std::string& s) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0') Fail("not a number: " + s);
    return static_cast<int>(v);
}

Account ParseAccount(const std::string& text) {
    auto parts = Split(text, ':');
    if (parts.size() < 2 || parts[0].empty()) Fail("bad account: expected USER:PASSWORD[:MAIL[:PHONE]]");
    Account a{parts[0], parts[1]};
    if (parts.size() > 2) a.email = parts[2];
    if (parts.size() > 3) a.phone = parts[3];
    return a;
}

Fault ParseFault(const std::string& name) {
    static const std::pair<const char*, Fault> names[] = {
        {"close-mid-body", Fault::CloseMidBody}, {"reset-mid-body", Fault::ResetMidBody},
        {"no-content-length", Fault::NoContentLength}, {"zero-content-length", Fault::ZeroContentLength},
        {"oversize-body", Fault::OversizeBody}, {"header-without-end", Fault::HeaderWithoutEnd},
        {"silence", Fault::Silence}, {"close-unanswered", Fault::CloseUnanswered},
        {"act-then-close", Fault::ActThenClose},
        {"silent-accept", Fault::SilentAccept}, {"no-handshake", Fault::NoHandshake}};
    for (const auto& [n, f] : names)
        if (name == n) return f;
    Fail("unknown fault " + name);
}

}  // namespace

int main(int argc, char** argv) {
    Scenario sc;
    bool accountsGiven = false;
    std::string requestLog;
    auto addAccount = [&](const Account& a) {
        if (!accountsGiven) sc.accounts.clear();
        accountsGiven = true;
        sc.accounts.push_back(a);
    };
    auto findAccount = [&](const std::string& user) -> Account& {
        for (auto& a : sc.accounts)
            if (a.userName == user) return a;
        Fail("no account " + user + " (give --account first)");
    };

    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail(opt + " needs a value");
            return argv[++i];
        };
        if (opt == "--help" || opt == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (opt == "--port") {
            int p = ToInt(value());
            if (p < 0 || p > 65535) Fail("bad port");
            sc.port = static_cast<uint16_t>(p);
        } else if (opt == "--address") {
            sc.bindAddress = value();
        } else if (opt == "--cert") {
            sc.certFile = value();
        } else if (opt == "--key") {
            sc.keyFile = value();
        } else if (opt == "--client-ca") {
            sc.clientCaFile = value();
        } else if (opt == "--tls") {
            std::string m = value();
            if (m == "compatible") sc.tlsMode = TlsMode::Compatible;
            else if (m == "tls10") sc.tlsMode = TlsMode::Tls10Only;
            else if (m == "modern") sc.tlsMode = TlsMode::Modern;
            else Fail("bad --tls " + m);
        } else if (opt == "--resumption") {
            sc.sessionResumption = true;
        } else if (opt == "--connection") {
            std::string m = value();
            if (m == "keep-alive") sc.connectionMode = ConnectionMode::KeepAlive;
            else if (m == "close-after-answer") sc.connectionMode = ConnectionMode::CloseAfterAnswer;
            else Fail("bad --connection " + m);
        } else if (opt == "--account") {
            addAccount(ParseAccount(value()));
        } else if (opt == "--accounts-file") {
            std::ifstream in(value());
            if (!in) Fail("cannot read the accounts file");
            std::string line;
            while (std::getline(in, line))
                if (!line.empty() && line[0] != '#') addAccount(ParseAccount(line));
        } else if (opt == "--must-change-password") {
            findAccount(value()).mustChangePassword = true;
        } else if (opt == "--existing-session") {
            findAccount(value()).hasExistingSession = true;
        } else if (opt == "--allow-multiple-sessions") {
            sc.oneSessionPerAccount = false;
        } else if (opt == "--offer") {
            sc.offerPassword = sc.offerCert = sc.offerTwoFactor = false;
            for (const auto& m : Split(value(), ',')) {
                if (m == "pswd") sc.offerPassword = true;
                else if (m == "cert") sc.offerCert = true;
                else if (m == "twofactor") sc.offerTwoFactor = true;
                else if (!m.empty()) Fail("bad --offer item " + m);
            }
        } else if (opt == "--twofactor-hide-off") {
            sc.twoFactorHideOff = true;
        } else if (opt == "--gid") {
            std::string m = value();
            if (m == "off") sc.gidMode = GidMode::Off;
            else if (m == "on") sc.gidMode = GidMode::On;
            else if (m == "auto") sc.gidMode = GidMode::Auto;
            else Fail("bad --gid " + m);
        } else if (opt == "--gid-code") {
            sc.gidCode = value();
        } else if (opt == "--vpn-version") {
            sc.vpnVersion = value();
        } else if (opt == "--auth-param-refusal") {
            sc.authParamRefusal = ToInt(value());
        } else if (opt == "--challenge") {
            std::string m = value();
            if (m == "none") sc.challenge = ChallengeKind::None;
            else if (m == "radius") sc.challenge = ChallengeKind::Radius;
            else if (m == "sms") sc.challenge = ChallengeKind::Sms;
            else if (m == "dynamic") sc.challenge = ChallengeKind::Dynamic;
            else if (m == "dynamic-alt") sc.challenge = ChallengeKind::DynamicAlt;
            else Fail("bad --challenge " + m);
        } else if (opt == "--challenge-answer") {
            sc.challengeAnswer = value();
        } else if (opt == "--sec-check") {
            std::string m = value();
            if (m != "code" && m != "no") Fail("bad --sec-check " + m);
            sc.secCheckNeedsCode = m == "code";
        } else if (opt == "--device-code") {
            sc.expectedDeviceCode = value();
        } else if (opt == "--sm-priority") {
            sc.opParams.smPriority = value();
        } else if (opt == "--alg-sm") {
            sc.opParams.algStandard = false;
        } else if (opt == "--no-net-access") {
            sc.opParams.netAccess = false;
        } else if (opt == "--cryptcard-on") {
            sc.opParams.cryptcardOff = false;
        } else if (opt == "--sm-protocol") {
            sc.opParams.smProtocol = true;
        } else if (opt == "--op-switch") {
            sc.opParams.opSwitch = true;
        } else if (opt == "--port-forward") {
            sc.opParams.portForward = true;
        } else if (opt == "--compress") {
            sc.opParams.compress = true;
        } else if (opt == "--login-refusal") {
            sc.forcedLoginRefusal = ToInt(value());
        } else if (opt == "--refusal-issues-session") {
            sc.refusalIssuesSession = true;
        } else if (opt == "--chg-pwd-refusal") {
            sc.passwordChangeRefusal = ToInt(value());
        } else if (opt == "--forgot-refusal") {
            sc.forgotPasswordRefusal = ToInt(value());
        } else if (opt == "--mail-refusal") {
            sc.mailChangeRefusal = ToInt(value());
        } else if (opt == "--phone-refusal") {
            sc.phoneChangeRefusal = ToInt(value());
        } else if (opt == "--lower-case-headers") {
            sc.lowerCaseHeaders = true;
        } else if (opt == "--fault") {
            auto parts = Split(value(), ':');
            sc.fault = ParseFault(parts.at(0));
            if (parts.size() > 1) sc.faultPath = parts[1];
            if (parts.size() > 2) sc.faultTimes = ToInt(parts[2]);
        } else if (opt == "--request-log") {
            requestLog = value();
        } else {
            Fail("unknown option " + opt);
        }
    }

    // Before any thread starts, so that only the wait below receives them.
    const sigset_t stopSignals = kest::testbed::BlockStopSignals();

    TestGateway gateway(sc);
    if (!requestLog.empty()) gateway.setRequestLogFile(requestLog);
    if (gateway.start() != 0) {
        std::cerr << "kest-testgw: " << gateway.lastError() << "\n";
        return 1;
    }
    kest::testbed::AnnouncePortAndWait(gateway.port(), stopSignals);
    gateway.stop();
    return 0;
}
