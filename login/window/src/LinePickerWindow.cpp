#include "login/window/LinePickerWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/Alerts.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "KeyedText.h"

namespace kest::login {

using platform::L;

QString LinePickerWindow::TimeText(const std::string& ticks) {
    bool digits = !ticks.empty() && ticks.size() < 10 && ticks.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) return QString::fromStdString(ticks);
    return QString::number(std::stoll(ticks) * 1000 / 60);
}

LinePickerWindow::LinePickerWindow(const LineChoiceList& lines, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("SpeedTestWindowController");
    setAttribute(Qt::WA_DeleteOnClose);
    SetKeyedTitle(this, "Line detection", L("Line detection"));
    auto* layout = new QVBoxLayout(this);
    table_ = new QTreeWidget;
    table_->setObjectName("tblAddressList");
    table_->setRootIsDecorated(false);
    table_->setColumnCount(2);
    table_->setHeaderLabels({QString::fromStdString(L("Line")), QString::fromStdString(L("Delay Time"))});
    table_->setProperty("l10nKey", "Line");
    for (size_t i = 0; i < lines.addresses.size(); ++i) {
        std::string time = i < lines.times.size() ? lines.times[i] : std::string();
        new QTreeWidgetItem(table_, {QString::fromStdString(lines.addresses[i]), TimeText(time)});
    }
    table_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(table_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton;
    cancel->setObjectName("btnCancel");
    SetKeyedText(cancel, "Cancel", L("Cancel"));
    auto* ok = new QPushButton;
    ok->setObjectName("btnOK");
    SetKeyedText(ok, "OK", L("OK"));
    ok->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(ok);
    layout->addLayout(row);
    connect(ok, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    resize(420, 240);
}

void LinePickerWindow::OKBtnClick() {
    QTreeWidgetItem* item = table_->currentItem();
    if (!item) {
        platform::CurrentAlerts().information(L("SpeedErrorTitle"), "");
        return;
    }
    std::string line = item->text(0).toStdString();
    close();
    platform::NotificationCenter::shared().post("SpeedTestWindowControllerInformation", line);
}

}  // namespace kest::login
