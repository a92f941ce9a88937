// SPDX-License-Identifier: Apache-2.0
// The protocol code of the tunnel service's control datagrams, from the
// gateway's server version: 4 for server version 2, 3 for every other one
// (and while no gateway is known).
#pragma once

#include <cstdint>

namespace kest::common {

constexpr int32_t ZentVersionForServerVersion(int32_t serverVersion) { return serverVersion == 2 ? 4 : 3; }

}  // namespace kest::common
