// SPDX-License-Identifier: Apache-2.0
// logind's PrepareForSleep on the system bus, with a delay inhibitor taken
// while the machine is awake: before sleep the owner ends its session and
// then releases the inhibitor (or the bound does it), after resume the
// inhibitor is taken again. Without logind (no system bus, no service)
// nothing happens and available() is false.
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

namespace kest::platform {

class SleepWatcher : public QObject {
    Q_OBJECT
public:
    // onSleep(true) before sleep, onSleep(false) after resume.
    explicit SleepWatcher(std::function<void(bool sleeping)> onSleep, QObject* parent = nullptr);
    ~SleepWatcher() override;

    bool available() const { return available_; }
    bool holdsInhibitor() const { return inhibitor_.has_value(); }
    // Lets the sleep go on (the session is ended). Safe when none is held.
    void releaseInhibitor();
    // The session ended for the sleep announced last: the sleep may go on.
    // Nothing when the machine has resumed meanwhile (a late end must not
    // drop the inhibitor taken again at resume).
    void sessionEndedForSleep();

    // The longest the sleep is held up.
    static constexpr std::chrono::seconds kDelayBound{3};

private slots:
    void prepareForSleep(bool sleeping);

private:
    void takeInhibitor();

    std::function<void(bool)> onSleep_;
    std::optional<QDBusUnixFileDescriptor> inhibitor_;
    QTimer bound_;
    bool available_ = false;
    bool sleepAnnounced_ = false;  // from PrepareForSleep(true) until resume
};

}  // namespace kest::platform
