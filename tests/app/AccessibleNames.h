// SPDX-License-Identifier: Apache-2.0
// What a screen reader is told about a window: every control the keyboard can
// reach must carry a name (the text a screen reader speaks when the focus
// lands there), read through Qt's accessibility interface, the same one the
// AT-SPI bridge serves.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace kest::testsupport {

// The focusable, visible controls of window (and window itself when it takes
// the focus) whose accessible name is empty, as "objectName (class)".
QStringList UnnamedFocusableWidgets(QWidget* window);

}  // namespace kest::testsupport
