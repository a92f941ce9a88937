// SPDX-License-Identifier: Apache-2.0
// The speed-test window: the measured gateway lines of a dual-line profile,
// each with its connect time, for the user to pick the line to log in with.
// OK posts "SpeedTestWindowControllerInformation" with the chosen "ip:port"
// and closes; Cancel, or the close control, closes and posts nothing, so the
// login does not go on. Not modal; it deletes itself when closed.
//
// The opener (the login window) keeps at most one open and closes it when a
// new attempt starts, a login succeeds or the profile changes.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <string>

#include "platform/AppNotifications.h"

class QTreeWidget;

namespace kest::login {

using platform::kSpeedTestChoice;

class SpeedTestWindowController : public QWidget {
    Q_OBJECT
public:
    // addresses: "ip:port" per line; times: the connect time of each line in
    // ticks of 1/60 s as decimal text, or the text of "Unknow" for a line
    // that did not answer. Shown in milliseconds.
    SpeedTestWindowController(const std::vector<std::string>& addresses, const std::vector<std::string>& times,
                              QWidget* parent = nullptr);

    const QStringList& AddressDataSourceArray() const { return addressDataSource_; }
    const QStringList& TimeDataSourceArray() const { return timeDataSource_; }

    // Centred, fixed size, shown, raised.
    void showWindow();

    // Milliseconds from a connect time in ticks of 1/60 s as decimal text;
    // other texts (the "Unknow" text) unchanged.
    static QString TimeText(const std::string& ticks);
    // The row to preselect: the fastest line that answered; -1 when none did
    // (an unreachable line is never offered as the default).
    static int FastestLine(const std::vector<std::string>& times);

public slots:
    void SpeedOKButtonClick();
    void SpeedCancelButtonClick();

private:
    QStringList addressDataSource_;
    QStringList timeDataSource_;
    QTreeWidget* table_ = nullptr;
};

}  // namespace kest::login
