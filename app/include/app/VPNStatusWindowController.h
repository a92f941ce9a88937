// SPDX-License-Identifier: Apache-2.0
// The status window: once a second it reads the tunnel service's state
// (work status, virtual addresses, connection time, tunnel type, bytes) from a
// snapshot source (the shared memory in the application), notices a dropped
// tunnel and hands over to the login window, notices a tunnel service that
// died (and then also logs the session out at the gateway), opens the
// gateway's resource list and disconnects with a confirmation.
//
// Closing the window hides it; the refresh goes on. "Shown" means visible now
// (IsStatusWndShow). A replaced window is stopped (stop()): its timer ends and
// it gives up its "ChangePsd" observation, so a password change logs out once.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "login/ReconnectPolicy.h"
#include "login/status/StatusFormat.h"
#include "login/status/StatusReader.h"

class QLabel;
class QPushButton;
class KestVPNLib;

namespace kest::app {

// True while a status window is visible.
bool IsStatusWndShow();

inline constexpr const char* kChangePsdNotification = "ChangePsd";

class VPNStatusWindowController : public QWidget {
    Q_OBJECT
public:
    using SnapshotSource = std::function<login::StatusSnapshot()>;
    // Hands a snapshot to the callback on the main thread, at once or once
    // it has been read (the application reads on the gateway queue).
    using SnapshotRequest = std::function<void(std::function<void(const login::StatusSnapshot&)>)>;
    // The gateway and session id the resource list is opened with.
    struct SessionRecord {
        std::string zentAddr;
        std::string zentPort;
        std::string sessionId;
    };
    using SessionSource = std::function<SessionRecord()>;

    // The shared memory's status (through the reader, which waits only a
    // moment for the record's lock) and hand-off records.
    static SnapshotSource SharedMemorySnapshots(std::shared_ptr<login::StatusReader> reader);
    static SessionSource SharedMemorySession();

    VPNStatusWindowController(KestVPNLib& lib, SnapshotSource snapshots, SessionSource session,
                              QWidget* parent = nullptr);
    VPNStatusWindowController(KestVPNLib& lib, SnapshotRequest snapshots, SessionSource session,
                              QWidget* parent = nullptr);
    ~VPNStatusWindowController() override;

    // "<address>port<port>", the object of "show_status_window".
    void setStatusMessage(const std::string& message) {
        statusMessage_ = message;
        updateHeader();
    }
    // The header above the values: the connection's name, its gateway (from
    // the status message) and user; empty names are left out.
    void setConnectionNames(const std::string& profile, const std::string& user) {
        profile_ = profile;
        user_ = user;
        updateHeader();
    }
    const std::string& statusMessage() const { return statusMessage_; }

    void showWithFixedFrame();
    // One refresh now (what the timer does each second).
    void refreshNow();
    // The refresh stops and the "ChangePsd" observation goes.
    void stop();
    bool refreshing() const { return timer_.isActive(); }
    // Whether closing may hide the window (there is a tray item to bring it
    // back); when not, closing minimises it. Unset: it hides.
    void setHidesOnClose(std::function<bool()> canHide) { canHide_ = std::move(canHide); }
    bool vpnExit() const { return dropWatch_.SeenUp(); }
    // Says what the window waits for (a text key, empty: nothing): the work
    // status line shows it, the buttons that start a gateway operation are
    // off, and snapshots that arrive meanwhile are not shown.
    void showWaiting(const std::string& key);
    const std::string& waitingFor() const { return waitingFor_; }

    // Reconnecting: when the handler answers true, a dropped tunnel (or a dead
    // service) is the reconnect's and the window stays to show its state.
    void setDropHandler(std::function<bool(login::DropCause)> handler) { dropHandler_ = std::move(handler); }
    // Told when the user disconnects (before the session ends).
    void setDisconnectHandler(std::function<void()> handler) { disconnectHandler_ = std::move(handler); }
    // The reconnect's state line and its last drop's cause in place of the
    // work status; an empty state goes back to the work status.
    void showReconnectState(const std::string& state, const std::string& lastDrop);
    bool showsReconnectState() const { return reconnecting_; }

public slots:
    void ShowResListClicked();
    void ExitClicked();
    void ChangePsdBtnClick();
    // Disconnect: the stop command, logout at the gateway, back to the login
    // window. The steps run on the gateway queue; the window says it waits
    // meanwhile.
    void ExitMethod();

signals:
    // After every refresh, with the work status read.
    void refreshed(uint32_t workStatus);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<bool()> canHide_;
    void redisplayWindowUI();
    void updateHeader();
    void UpdateUIInfoByTimer();
    void applySnapshot(const login::StatusSnapshot& snapshot, bool loading);
    void DisplayWorkStatus(uint32_t workStatus);
    // Stop the tunnel service and hand over to the login window.
    void ShowLoginWindow();
    // The tunnel service died: log the session out, then as ShowLoginWindow.
    void ServiceLost();
    std::function<void()> closeAndStop();

    KestVPNLib& lib_;
    SnapshotRequest snapshots_;
    bool snapshotPending_ = false;  // a read is on its way
    std::string waitingFor_;
    SessionSource session_;
    std::string statusMessage_;
    QTimer timer_;
    login::TunnelDropWatch dropWatch_;
    std::string profile_;
    std::string user_;
    QLabel* lbConnectionHeader_ = nullptr;
    QLabel* lbConnectionDetail_ = nullptr;
    std::function<bool(login::DropCause)> dropHandler_;
    std::function<void()> disconnectHandler_;
    bool reconnecting_ = false;
    bool loaded_ = false;  // the first refresh is over
    platform::NotificationCenter::Token changePsdToken_ = 0;

    QLabel* lbWorkStatusInfo_ = nullptr;
    QLabel* lbVIPInfo_ = nullptr;
    QLabel* lbConnectTimeInfo_ = nullptr;
    QLabel* lbTunnelTypeInfo_ = nullptr;
    QLabel* lbRecvBytesInfo_ = nullptr;
    QLabel* lbSendBytesInfo_ = nullptr;
};

}  // namespace kest::app
