// SPDX-License-Identifier: Apache-2.0
// SIGTERM, SIGINT and SIGHUP end the application through its normal quit
// path. The handler only writes the signal number into a pipe; the event loop
// reads it (QSocketNotifier) and emits received(), so no Qt code ever runs
// inside the handler.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace kest::app {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    bool installed() const { return notifier_ != nullptr; }

signals:
    void received(int signalNumber);

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kest::app
