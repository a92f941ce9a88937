// SPDX-License-Identifier: Apache-2.0
// Texts of the window's controls come from the localization table; each such
// widget carries its key in the dynamic property "l10nKey" so tests and the
// screenshot tool can check every text against both tables. The caller passes
// L("key") itself, so the key-coverage test sees every key used.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <string>

namespace kest::login {

inline void SetKeyedText(QLabel* label, const char* key, const std::string& text) {
    label->setText(QString::fromStdString(text));
    label->setProperty("l10nKey", key);
}

inline void SetKeyedText(QAbstractButton* button, const char* key, const std::string& text) {
    button->setText(QString::fromStdString(text));
    button->setProperty("l10nKey", key);
}

inline void SetKeyedTitle(QWidget* window, const char* key, const std::string& text) {
    window->setWindowTitle(QString::fromStdString(text));
    window->setProperty("l10nKey", key);
}

}  // namespace kest::login
