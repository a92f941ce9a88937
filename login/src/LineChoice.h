// SPDX-License-Identifier: Apache-2.0
// The line choice of a dual-line profile: the three ways to probe its lines
// and what came of it. Each runs on the background queue against the gateway
// client and decides nothing about the attempt's stages; the engine applies
// the outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "config/store/ConnectionProfile.h"
#include "gateway/Client.h"
#include "login/LineSelection.h"
#include "login/LoginPrompts.h"

namespace kest::login {

enum class ProbeStrategy {
    BestAutomatic,  // all lines at once, the fastest answering one
    BestByUser,     // all lines at once, the user picks from the list
    Backup,         // one after another, the first that answers
};

struct ProbeOutcome {
    // The line to log in to: empty when none answered, so the login never
    // goes to a line of an earlier attempt. Unused when the user picks.
    AddressLine line;
    // The probe time the attempt keeps; nullopt: nothing was measured.
    std::optional<int32_t> connTime;
    // Set when the user picks: the list to show.
    std::optional<LineChoiceList> userChoice;
};

// The profile's lines in list order, as typed.
std::vector<AddressLine> ProfileLines(const kest::config::ConnectionProfile& profile);

// cancelled is asked between backup probes: a cancel stops the probing.
ProbeOutcome ProbeLines(ProbeStrategy strategy, kest::gateway::Client& gateway, const std::vector<AddressLine>& lines,
                        int32_t overTime, const std::function<bool()>& cancelled);

}  // namespace kest::login
