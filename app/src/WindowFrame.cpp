// SPDX-License-Identifier: Apache-2.0
#include "app/WindowFrame.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace kest::app {

void PrepareFixedFrame(QWidget* window) {
    window->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
}

void ShowWithFixedFrame(QWidget* window) {
    window->adjustSize();
    window->setFixedSize(window->sizeHint().expandedTo(window->minimumSizeHint()));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        window->move(area.center() - window->rect().center());
    }
    // A window minimised (the status window without a tray) comes back too.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace kest::app
