// SPDX-License-Identifier: Apache-2.0
// The second step of the report, on any thread: the log, the tunnel
// service, the live checks, and the text.
#include "diagnostics/DiagnosticsReport.h"

#include <cstring>

#include "platform/Localization.h"

namespace kest::diagnostics {

namespace {

constexpr const char* kHidden = "(hidden)";

void Section(const std::string& title, const std::vector<std::string>& lines, std::string* out) {
    *out += "\n[" + title + "]\n";
    for (const std::string& line : lines) *out += line + "\n";
}

std::vector<std::string> ServiceLines(uint16_t port) {
    const std::string where = "UDP 127.0.0.1:" + std::to_string(port);
    switch (ProbeTunnelService(port)) {
        case ServicePresence::Listening: return {"launcher on " + where + ": listening (nothing refused a datagram)"};
        case ServicePresence::Absent:
            return {"launcher on " + where + ": absent (refused)", "  -> " + kest::platform::L("diag_service_absent")};
        case ServicePresence::Unknown: break;
    }
    return {"launcher on " + where + ": unknown (no socket)"};
}

std::vector<std::string> CheckLines(const ReportPlan& plan) {
    std::vector<std::string> lines;
    if (!plan.target) {
        lines.push_back("no checks: " + kest::platform::L("diag_no_profile"));
        return lines;
    }
    if (plan.target->lines.empty()) {
        lines.push_back("no checks: " + kest::platform::L("diag_no_lines"));
        return lines;
    }
    lines.push_back("connect time-out: " + std::to_string(plan.target->overTimeSeconds) + " s");
    const std::vector<LineReport> reports = CheckProfileLines(*plan.target);
    for (size_t i = 0; i < reports.size(); ++i) {
        const LineReport& r = reports[i];
        lines.push_back("line " + std::to_string(i + 1) + ": " + r.line.host + " port " + r.line.portText);
        for (const Check& check : r.checks) {
            lines.push_back(CheckLine(check));
            if (!check.explanation.empty()) lines.push_back("    -> " + check.explanation);
        }
        for (size_t k = 0; k < r.chain.size(); ++k) {
            const auto& cert = r.chain[k];
            lines.push_back("  certificate " + std::to_string(k) + ": subject " + cert.subject);
            lines.push_back("    issuer " + cert.issuer);
            lines.push_back("    SHA-256 " + cert.sha256);
        }
        if (!r.untrustedCaSubject.empty()) {
            lines.push_back("  untrusted CA: " + r.untrustedCaSubject);
            lines.push_back("    SHA-256 " + (r.untrustedCaSha256.empty() ? std::string("unknown (the gateway did not send this CA)")
                                                                             : r.untrustedCaSha256));
        }
    }
    return lines;
}

// Whatever slipped through (a log line someone wrote carelessly) loses
// every secret the plan knows.
void Scrub(const std::vector<std::string>& secrets, std::string* text) {
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        for (size_t at = text->find(secret); at != std::string::npos; at = text->find(secret, at + std::strlen(kHidden)))
            text->replace(at, secret.size(), kHidden);
    }
}

}  // namespace

std::string CompleteReport(const ReportPlan& plan, const CompleteOptions& options) {
    std::string text = "KestVPN diagnostics report\n";
    for (const std::string& line : plan.header) text += line + "\n";
    Section("settings", plan.settings, &text);
    Section("profile", plan.profile, &text);
    Section("exchange record", plan.record, &text);
    Section("tunnel service", ServiceLines(options.servicePort), &text);
    Section("live checks", CheckLines(plan), &text);

    const LogTail log = options.readLog ? options.readLog(options.logLines) : ReadSystemLog(options.logLines);
    std::vector<std::string> logLines;
    if (log.source.empty()) {
        logLines.push_back("no log readable (journal, syslog): " + kest::platform::L("diag_no_log"));
    } else {
        logLines.push_back("source: " + log.source + ", " + std::to_string(log.lines.size()) + " lines");
        logLines.insert(logLines.end(), log.lines.begin(), log.lines.end());
    }
    Section("log", logLines, &text);
    Scrub(plan.secrets, &text);
    return text;
}

}  // namespace kest::diagnostics
