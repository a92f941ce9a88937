// SPDX-License-Identifier: Apache-2.0
#include "LineChoice.h"

#include <mutex>
#include <utility>

#include "LoginEngineImpl.h"
#include "gateway/ResultCodes.h"

#include <string>

#include "config/store/SettingsStore.h"
#include "platform/Localization.h"
#include "platform/Log.h"

namespace kest::login {

namespace {

std::vector<int32_t> ProbeAll(kest::gateway::Client& gateway, const std::vector<AddressLine>& lines,
                              int32_t overTime) {
    std::vector<kest::gateway::GatewayLine> targets;
    targets.reserve(lines.size());
    for (const AddressLine& line : lines) targets.push_back({line.ip, line.port});
    return gateway.probeLines(targets, overTime);
}

// The last line's time is the one kept, as the probes report it.
std::optional<int32_t> LastTime(const std::vector<int32_t>& times) {
    if (times.empty()) return std::nullopt;
    return times.back();
}

ProbeOutcome BestAutomatic(kest::gateway::Client& gateway, const std::vector<AddressLine>& lines, int32_t overTime) {
    const std::vector<int32_t> times = ProbeAll(gateway, lines, overTime);
    for (int32_t time : times) kest::platform::Log("============连接时间差%d", time);
    ProbeOutcome outcome;
    outcome.connTime = LastTime(times);
    const std::optional<size_t> best = BestLineIndex(times);
    if (best) outcome.line = lines[*best];
    kest::platform::Log("=================最小时间差%d %s %s", best ? times[*best] : 0, outcome.line.ip.c_str(),
                        outcome.line.port.c_str());
    return outcome;
}

ProbeOutcome BestByUser(kest::gateway::Client& gateway, const std::vector<AddressLine>& lines, int32_t overTime) {
    const std::vector<int32_t> times = ProbeAll(gateway, lines, overTime);
    ProbeOutcome outcome;
    outcome.connTime = LastTime(times);
    LineChoiceList list;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int32_t time = i < times.size() ? times[i] : kLineDead;
        list.addresses.push_back(JoinLine(lines[i]));
        list.times.push_back(time == kLineDead ? kest::platform::L("Unknow") : std::to_string(time));
    }
    outcome.userChoice = std::move(list);
    return outcome;
}

ProbeOutcome Backup(kest::gateway::Client& gateway, const std::vector<AddressLine>& lines, int32_t overTime,
                    const std::function<bool()>& cancelled) {
    const BackupChoice chosen = FirstAnsweringLine(lines, [&](const AddressLine& line) {
        if (cancelled()) return kLineDead;
        return gateway.probeLine({line.ip, line.port}, overTime);
    });
    ProbeOutcome outcome;
    outcome.connTime = chosen.time;
    if (chosen.index) outcome.line = lines[*chosen.index];
    return outcome;
}

}  // namespace

std::vector<AddressLine> ProfileLines(const kest::config::ConnectionProfile& profile) {
    std::vector<AddressLine> lines;
    for (const kest::config::AddressEntry& entry : kest::config::ProfileAddresses(profile))
        lines.push_back({kest::config::ProfileText(entry, kest::config::kIp),
                         kest::config::ProfileText(entry, kest::config::kPort)});
    return lines;
}

ProbeOutcome ProbeLines(ProbeStrategy strategy, kest::gateway::Client& gateway, const std::vector<AddressLine>& lines,
                        int32_t overTime, const std::function<bool()>& cancelled) {
    switch (strategy) {
        case ProbeStrategy::BestAutomatic:
            return BestAutomatic(gateway, lines, overTime);
        case ProbeStrategy::BestByUser:
            return BestByUser(gateway, lines, overTime);
        case ProbeStrategy::Backup:
            return Backup(gateway, lines, overTime, cancelled);
    }
    return {};
}

// ---- The engine's line-choice stages -----------------------------------------

void LoginEngine::Impl::chooseLine(const AttemptPtr& attempt, const kest::config::ConnectionProfile& profile) {
    attempt->update([&](AttemptState& s) {
        s.values.loginType = kest::config::ProfileText(profile, kest::config::kConnectionType);
    });
    std::vector<AddressLine> lines = ProfileLines(profile);
    const int32_t overTime = kest::config::LoginOverTime(profile);
    switch (kest::config::LoginLineMethod(profile, labels_)) {
        case kest::config::LineMethod::Single:
            // Nothing is probed, so the profile's time-out is applied here: a
            // single-line profile's setting bounds its connects as the dual-line
            // probe makes it do for theirs, instead of whatever time-out an
            // earlier attempt of this process left in force.
            gateway_.setConnectTimeout(overTime);
            attempt->setLine(lines.empty() ? "" : lines[0].ip, lines.empty() ? "" : lines[0].port);
            queryLoginParameters(attempt);
            return;
        case kest::config::LineMethod::DualBest:
            probe(attempt, store_.bestConnection() ? ProbeStrategy::BestByUser : ProbeStrategy::BestAutomatic,
                  std::move(lines), overTime);
            return;
        case kest::config::LineMethod::DualBackup:
            probe(attempt, ProbeStrategy::Backup, std::move(lines), overTime);
            return;
    }
}

void LoginEngine::Impl::probe(const AttemptPtr& attempt, ProbeStrategy strategy, std::vector<AddressLine> lines,
                              int32_t overTime) {
    auto self = shared_from_this();
    onBackground([self, attempt, strategy, lines = std::move(lines), overTime] {
        if (self->endIfCancelledOffMain(attempt)) return;
        ProbeOutcome outcome = ProbeLines(strategy, self->gateway_, lines, overTime,
                                          [&attempt] { return attempt->cancelRequested(); });
        if (self->endIfCancelledOffMain(attempt)) return;
        attempt->update([&](AttemptState& s) {
            if (outcome.connTime) s.values.connTime = *outcome.connTime;
            if (outcome.userChoice) return;
            s.values.vpnaddr = outcome.line.ip;
            s.values.vpnPort = outcome.line.port;
        });
        if (!outcome.userChoice) {
            self->queryLoginParameters(attempt);
            return;
        }
        self->onMain([self, attempt, list = std::move(*outcome.userChoice)] {
            if (self->endIfCancelled(attempt)) return;
            self->prompts_.setBusy(false);
            // The attempt waits for the user; Connect may start another one.
            attempt->setPhase(Phase::AwaitingPick);
            {
                std::lock_guard<std::mutex> lock(self->attemptsMutex_);
                self->waitingPick_ = attempt;
            }
            self->prompts_.showLinePicker(list);
        });
    });
}

int32_t LoginEngine::Impl::continueWithChosenLine(const std::string& chosenLine) {
    // A pick from a list left open while another attempt runs would make two
    // gateway operations overlap on the one session.
    if (running()) return kEngineBusy;
    AttemptPtr attempt;
    {
        std::lock_guard<std::mutex> lock(attemptsMutex_);
        if (waitingPick_ && waitingPick_->awaitingPick()) attempt = waitingPick_;
        waitingPick_.reset();
        if (attempt) current_ = attempt;
    }
    if (!attempt) {
        kest::platform::Log("line choice ignored: no attempt waits for one");
        return kEngineNotStarted;
    }
    attempt->setPhase(Phase::Running);
    prompts_.setBusy(true);
    AddressLine line = SplitChosenLine(chosenLine);
    attempt->setLine(line.ip, line.port);
    queryLoginParameters(attempt);
    return kEngineStarted;
}

void LoginEngine::Impl::abandonLineChoice() {
    std::lock_guard<std::mutex> lock(attemptsMutex_);
    if (waitingPick_ && waitingPick_->awaitingPick()) waitingPick_->setPhase(Phase::Ended);
    waitingPick_.reset();
}

}  // namespace kest::login
