// SPDX-License-Identifier: Apache-2.0
#include "platform/DialogKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

namespace kest::platform {

DialogKeys* DialogKeys::install(QWidget* window, QPushButton* defaultButton, std::function<void()> cancel) {
    return new DialogKeys(window, defaultButton, std::move(cancel));
}

DialogKeys::DialogKeys(QWidget* window, QPushButton* defaultButton, std::function<void()> cancel)
    : QObject(window), window_(window), default_(defaultButton), cancel_(std::move(cancel)) {
    window->installEventFilter(this);
}

void DialogKeys::setDefaultFor(QWidget* field, QPushButton* button) { fieldDefaults_.insert(field, button); }

QPushButton* DialogKeys::buttonForEnter() const {
    QWidget* focus = window_->focusWidget();
    // A focused button answers for itself, as in a dialog.
    if (auto* button = qobject_cast<QPushButton*>(focus)) return button;
    for (QWidget* w = focus; w && w != window_; w = w->parentWidget()) {
        auto it = fieldDefaults_.constFind(w);
        if (it != fieldDefaults_.constEnd()) return it.value();
    }
    return default_;
}

bool DialogKeys::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier) return false;
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            QPushButton* button = buttonForEnter();
            if (button && button->isVisible() && button->isEnabled()) button->click();
            return true;
        }
        case Qt::Key_Escape:
            if (!cancel_) return false;
            cancel_();
            return true;
        default:
            return false;
    }
}

}  // namespace kest::platform
