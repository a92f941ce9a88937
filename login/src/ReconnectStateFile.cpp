// SPDX-License-Identifier: Apache-2.0
#include "login/ReconnectStateFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "platform/Log.h"

namespace kest::login {

namespace {

using std::chrono::system_clock;

const char* PhaseWord(ReconnectPhase phase) {
    return phase == ReconnectPhase::Attempting ? "attempting" : "waiting";
}
const char* DropWord(DropCause cause) {
    switch (cause) {
        case DropCause::TunnelDropped: return "tunnel";
        case DropCause::ServiceGone: return "service";
        case DropCause::Sleep: return "sleep";
        case DropCause::None: break;
    }
    return "none";
}
DropCause DropFromWord(const std::string& word) {
    if (word == "tunnel") return DropCause::TunnelDropped;
    if (word == "service") return DropCause::ServiceGone;
    if (word == "sleep") return DropCause::Sleep;
    return DropCause::None;
}
bool Number(const std::string& text, long long* value) {
    if (text.empty() || text.size() > 19) return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

}  // namespace

std::string ReconnectStateFilePath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return {};
    return std::string(runtime) + "/KestVPN/reconnect-state";
}

void PublishReconnectState(const ReconnectStatus& status, ReconnectTime now) {
    const std::string path = ReconnectStateFilePath();
    if (path.empty()) return;
    const bool reconnecting = status.phase == ReconnectPhase::Waiting || status.phase == ReconnectPhase::Attempting;
    if (!reconnecting) {
        unlink(path.c_str());
        return;
    }
    const std::string folder = path.substr(0, path.rfind('/'));
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
    std::ostringstream text;
    text << "pid=" << getpid() << "\nphase=" << PhaseWord(status.phase) << "\nattempt=" << status.attempt
         << "\ndrop=" << DropWord(status.lastDrop) << "\nonline=" << (status.networkOnline ? 1 : 0) << "\n";
    if (status.nextAttempt) {
        const auto wall = system_clock::now() + std::chrono::duration_cast<system_clock::duration>(*status.nextAttempt - now);
        text << "next=" << std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count() << "\n";
    }
    const std::string bytes = text.str();
    const std::string temporary = path + ".new";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        kest::platform::Log("reconnect state not written: %s", strerror(errno));
        return;
    }
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}

std::optional<ReconnectStatus> ReadPublishedReconnectState(ReconnectTime now) {
    const std::string path = ReconnectStateFilePath();
    if (path.empty()) return std::nullopt;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    char buffer[512];
    const ssize_t size = read(fd, buffer, sizeof buffer);
    close(fd);
    if (size <= 0 || size == static_cast<ssize_t>(sizeof buffer)) return std::nullopt;
    std::map<std::string, std::string> fields;
    std::istringstream lines(std::string(buffer, static_cast<size_t>(size)));
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    long long pid = 0, attempt = 0, online = 1, next = 0;
    if (!Number(fields["pid"], &pid) || pid <= 0 || !Number(fields["attempt"], &attempt) || attempt < 1 ||
        attempt > 1000000)
        return std::nullopt;
    // A writer that is gone reconnects nothing.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return std::nullopt;
    ReconnectStatus status;
    status.phase = fields["phase"] == "attempting" ? ReconnectPhase::Attempting : ReconnectPhase::Waiting;
    status.attempt = static_cast<int>(attempt);
    status.lastDrop = DropFromWord(fields["drop"]);
    if (Number(fields["online"], &online)) status.networkOnline = online != 0;
    if (fields.count("next") && Number(fields["next"], &next)) {
        const auto wall = system_clock::time_point(std::chrono::milliseconds(next));
        status.nextAttempt = now + std::chrono::duration_cast<ReconnectTime::duration>(wall - system_clock::now());
    }
    return status;
}

}  // namespace kest::login
