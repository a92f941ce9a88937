// SPDX-License-Identifier: Apache-2.0
// What a screen reader says for a control. A field with a visible label is
// tied to it (the label's mnemonic moves the focus there, and the label is
// the field's name, also for combo boxes and lists, which do not take their
// buddy's text on their own); a control without a label takes its name from
// the text tables.
#pragma once

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QString>
#include <QWidget>

#include "platform/Localization.h"

namespace kest::platform {

// A label's text as spoken: no mnemonic marker, no trailing colon.
inline QString SpokenLabel(QString text) {
    text.remove(QRegularExpression("&(?!&)"));
    text = text.trimmed();
    while (text.endsWith(':') || text.endsWith(QChar(0xFF1A))) text.chop(1);
    return text.trimmed();
}

// The name of a control; the own field of an editable combo box or of a
// spin box takes it too, since a screen reader lands there when the control
// has the focus.
inline void SetSpokenName(QWidget* control, const QString& name) {
    control->setAccessibleName(name);
    if (auto* combo = qobject_cast<QComboBox*>(control); combo && combo->lineEdit())
        combo->lineEdit()->setAccessibleName(name);
    if (qobject_cast<QAbstractSpinBox*>(control))
        if (auto* field = control->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly))
            field->setAccessibleName(name);
}

// Ties label to field; call again after the label's text changes.
inline void LabelFor(QLabel* label, QWidget* field) {
    label->setBuddy(field);
    SetSpokenName(field, SpokenLabel(label->text()));
}

// A control without a visible label: its name (and, where the name is not
// enough, a description) from the text tables. Call with literal keys, as L().
template <class Control>
Control* AccessibleKeyed(const char* nameKey, Control* control, const char* descriptionKey = nullptr) {
    control->setAccessibleName(QString::fromStdString(L(nameKey)));
    if (descriptionKey) control->setAccessibleDescription(QString::fromStdString(L(descriptionKey)));
    return control;
}

}  // namespace kest::platform
