// A plain stand-in for the speed-test window until that window is built: it
// lists the measured lines with their connect times and lets the user pick
// one. OK posts "SpeedTestWindowControllerInformation" with "ip:port", as the
// speed-test window does; Cancel or closing ends the waiting attempt.
#pragma once

#include <QWidget>

#include "login/LoginPrompts.h"

class QTreeWidget;

namespace kest::login {

class LinePickerWindow : public QWidget {
    Q_OBJECT
public:
    explicit LinePickerWindow(const LineChoiceList& lines, QWidget* parent = nullptr);

    // Milliseconds from a connect time in ticks of 1/60 s as decimal text;
    // other texts (the "Unknow" text) unchanged.
    static QString TimeText(const std::string& ticks);

private:
    void OKBtnClick();
    QTreeWidget* table_ = nullptr;
};

}  // namespace kest::login
