// SPDX-License-Identifier: Apache-2.0
// The diagnostics report for support: one text file that says what this
// client is, how it is set up and why it cannot reach its gateway, without a
// single secret in it. Shared by the command-line client and the about
// window; no widgets here.
//
// Two steps, because secrets may only be read on the main thread and the live
// checks take seconds:
//   ReportPlan plan = PrepareReport(sources);   // main thread: settings, keyring, exchange record
//   std::string text = CompleteReport(plan);    // any thread: log, tunnel service, live checks
//   WriteReportFile(path, text, &error);
// Field names are fixed English for support; what a verdict means is told in
// the user's language, with the same text the connect failure shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/LineChecks.h"

namespace kest::platform {
class Defaults;
}
namespace kest::config {
class SettingsStore;
}

namespace kest::diagnostics {

// What the checks read from the settings and the front end.
struct ReportSources {
    const kest::platform::Defaults* defaults = nullptr;  // the settings file as a whole
    kest::config::SettingsStore* store = nullptr;        // the same with the keyring's secrets
    std::string profileName;     // empty: the last one used, else the first one
    // The proxy's credentials when the settings say they are asked at each
    // login and the front end asked; never written to the report.
    std::string proxyUserName;
    std::string proxyPassword;
    // How long the record's lock is waited for.
    std::chrono::milliseconds recordLockWait{500};
};

// Everything the second step needs. Holds secrets (the certificate and
// proxy passwords for the checks, the known secrets for the last scrub);
// they are wiped when the plan goes.
struct ReportPlan {
    std::vector<std::string> header;       // "name: value" lines
    std::vector<std::string> settings;
    std::vector<std::string> profile;
    std::vector<std::string> record;
    std::string profileName;               // the chosen one, empty when there is none
    std::optional<ProfileTarget> target;   // the live checks' target, when a profile was found
    std::vector<std::string> secrets;      // never written; any trace of them is cut from the report
    ReportPlan() = default;
    ReportPlan(const ReportPlan&) = default;
    ReportPlan& operator=(const ReportPlan&) = default;
    ~ReportPlan();
};

// The last lines of our programs' log, and where they came from.
struct LogTail {
    std::string source;              // e.g. "journalctl"; empty when none could be read
    std::vector<std::string> lines;  // oldest first
};

struct CompleteOptions {
    // Reads the log; the system's journal or syslog unless set.
    std::function<LogTail(size_t maxLines)> readLog;
    size_t logLines = 500;
    uint16_t servicePort = 4444;  // the tunnel service's launcher on 127.0.0.1
};

ReportPlan PrepareReport(const ReportSources& sources);
std::string CompleteReport(const ReportPlan& plan, const CompleteOptions& options = {});

// The system's log of our programs (journal, then syslog files), the newest
// maxLines lines. An empty source when none is readable.
LogTail ReadSystemLog(size_t maxLines);

// Whether something listens on UDP 127.0.0.1:port: a datagram to a port
// nobody holds comes back refused (ICMP), so no refusal within the wait
// means a listener.
enum class ServicePresence { Listening, Absent, Unknown };
ServicePresence ProbeTunnelService(uint16_t port, std::chrono::milliseconds wait = std::chrono::milliseconds(500));

// "kestvpn-diagnostics-YYYYMMDD-HHMMSS.txt" for the local time now.
std::string ReportFileName();

// Writes text to path readable by its owner only: a new temporary file
// beside it (O_EXCL, O_NOFOLLOW, mode 0600), written whole, synced and
// renamed over path. An existing link at path is replaced, never followed.
// False with *error (English, for the message) when anything fails; no
// temporary file is left behind.
bool WriteReportFile(const std::string& path, const std::string& text, std::string* error);

}  // namespace kest::diagnostics
