// SPDX-License-Identifier: Apache-2.0
// The keys of a dialog for a window that is a plain QWidget (where a push
// button's "default" has no effect): Return and Enter press the focused push
// button, else the button set for the focused field, else the window's
// default button; Escape runs the window's cancel action.
//
// Only keys no control took for itself reach the window (an open list of a
// combo box, a table being edited keep theirs).
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>

class QPushButton;
class QWidget;

namespace kest::platform {

class DialogKeys : public QObject {
public:
    // Owned by window. defaultButton may be nullptr (Enter then only presses
    // a focused button); cancel may be empty (Escape does nothing).
    static DialogKeys* install(QWidget* window, QPushButton* defaultButton, std::function<void()> cancel);

    // Enter in field presses button instead of the default button.
    void setDefaultFor(QWidget* field, QPushButton* button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DialogKeys(QWidget* window, QPushButton* defaultButton, std::function<void()> cancel);
    QPushButton* buttonForEnter() const;

    QWidget* window_;
    QPointer<QPushButton> default_;
    std::function<void()> cancel_;
    QHash<QWidget*, QPointer<QPushButton>> fieldDefaults_;
};

}  // namespace kest::platform
