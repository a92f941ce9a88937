// SPDX-License-Identifier: Apache-2.0
#include "app/VPNStatusWindowController.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <utility>

#include "account/window/NewPasswordWindowController.h"
#include "app/WindowFrame.h"
#include "gateway/KestVPNLib.h"
#include "login/Disconnect.h"
#include "platform/Alerts.h"
#include "platform/KeyedText.h"
#include "platform/Localization.h"
#include "platform/Workspace.h"
#include "service/control/RecordedSession.h"

namespace kest::app {
namespace {

// Every status window alive; "shown" is whether one of them is visible now.
std::set<const QWidget*>& StatusWindows() {
    static std::set<const QWidget*> windows;
    return windows;
}

QLabel* NewLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Values come from the tunnel service: shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

void SetKeyText(QLabel* label, const std::string& key) {
    label->setProperty(platform::kL10nKeyProperty, QString::fromStdString(key));
    label->setText(key.empty() ? QString() : QString::fromStdString(platform::L(key)));
}

}  // namespace

bool IsStatusWndShow() {
    for (const QWidget* window : StatusWindows())
        if (window->isVisible()) return true;
    return false;
}

VPNStatusWindowController::SnapshotSource VPNStatusWindowController::SharedMemorySnapshots(
    std::shared_ptr<login::StatusReader> reader) {
    return [reader] { return reader->read(); };
}

VPNStatusWindowController::SessionSource VPNStatusWindowController::SharedMemorySession() {
    return [] {
        service::RecordedSession session;
        service::ReadRecordedSession(&session);
        return SessionRecord{session.zentAddr, session.zentPort, session.sessionId};
    };
}

VPNStatusWindowController::VPNStatusWindowController(KestVPNLib& lib, SnapshotSource snapshots,
                                                     SessionSource session, QWidget* parent)
    : QWidget(parent, Qt::Window), lib_(lib), snapshots_(std::move(snapshots)), session_(std::move(session)) {
    setObjectName("VPNStatusWindowController");
    StatusWindows().insert(this);
    PrepareFixedFrame(this);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    int row = 0;
    auto addRow = [&](QLabel* title, const char* infoName) {
        title->setAlignment(Qt::AlignRight | Qt::AlignTop);
        QLabel* info = NewLabel(this, infoName);
        info->setTextInteractionFlags(Qt::TextSelectableByMouse);
        info->setMinimumWidth(300);
        grid->addWidget(title, row, 0);
        grid->addWidget(info, row, 1);
        ++row;
        return info;
    };
    lbWorkStatusInfo_ = addRow(platform::Keyed("StatusWnd_LbWorkStatus", NewLabel(this, "lbWorkStatusTitle")),
                               "lbWorkStatusInfo");
    lbVIPInfo_ = addRow(platform::Keyed("StatusWnd_LbVip", NewLabel(this, "lbVIPTitle")), "lbVIPInfo");
    lbConnectTimeInfo_ = addRow(platform::Keyed("StatusWnd_LbConnectTime", NewLabel(this, "lbConnectTimeTitle")),
                                "lbConnectTimeInfo");
    lbTunnelTypeInfo_ = addRow(platform::Keyed("StatusWnd_LbTunnelType", NewLabel(this, "lbTunnelTypeTitle")),
                               "lbTunnelTypeInfo");
    lbRecvBytesInfo_ = addRow(platform::Keyed("StatusWnd_LbRecvBytes", NewLabel(this, "lbRecvBytesTitle")),
                              "lbRecvBytesInfo");
    lbSendBytesInfo_ = addRow(platform::Keyed("StatusWnd_LbSentBytes", NewLabel(this, "lbSendBytesTitle")),
                              "lbSendBytesInfo");
    // The mask pair has no text of its own; it stays empty and out of sight.
    NewLabel(this, "lbMaskTitle")->hide();
    NewLabel(this, "lbMaskInfo")->hide();

    auto* bnShowRes = platform::Keyed("StatusWnd_BtnShowResList", new QPushButton(this));
    bnShowRes->setObjectName("bnShowRes");
    auto* lbChangePsd = platform::Keyed("Settings", new QPushButton(this));
    lbChangePsd->setObjectName("lbChangePsd");
    auto* bnExit = platform::Keyed("LoginWnd_BtnDisconnect", new QPushButton(this));
    bnExit->setObjectName("bnExit");
    connect(bnShowRes, &QPushButton::clicked, this, &VPNStatusWindowController::ShowResListClicked);
    connect(lbChangePsd, &QPushButton::clicked, this, &VPNStatusWindowController::ChangePsdBtnClick);
    connect(bnExit, &QPushButton::clicked, this, &VPNStatusWindowController::ExitClicked);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bnShowRes);
    buttons->addWidget(lbChangePsd);
    buttons->addStretch(1);
    buttons->addWidget(bnExit);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->addLayout(grid);
    outer->addSpacing(12);
    outer->addLayout(buttons);

    // Loading the window: the refresh timer, the "ChangePsd" observation, the
    // fixed texts, one refresh at once whose sighting of a live tunnel is then
    // forgotten.
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &VPNStatusWindowController::UpdateUIInfoByTimer);
    timer_.start();
    QPointer<VPNStatusWindowController> self(this);
    changePsdToken_ = platform::NotificationCenter::shared().addObserver(kChangePsdNotification, [self](const std::any&) {
        if (self) self->ExitMethod();
    });
    redisplayWindowUI();
    UpdateUIInfoByTimer();
    dropWatch_.Reset();
    loaded_ = true;
}

VPNStatusWindowController::~VPNStatusWindowController() {
    stop();
    StatusWindows().erase(this);
}

void VPNStatusWindowController::redisplayWindowUI() {
    platform::KeyedTitle("StatusWnd_Title", this);
    for (QLabel* info : {lbWorkStatusInfo_, lbVIPInfo_, lbConnectTimeInfo_, lbTunnelTypeInfo_, lbRecvBytesInfo_,
                         lbSendBytesInfo_})
        info->clear();
}

void VPNStatusWindowController::showWithFixedFrame() { ShowWithFixedFrame(this); }

void VPNStatusWindowController::refreshNow() { UpdateUIInfoByTimer(); }

void VPNStatusWindowController::stop() {
    timer_.stop();
    if (changePsdToken_ != 0) {
        platform::NotificationCenter::shared().removeObserver(changePsdToken_);
        changePsdToken_ = 0;
    }
}

void VPNStatusWindowController::UpdateUIInfoByTimer() {
    login::StatusSnapshot snapshot = snapshots_ ? snapshots_() : login::StatusSnapshot{};
    if (snapshot.bServiceNotResponding) {
        // The service holds the record's lock and does not answer: its state
        // is unknown, not down. Say so, keep the values last shown, the
        // window and the session; Disconnect still ends it.
        SetKeyText(lbWorkStatusInfo_, "Status_NotResponding");
        emit refreshed(snapshot.nWorkStatus);
        return;
    }
    if (snapshot.bServiceGone) {
        // The values are the dead service's last ones: say what happened.
        SetKeyText(lbWorkStatusInfo_, "Status_ServiceGone");
        // The refresh while loading only shows (the session's gateway is
        // known from the next one on); a stopped window never acts.
        if (loaded_ && timer_.isActive()) ServiceLost();
    } else {
        DisplayWorkStatus(snapshot.nWorkStatus);
    }
    lbVIPInfo_->setText(QString::fromStdString(login::FormatVipMask(snapshot)));
    lbConnectTimeInfo_->setText(QString::fromStdString(login::FormatConnectTime(snapshot.ullConnectSeconds)));
    SetKeyText(lbTunnelTypeInfo_, login::TunnelTypeKey(snapshot));
    lbRecvBytesInfo_->setText(QString::fromStdString(login::GetBytesDisplay(snapshot.ullRecvBytes)));
    lbSendBytesInfo_->setText(QString::fromStdString(login::GetBytesDisplay(snapshot.ullSendBytes)));
    // The frame is fixed at its size when shown; values that arrive later
    // (the addresses once the tunnel is up) may need more room.
    if (isVisible()) {
        layout()->activate();  // the new texts' sizes, not the cached ones
        QSize needed = sizeHint();
        if (needed.width() > width() || needed.height() > height()) setFixedSize(needed.expandedTo(size()));
    }
    emit refreshed(snapshot.nWorkStatus);
}

void VPNStatusWindowController::DisplayWorkStatus(uint32_t workStatus) {
    SetKeyText(lbWorkStatusInfo_, login::WorkStatusKey(workStatus));
    // The tunnel was seen up since the window loaded and is down now.
    if (dropWatch_.Refresh(workStatus)) ShowLoginWindow();
}

std::function<void()> VPNStatusWindowController::closeAndStop() {
    QPointer<VPNStatusWindowController> self(this);
    return [self] {
        if (!self) return;
        self->hide();
        self->stop();
    };
}

void VPNStatusWindowController::showReconnectState(const std::string& state, const std::string& lastDrop) {
    reconnecting_ = !state.empty();
    if (!reconnecting_) return;  // the next refresh shows the work status
    lbWorkStatusInfo_->setText(QString::fromStdString(lastDrop.empty() ? state : state + "\n" + lastDrop));
}

void VPNStatusWindowController::ShowLoginWindow() {
    // Stop the refresh at once, so a dropped tunnel sends its stop command once.
    timer_.stop();
    if (dropHandler_ && dropHandler_(login::DropCause::TunnelDropped)) return;
    login::ShowLoginWindow(std::any(this), closeAndStop());
}

void VPNStatusWindowController::ServiceLost() {
    // Once: the refresh stops here, as for a dropped tunnel.
    timer_.stop();
    if (dropHandler_ && dropHandler_(login::DropCause::ServiceGone)) return;
    login::EndSessionOfLostService(lib_, statusMessage_, std::any(this), closeAndStop());
}

void VPNStatusWindowController::ExitMethod() {
    // No refresh between the stop command and the hand-over: a service that
    // was told to stop has not died.
    const bool wasRefreshing = timer_.isActive();
    timer_.stop();
    if (reconnecting_) {
        // No session runs while reconnecting: cancel, stop the service, back
        // to the login window.
        if (disconnectHandler_) disconnectHandler_();
        reconnecting_ = false;
        login::ShowLoginWindow(std::any(this), closeAndStop());
        return;
    }
    if (login::ExitMethod(lib_, statusMessage_, std::any(this), closeAndStop()) != 0) {
        if (wasRefreshing) timer_.start();
        return;
    }
    if (disconnectHandler_) disconnectHandler_();
}

void VPNStatusWindowController::ExitClicked() {
    platform::AlertRequest request;
    request.message = platform::L("Prompt");
    request.informative = platform::L("StatusWnd_BtnExit_Info");
    request.buttons = {platform::L("OK"), platform::L("Cancel")};
    if (platform::CurrentAlerts().run(request).button == 0) ExitMethod();
}

void VPNStatusWindowController::ShowResListClicked() {
    SessionRecord record = session_ ? session_() : SessionRecord{};
    std::string url = login::ResourceListURL(record.zentAddr, record.zentPort, record.sessionId);
    std::fill(record.sessionId.begin(), record.sessionId.end(), '\0');
    // The URL holds the session id: it must not stand in the browser's arguments.
    platform::CurrentWorkspace().openPrivateURL(url);
    std::fill(url.begin(), url.end(), '\0');
}

void VPNStatusWindowController::ChangePsdBtnClick() {
    // The full form for the session's gateway; the request carries no user
    // name (the gateway knows it from the session).
    login::GatewayOfSession gateway = login::SplitStatusMessage(statusMessage_);
    account::OpenNewPasswordWindow(lib_, gateway.address, gateway.port, "", false);
}

void VPNStatusWindowController::closeEvent(QCloseEvent* event) {
    // Closing never ends the session. Without a tray item a hidden window
    // could not be reached again: it goes to the task bar instead.
    event->ignore();
    if (!canHide_ || canHide_())
        hide();
    else
        showMinimized();
}

}  // namespace kest::app
