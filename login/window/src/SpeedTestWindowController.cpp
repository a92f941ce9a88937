// SPDX-License-Identifier: Apache-2.0
#include "login/window/SpeedTestWindowController.h"
#include "platform/AccessibleText.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "KeyedText.h"
#include "platform/Alerts.h"
#include "platform/DialogKeys.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "service/messages/Messages.h"

namespace kest::login {

using platform::L;

QString SpeedTestWindowController::TimeText(const std::string& ticks) {
    bool digits = !ticks.empty() && ticks.size() < 10 && ticks.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) return QString::fromStdString(ticks.empty() ? L("Unknow") : ticks);
    return QString::number(std::stoll(ticks) * 1000 / 60);
}

namespace {
bool Measured(const std::string& ticks) {
    return !ticks.empty() && ticks.size() < 10 && ticks.find_first_not_of("0123456789") == std::string::npos;
}
}  // namespace

int SpeedTestWindowController::FastestLine(const std::vector<std::string>& times) {
    int fastest = -1;
    long long best = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        if (!Measured(times[i])) continue;
        long long ticks = std::stoll(times[i]);
        if (fastest < 0 || ticks < best) {
            fastest = static_cast<int>(i);
            best = ticks;
        }
    }
    return fastest;
}

SpeedTestWindowController::SpeedTestWindowController(const std::vector<std::string>& addresses,
                                                     const std::vector<std::string>& times, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName("SpeedTestWindowController");
    setAttribute(Qt::WA_DeleteOnClose);
    // Title and close; no maximize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    for (size_t i = 0; i < addresses.size(); ++i) {
        addressDataSource_ << QString::fromStdString(addresses[i]);
        timeDataSource_ << TimeText(i < times.size() ? times[i] : std::string());
    }

    SetKeyedTitle(this, "Line detection", L("Line detection"));
    auto* layout = new QVBoxLayout(this);
    auto* instruction = new QLabel;
    instruction->setObjectName("lbLineInstruction");
    instruction->setWordWrap(true);
    SetKeyedText(instruction, "Line_Instruction", L("Line_Instruction"));
    layout->addWidget(instruction);
    table_ = new QTreeWidget;
    table_->setObjectName("tblAddressList");
    table_->setRootIsDecorated(false);
    table_->setColumnCount(2);
    table_->setHeaderLabels({QString::fromStdString(L("Line")), QString::fromStdString(L("Delay Time"))});
    table_->setProperty("l10nKey", "Line");
    platform::AccessibleKeyed("A11y_LineList", table_);
    const int fastest = FastestLine(times);
    const QIcon unreachableMark = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    for (qsizetype i = 0; i < addressDataSource_.size(); ++i) {
        auto* row = new QTreeWidgetItem(table_, {addressDataSource_[i], timeDataSource_[i]});
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        const size_t at = static_cast<size_t>(i);
        if (at >= times.size() || !Measured(times[at])) {
            // Did not answer the test: marked, still choosable, never preselected.
            row->setIcon(0, unreachableMark);
            row->setData(0, Qt::UserRole, true);
            const QString why = QString::fromStdString(L("Line_Unreachable_Tip"));
            row->setToolTip(0, why);
            row->setToolTip(1, why);
            row->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
            row->setForeground(1, palette().brush(QPalette::Disabled, QPalette::Text));
        } else if (static_cast<int>(i) == fastest) {
            QFont bold = row->font(0);
            bold.setBold(true);
            row->setFont(0, bold);
            row->setFont(1, bold);
            row->setToolTip(0, QString::fromStdString(L("Line_Fastest_Tip")));
        }
    }
    if (fastest >= 0) {
        table_->setCurrentItem(table_->topLevelItem(fastest));
        table_->topLevelItem(fastest)->setSelected(true);
    } else {
        table_->setCurrentItem(nullptr);
        table_->clearSelection();
    }
    table_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    layout->addWidget(table_);

    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton;
    cancel->setObjectName("btnSpeedCancelButton");
    SetKeyedText(cancel, "Cancel", L("Cancel"));
    auto* ok = new QPushButton;
    ok->setObjectName("btnSpeedOKButton");
    SetKeyedText(ok, "OK", L("OK"));
    ok->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(ok);
    layout->addLayout(row);
    // Enter takes the selected line, Escape is Cancel.
    platform::DialogKeys::install(this, ok, [this] { SpeedCancelButtonClick(); });
    connect(ok, &QPushButton::clicked, this, &SpeedTestWindowController::SpeedOKButtonClick);
    connect(cancel, &QPushButton::clicked, this, &SpeedTestWindowController::SpeedCancelButtonClick);
    connect(table_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        table_->setCurrentItem(item);
        SpeedOKButtonClick();
    });
}

void SpeedTestWindowController::showWindow() {
    adjustSize();
    resize(qMax(width(), 440), qMax(height(), 240));
    setFixedSize(size());
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
    activateWindow();
}

void SpeedTestWindowController::SpeedOKButtonClick() {
    QTreeWidgetItem* item = table_->currentItem();
    if (!item || !item->isSelected()) {
        ShowInformationMessage(L("SpeedErrorTitle"));
        return;
    }
    std::string line = addressDataSource_[table_->indexOfTopLevelItem(item)].toStdString();
    // Closed first: the choice may start a login that closes lists anyway.
    close();
    platform::Post(kSpeedTestChoice, line);
}

void SpeedTestWindowController::SpeedCancelButtonClick() { close(); }

}  // namespace kest::login
