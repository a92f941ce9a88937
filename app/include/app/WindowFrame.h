// SPDX-License-Identifier: Apache-2.0
// One way to bring a window to the front: with a fixed frame (no maximize,
// fixed at its preferred size), centred on the screen, shown, raised and
// activated.
#pragma once

class QWidget;

namespace kest::app {

// Call once before the first show: no maximize button.
void PrepareFixedFrame(QWidget* window);
void ShowWithFixedFrame(QWidget* window);

}  // namespace kest::app
