// SPDX-License-Identifier: Apache-2.0
// Choosing the gateway line of a login attempt, as plain functions over the
// profile's address list and the measured connect times. For the best line
// the engine probes all lines at once and these functions only decide; the
// backup choice probes through the function given, line after line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kest::login {

// One gateway line of a profile: "ip" and "port" exactly as typed.
struct AddressLine {
    std::string ip;
    std::string port;
};

// A probe answer: connect time in ticks of 1/60 second, or -1 (no answer).
constexpr int32_t kLineDead = -1;

// Best line of the automatic choice: the first answering line, replaced by
// every later answering line whose time is less than or equal to the best, so
// equal times go to the later line. nullopt when no line answered.
std::optional<size_t> BestLineIndex(const std::vector<int32_t>& times);

// Backup choice: probes the lines one after another in list order and stops
// at the first that answers, so a line after it is never contacted (a backup
// gateway sees nothing while the main one answers). index: that line, nullopt
// when none answered or the list is empty; time: its probe time, else
// kLineDead.
struct BackupChoice {
    std::optional<size_t> index;
    int32_t time = kLineDead;
};
using LineProbe = std::function<int32_t(const AddressLine&)>;
BackupChoice FirstAnsweringLine(const std::vector<AddressLine>& lines, const LineProbe& probe);

// "ip:port" as the speed-test list shows it and its choice comes back.
std::string JoinLine(const AddressLine& line);
// The chosen string split at its first colon; without a colon the port is empty.
AddressLine SplitChosenLine(const std::string& chosen);

}  // namespace kest::login
