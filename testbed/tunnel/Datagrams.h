// SPDX-License-Identifier: Apache-2.0
// The datagram formats as the tunnel service reads them: its own definitions,
// so the application's builders are checked against an independent reader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kest::testbed {

constexpr size_t kStartRequestSize = 284;
constexpr size_t kStartRequestPathOffset = 4;
constexpr size_t kStartRequestPathSize = 260;
constexpr uint8_t kStartRequestKind = 1;

constexpr size_t kControlSize = 12;
constexpr int32_t kCmdStartTunnel = 100;
constexpr int32_t kCmdStop = 108;

struct Control {
    int32_t protocol;
    int32_t command;
    uint8_t reserved[4];
};
static_assert(sizeof(Control) == kControlSize);

}  // namespace kest::testbed
