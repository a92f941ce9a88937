// SPDX-License-Identifier: Apache-2.0
#include "app/ShellRules.h"

#include "login/status/StatusFormat.h"

namespace kest::app {

MenuStates MenuStatesFor(uint32_t workStatus) {
    const bool connected = login::IsConnectedStatus(workStatus);
    return MenuStates{!connected, connected};
}

ReopenTargets ReopenTargetsFor(int32_t workStatus, bool statusShown, bool editorShown, bool aboutShown) {
    // Read signed: a status with the top bit set is no session here.
    const bool connected = workStatus >= 0 && login::IsConnectedStatus(static_cast<uint32_t>(workStatus));
    return ReopenTargets{connected || statusShown, editorShown, aboutShown};
}

}  // namespace kest::app
