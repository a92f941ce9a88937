// SPDX-License-Identifier: Apache-2.0
// Window parts are found by object name (tests, the screenshot tool):
// Named() sets it where the widget is made.
#pragma once

namespace kest::platform {

template <typename W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

}  // namespace kest::platform
