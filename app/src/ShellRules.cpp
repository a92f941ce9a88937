// SPDX-License-Identifier: Apache-2.0
#include "app/ShellRules.h"

namespace kest::app {

MenuStates MenuStatesFor(uint32_t workStatus) {
    bool connected = workStatus > 1u;
    return MenuStates{!connected, connected};
}

ReopenTargets ReopenTargetsFor(int32_t workStatus, bool statusShown, bool editorShown, bool aboutShown) {
    return ReopenTargets{workStatus > 1 || statusShown, editorShown, aboutShown};
}

}  // namespace kest::app
