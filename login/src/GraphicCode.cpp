// SPDX-License-Identifier: Apache-2.0
// The graphic code of the attempt's gateway: fetched by a stage on the
// gateway queue, or from a prompt's reload, which waits for its turn there.
#include <cstdint>
#include <vector>

#include "LoginEngineImpl.h"
#include "platform/Dispatch.h"

namespace kest::login {

std::vector<uint8_t> LoginEngine::Impl::fetchGraphicCode(const AttemptValues& values) {
    std::vector<uint8_t> image;
    if (gateway_.fetchGraphicCode(values.vpnaddr, PortOf(values), image) <= 0) image.clear();
    return image;
}

std::vector<uint8_t> LoginEngine::Impl::fetchGraphicCodeInTurn(const AttemptValues& values) {
    std::vector<uint8_t> image;
    kest::platform::dispatch::gatewaySync([&] { image = fetchGraphicCode(values); });
    return image;
}

}  // namespace kest::login
