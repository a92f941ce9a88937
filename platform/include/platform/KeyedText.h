// SPDX-License-Identifier: Apache-2.0
// Widgets whose text is a localization key: the text is looked up and the key
// kept in the dynamic property "l10nKey", so tests and the screenshot check
// can tell which key a control shows. Call with a literal key, as L().
#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>

#include "platform/Localization.h"

namespace kest::platform {

inline constexpr const char* kL10nKeyProperty = "l10nKey";

// Anything with setText (labels, buttons, actions): text and key.
template <class Control>
Control* Keyed(const char* key, Control* control) {
    control->setProperty(kL10nKeyProperty, QString::fromUtf8(key));
    control->setText(QString::fromStdString(L(key)));
    return control;
}

// A window's title from a key.
inline QWidget* KeyedTitle(const char* key, QWidget* window) {
    window->setProperty(kL10nKeyProperty, QString::fromUtf8(key));
    window->setWindowTitle(QString::fromStdString(L(key)));
    return window;
}

}  // namespace kest::platform
