// SPDX-License-Identifier: Apache-2.0
// How a flow's stages change queues: the engine's one hop to the main queue
// and to the background queue, which drops a stage once the engine is gone.
#pragma once

#include <functional>

namespace kest::login {

using Stage = std::function<void()>;

struct StageHops {
    std::function<void(Stage)> onMain;
    std::function<void(Stage)> onBackground;
};

}  // namespace kest::login
