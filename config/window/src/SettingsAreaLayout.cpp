// SPDX-License-Identifier: Apache-2.0
// The settings area's controls, built in code: a row of four exclusive
// segment buttons over a scrolled stack of the four panels.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "WindowText.h"
#include "config/store/ReconnectSetting.h"
#include "config/store/SettingsKeys.h"
#include "config/window/SettingsArea.h"
#include "platform/AccessibleText.h"
#include "platform/KeyedText.h"
#include "platform/Localization.h"
#include "platform/WidgetName.h"

namespace kest::config {

using platform::Named;

namespace {

constexpr int kPanelWidth = 436;

// The panel's inner frame: 436 by 209 at (10, 10); taller only when a
// language's texts need it.
QWidget* NewPanel(const char* name) {
    auto* panel = Named(new QWidget, name);
    panel->setFixedWidth(kPanelWidth);
    panel->setMinimumHeight(209);
    return panel;
}

// One action row: its button and the text that says what it does.
QPushButton* AddActionRow(QGridLayout* grid, const char* buttonName, QPushButton* button, const char* labelName,
                          QLabel* label) {
    button->setObjectName(buttonName);
    label->setObjectName(labelName);
    label->setWordWrap(true);
    const int row = grid->rowCount();
    grid->addWidget(button, row, 0, Qt::AlignTop);
    grid->addWidget(label, row, 1, Qt::AlignTop);
    return button;
}

// Scrolls the panels only where it must: as tall as the open panel on a
// screen with room for it, no taller than the screen leaves beside the login
// fields, the segment row and a title bar.
class PanelScrollArea : public QScrollArea {
public:
    QSize sizeHint() const override {
        // Login fields, the attempt's progress line, a first-start hint,
        // segments, margins, title bar.
        constexpr int kRoomForTheRest = 360;
        constexpr int kLeastHeight = 120;
        QSize hint = QScrollArea::sizeHint();
        if (auto* stack = qobject_cast<QStackedWidget*>(widget())) {
            // The tallest panel, its wrapped texts at the panels' width, so
            // the frame does not jump between segments.
            int height = 0;
            for (int i = 0; i < stack->count(); ++i) {
                QWidget* panel = stack->widget(i);
                int needs = panel->sizeHint().height();
                if (panel->hasHeightForWidth()) needs = std::max(needs, panel->heightForWidth(kPanelWidth));
                height = std::max(height, needs);
            }
            hint.setHeight(height + 2 * frameWidth());
        }
        if (QScreen* where = screen())
            hint.setHeight(std::min(hint.height(), std::max(kLeastHeight, where->availableGeometry().height() -
                                                                              kRoomForTheRest)));
        return hint;
    }
};

}  // namespace

void SettingsArea::buildArea() {
    using platform::Keyed;
    setObjectName("pnlSettings");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 0);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    segments_ = new QButtonGroup(this);
    segments_->setExclusive(true);
    const std::pair<const char*, QPushButton*> buttons[] = {
        {"segConnection", Keyed("LoginWnd_SegConnection", new QPushButton)},
        {"segSettings", Keyed("LoginWnd_SegSettings", new QPushButton)},
        {"segDelegate", Keyed("LoginWnd_SegDelegate", new QPushButton)},
        {"segStart", Keyed("LoginWnd_SegStart", new QPushButton)},
    };
    row->addStretch();
    int id = 0;
    for (const auto& [name, button] : buttons) {
        button->setObjectName(name);
        button->setCheckable(true);
        segments_->addButton(button, id++);
        row->addWidget(button);
    }
    row->addStretch();
    segments_->button(0)->setChecked(true);
    layout->addLayout(row);

    panels_ = Named(new QStackedWidget, "stkSettingsPanels");
    panels_->addWidget(buildConnectionPanel());
    panels_->addWidget(buildSettingsPanel());
    panels_->addWidget(buildDelegatePanel());
    panels_->addWidget(buildStartPanel());
    // The panels scroll when a language's texts or a large scale make them
    // taller than the screen can hold; the scroll area's size hint is
    // bounded, so the login window around it stays on the screen.
    panelScroll_ = Named(new PanelScrollArea, "scrSettingsPanels");
    panelScroll_->setFrameShape(QFrame::NoFrame);
    panelScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panelScroll_->setWidgetResizable(true);
    // Not a stop of its own in the keyboard order: tabbing through the panel
    // scrolls the focused control into view.
    panelScroll_->setFocusPolicy(Qt::NoFocus);
    panelScroll_->setWidget(panels_);
    // Room for the vertical scroll bar beside the fixed-width panels.
    panelScroll_->setMinimumWidth(kPanelWidth + panelScroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                                  2 * panelScroll_->frameWidth());
    auto* frame = new QHBoxLayout;
    frame->setContentsMargins(10, 10, 10, 10);
    frame->addWidget(panelScroll_);
    layout->addLayout(frame);

    // Any way a segment gets checked switches the panel: a click, the
    // keyboard, or a screen reader's toggle (which does not click).
    connect(segments_, &QButtonGroup::idToggled, this, [this](int segment, bool checked) {
        if (checked) segmentClick(static_cast<SettingsSegment>(segment));
    });
}

QWidget* SettingsArea::buildConnectionPanel() {
    using platform::Keyed;
    QWidget* panel = NewPanel("pnlConnection");
    auto* grid = new QGridLayout(panel);
    grid->setColumnStretch(1, 1);
    connect(AddActionRow(grid, "btnNewConnection", Keyed("LoginWnd_BtnNewConnection", new QPushButton),
                         "lbNewConnection", Keyed("LoginWnd_tfNewConnection", new QLabel)),
            &QPushButton::clicked, this, [this] { NewConnectionBtnClick(); });
    connect(AddActionRow(grid, "btnChangeConnection", Keyed("LoginWnd_BtnChangeConnection", new QPushButton),
                         "lbChangeConnection", Keyed("LoginWnd_tfChangeConnection", new QLabel)),
            &QPushButton::clicked, this, [this] { ChangeConnectionBtnClick(); });
    connect(AddActionRow(grid, "btnDeleteConnection", Keyed("LoginWnd_BtnDeleteConnection", new QPushButton),
                         "lbDeleteConnection", Keyed("LoginWnd_tfDeleteConnection", new QLabel)),
            &QPushButton::clicked, this, [this] { DeleteConnectionBtnClick(); });
    connect(AddActionRow(grid, "btnGetInConnection", Keyed("LoginWnd_BtnGetInConnection", new QPushButton),
                         "lbGetInConnection", Keyed("LoginWnd_tfGetInConnection", new QLabel)),
            &QPushButton::clicked, this, [this] { GetInConnectionBtnClick(); });
    connect(AddActionRow(grid, "btnGetOutConnection", Keyed("LoginWnd_BtnGetOutConnection", new QPushButton),
                         "lbGetOutConnection", Keyed("LoginWnd_tfGetOutConnection", new QLabel)),
            &QPushButton::clicked, this, [this] { GetOutConnectionBtnClick(); });
    grid->setRowStretch(grid->rowCount(), 1);
    return panel;
}

QWidget* SettingsArea::buildSettingsPanel() {
    using platform::Keyed;
    QWidget* panel = NewPanel("pnlSettingsFiles");
    auto* grid = new QGridLayout(panel);
    grid->setColumnStretch(1, 1);
    connect(AddActionRow(grid, "btnGetInSettings", Keyed("LoginWnd_BtnGetInSettings", new QPushButton),
                         "lbGetInSettings", Keyed("LoginWnd_tfGetInSettings", new QLabel)),
            &QPushButton::clicked, this, [this] { GetInSettingsBtnClick(); });
    connect(AddActionRow(grid, "btnGetOutSettings", Keyed("LoginWnd_BtnGetOutSettings", new QPushButton),
                         "lbGetOutSettings", Keyed("LoginWnd_tfGetOutSettings", new QLabel)),
            &QPushButton::clicked, this, [this] { GetOutSettingsBtnClick(); });
    connect(AddActionRow(grid, "btnClearSettings", Keyed("LoginWnd_BtnClearSettings", new QPushButton),
                         "lbClearSettings", Keyed("LoginWnd_tfClearSettings", new QLabel)),
            &QPushButton::clicked, this, [this] { ClearSettingsBtnClick(); });
    connect(AddActionRow(grid, "btnInformation", Keyed("LoginWnd_BtnInformationSettings", new QPushButton),
                         "lbInformation", Keyed("LoginWnd_tfInformationSettings", new QLabel)),
            &QPushButton::clicked, this, [this] { InformationBtnClick(); });
    grid->addWidget(buildTrustAnchorGroup(), grid->rowCount(), 0, 1, 2);
    grid->setRowStretch(grid->rowCount(), 1);
    return panel;
}

QWidget* SettingsArea::buildDelegatePanel() {
    using platform::Keyed;
    QWidget* panel = NewPanel("pnlDelegate");
    auto* layout = new QVBoxLayout(panel);
    chkDelegateServer_ = Named(Keyed("LoginWnd_BtnDelegateServer", new QCheckBox), "chkDelegateServer");
    layout->addWidget(chkDelegateServer_);
    auto* form = new QFormLayout;
    cmbDelegateType_ = Named(new QComboBox, "cmbDelegateType");
    cmbDelegateType_->setEditable(true);
    cmbDelegateType_->setInsertPolicy(QComboBox::NoInsert);
    txtDelegateAddress_ = Named(new QLineEdit, "txtDelegateAddress");
    txtDelegatePort_ = Named(new QLineEdit, "txtDelegatePort");
    txtDelegatePort_->setMaximumWidth(100);
    auto* lbDelegateType = Named(Keyed("LoginWnd_tfType", new QLabel), "lbDelegateType");
    auto* lbDelegateAddress = Named(Keyed("LoginWnd_tfAddress", new QLabel), "lbDelegateAddress");
    auto* lbDelegatePort = Named(Keyed("LoginWnd_tfPort", new QLabel), "lbDelegatePort");
    platform::LabelFor(lbDelegateType, cmbDelegateType_);
    platform::LabelFor(lbDelegateAddress, txtDelegateAddress_);
    platform::LabelFor(lbDelegatePort, txtDelegatePort_);
    form->addRow(lbDelegateType, cmbDelegateType_);
    form->addRow(lbDelegateAddress, txtDelegateAddress_);
    form->addRow(lbDelegatePort, txtDelegatePort_);
    layout->addLayout(form);
    chkUnknownDelegate_ = Named(Keyed("LoginWnd_BtnUnknownDelegate", new QCheckBox), "chkUnknownDelegate");
    layout->addWidget(chkUnknownDelegate_);
    layout->addStretch();
    auto* save = new QHBoxLayout;
    auto* btnSave = Named(Keyed("LoginWnd_BtnSaveSettings", new QPushButton), "btnDelegateSave");
    save->addStretch();
    save->addWidget(btnSave);
    layout->addLayout(save);

    connect(chkDelegateServer_, &QCheckBox::clicked, this, [this] { DelegateServerBtnClick(); });
    connect(btnSave, &QPushButton::clicked, this, [this] { DelegateSaveBtnClick(); });
    return panel;
}

QWidget* SettingsArea::buildStartPanel() {
    using platform::Keyed;
    QWidget* panel = NewPanel("pnlStart");
    auto* layout = new QVBoxLayout(panel);
    chkStartAutoRunning_ = Named(Keyed("LoginWnd_BtnAutoRunning", new QCheckBox), "chkStartAutoRunning");
    layout->addWidget(chkStartAutoRunning_);
    auto* autoConnection = new QHBoxLayout;
    chkStartAutoConnection_ = Named(Keyed("LoginWnd_BtnAutoConnection", new QCheckBox), "chkStartAutoConnection");
    cmbAutoConnection_ = Named(new QComboBox, "cmbAutoConnection");
    cmbAutoConnection_->setEditable(true);
    cmbAutoConnection_->setInsertPolicy(QComboBox::NoInsert);
    cmbAutoConnection_->setMinimumWidth(180);
    // The check box beside it says what the list is for.
    platform::SetSpokenName(cmbAutoConnection_, platform::SpokenLabel(chkStartAutoConnection_->text()));
    autoConnection->addWidget(chkStartAutoConnection_);
    autoConnection->addWidget(cmbAutoConnection_, 1);
    layout->addLayout(autoConnection);
    // Reconnect after a drop, sleep or network change, and when to give up.
    chkReconnect_ = Named(Keyed("Settings_ReconnectAutomatically", new QCheckBox), "chkReconnectAutomatically");
    layout->addWidget(chkReconnect_);
    auto* giveUp = new QHBoxLayout;
    auto* giveUpLabel = Keyed("Settings_ReconnectGiveUp", new QLabel);
    spnReconnectGiveUp_ = Named(new QSpinBox, "spnReconnectGiveUp");
    spnReconnectGiveUp_->setRange(0, kReconnectGiveUpLongest);
    spnReconnectGiveUp_->setSpecialValueText(Q(platform::L("Settings_ReconnectNever")));
    platform::LabelFor(giveUpLabel, spnReconnectGiveUp_);
    giveUp->addWidget(giveUpLabel);
    giveUp->addWidget(spnReconnectGiveUp_);
    giveUp->addStretch();
    layout->addLayout(giveUp);
    layout->addStretch();
    auto* save = new QHBoxLayout;
    auto* btnSave = Named(Keyed("LoginWnd_BtnSaveSettings", new QPushButton), "btnStartSave");
    save->addStretch();
    save->addWidget(btnSave);
    layout->addLayout(save);

    connect(chkStartAutoRunning_, &QCheckBox::clicked, this, [this] { StartAutoRunningBtnClick(); });
    connect(chkStartAutoConnection_, &QCheckBox::clicked, this, [this] { StartAutoConnectionBtnClick(); });
    connect(chkReconnect_, &QCheckBox::toggled, spnReconnectGiveUp_, &QSpinBox::setEnabled);
    connect(btnSave, &QPushButton::clicked, this, [this] { StartSaveBtnClick(); });
    return panel;
}

}  // namespace kest::config
