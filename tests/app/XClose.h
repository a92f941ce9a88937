// SPDX-License-Identifier: Apache-2.0
// Asks an X window to close the way a window manager does when the user
// clicks its close button (WM_DELETE_WINDOW). Kept apart from the tests so
// Xlib's macros stay out of them.
#pragma once

#include <string>

namespace xclose {
bool RequestClose(const std::string& display, unsigned long window);
}
