// SPDX-License-Identifier: Apache-2.0
#include "app/VPNStatusWindowController.h"
#include "common/FillPlaceholders.h"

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
#include "login/DisconnectInTurn.h"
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
    : VPNStatusWindowController(lib,
                                SnapshotRequest([source = std::move(snapshots)](
                                                    std::function<void(const login::StatusSnapshot&)> answer) {
                                    answer(source ? source() : login::StatusSnapshot{});
                                }),
                                std::move(session), parent) {}

VPNStatusWindowController::VPNStatusWindowController(KestVPNLib& lib, SnapshotRequest snapshots,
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
        // A screen reader reads the value as text, described by its title.
        title->setBuddy(info);
        info->setAccessibleDescription(title->text());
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
    // Which connection this is, above its values.
    lbConnectionHeader_ = NewLabel(this, "lbConnectionHeader");
    QFont heading = lbConnectionHeader_->font();
    heading.setBold(true);
    heading.setPointSizeF(heading.pointSizeF() * 1.15);
    lbConnectionHeader_->setFont(heading);
    lbConnectionDetail_ = NewLabel(this, "lbConnectionDetail");
    lbConnectionDetail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->addWidget(lbConnectionHeader_);
    outer->addWidget(lbConnectionDetail_);
    outer->addSpacing(10);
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
    updateHeader();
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

void VPNStatusWindowController::updateHeader() {
    if (!lbConnectionHeader_) return;
    login::GatewayOfSession session = login::SplitStatusMessage(statusMessage_);
    std::string gateway = session.address;
    if (!gateway.empty() && session.port != 0) gateway += ":" + std::to_string(session.port);
    // Without a name the gateway heads the window, and the line below is left out.
    lbConnectionHeader_->setText(QString::fromStdString(profile_.empty() ? gateway : profile_));
    std::string detail;
    if (!profile_.empty() && !gateway.empty())
        detail = user_.empty() ? common::FillPlaceholders(platform::L("StatusWnd_HeaderGateway"), {gateway})
                               : common::FillPlaceholders(platform::L("StatusWnd_HeaderDetail"), {gateway, user_});
    lbConnectionDetail_->setText(QString::fromStdString(detail));
    lbConnectionHeader_->setVisible(!lbConnectionHeader_->text().isEmpty());
    lbConnectionDetail_->setVisible(!detail.empty());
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
    // The last read still waits its turn (the gateway queue is busy): no
    // second one piles up behind it.
    if (snapshotPending_) return;
    const bool loading = !loaded_;
    const bool refreshingNow = timer_.isActive();
    snapshotPending_ = true;
    QPointer<VPNStatusWindowController> self(this);
    auto answer = [self, loading, refreshingNow](const login::StatusSnapshot& snapshot) {
        if (!self) return;
        self->snapshotPending_ = false;
        // Stopped or waiting for the gateway since the read was asked for:
        // what it found is no reason to act any more.
        if (refreshingNow && !self->timer_.isActive()) return;
        if (!self->waitingFor_.empty()) return;
        self->applySnapshot(snapshot, loading);
    };
    if (snapshots_)
        snapshots_(answer);
    else
        answer(login::StatusSnapshot{});
}

void VPNStatusWindowController::applySnapshot(const login::StatusSnapshot& snapshot, bool loading) {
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
        if (!loading && timer_.isActive()) ServiceLost();
    } else {
        DisplayWorkStatus(snapshot.nWorkStatus);
    }
    // The loading refresh's sighting of a live tunnel is forgotten.
    if (loading) dropWatch_.Reset();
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
    if (!waitingFor_.empty()) return;  // a Disconnect (or Quit) is under way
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
    showWaiting("StatusWnd_Disconnecting");
    QPointer<VPNStatusWindowController> self(this);
    login::ExitMethodInTurn(lib_, statusMessage_, std::any(this), closeAndStop(),
                            [self, wasRefreshing](int32_t result) {
                                if (!self) return;
                                self->showWaiting("");
                                if (result == 0) {
                                    if (self->disconnectHandler_) self->disconnectHandler_();
                                    return;
                                }
                                if (wasRefreshing) self->timer_.start();
                                self->UpdateUIInfoByTimer();  // the status line again
                            });
}

void VPNStatusWindowController::showWaiting(const std::string& key) {
    waitingFor_ = key;
    for (const char* name : {"bnExit", "lbChangePsd"})
        if (auto* button = findChild<QPushButton*>(name)) button->setEnabled(key.empty());
    if (!key.empty()) SetKeyText(lbWorkStatusInfo_, key);
    if (key.empty())
        unsetCursor();
    else
        setCursor(Qt::BusyCursor);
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
