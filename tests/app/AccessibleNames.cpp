// SPDX-License-Identifier: Apache-2.0
#include "AccessibleNames.h"

#include <QAccessible>
#include <QWidget>

namespace kest::testsupport {

QStringList UnnamedFocusableWidgets(QWidget* window) {
    QStringList unnamed;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* widget : widgets) {
        if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisibleTo(window)) continue;
        if (widget != window && !widget->isVisible() && window->isVisible()) continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        if (face && !face->text(QAccessible::Name).trimmed().isEmpty()) continue;
        unnamed << QString("%1 (%2)").arg(widget->objectName(), widget->metaObject()->className());
    }
    return unnamed;
}

}  // namespace kest::testsupport
