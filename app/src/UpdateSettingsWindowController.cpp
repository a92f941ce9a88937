// SPDX-License-Identifier: Apache-2.0
#include "app/UpdateSettingsWindowController.h"
#include "platform/AccessibleText.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>

#include "app/WindowFrame.h"
#include "platform/Alerts.h"
#include "platform/Defaults.h"
#include "platform/KeyedText.h"
#include "platform/Log.h"
#include "platform/Updater.h"

namespace kest::app {
namespace {

QCheckBox* NewCheckBox(QWidget* parent, const char* name, const char* key) {
    auto* box = platform::Keyed(key, new QCheckBox(parent));
    box->setObjectName(name);
    return box;
}

QLabel* NewLabel(QWidget* parent, const char* name, const char* key) {
    auto* label = platform::Keyed(key, new QLabel(parent));
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A setting that could not be saved is said, and its box shows the stored value again.
void SaveFailed(const std::string& error) {
    platform::CurrentAlerts().information(platform::L("UpdaterWnd_SaveFailed"), error);
}

}  // namespace

namespace {
constexpr double kSecondsPerHour = 3600;
}  // namespace

double IntervalFieldValue(const std::string& text) {
    // The same reading in every locale: the decimal point is a dot.
    static const QRegularExpression leading(R"(^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?))");
    QRegularExpressionMatch match = leading.match(QString::fromStdString(text));
    if (!match.hasMatch()) return 0;
    bool ok = false;
    double value = QLocale::c().toDouble(match.captured(1), &ok);
    return ok && std::isfinite(value) ? value : 0;
}

UpdateSettingsWindowController::UpdateSettingsWindowController(platform::Updater& updater, platform::Defaults& defaults,
                                                               QWidget* parent)
    : QWidget(parent, Qt::Window), updater_(updater), defaults_(defaults) {
    setObjectName("UpdateSettingsWindowController");
    PrepareFixedFrame(this);
    platform::KeyedTitle("UpdaterWnd_Title", this);

    QLabel* titleInformation = NewLabel(this, "titleInformation", "UpdaterWnd_titleInformation");
    titleInformation->setWordWrap(true);
    m_btnCheckUpdate = NewCheckBox(this, "m_btnCheckUpdate", "UpdaterWnd_AutoCheck");
    m_btnAutoDownload = NewCheckBox(this, "m_btnAutoDownload", "UpdaterWnd_AutoDownload");
    m_btnSendProfileInfo = NewCheckBox(this, "m_btnSendProfileInfo", "UpdaterWnd_sendProfileInfo");
    m_btnHasLaunch = NewCheckBox(this, "m_btnHasLaunch", "UpdaterWnd_HaslaunchedBefore");
    // KestVPN sets this flag itself at start; it is no choice of the user's.
    m_btnHasLaunch->hide();
    QLabel* checkInformation = NewLabel(this, "checkInformation", "UpdaterWnd_checkInformation");
    m_txtTimeInterval = new QLineEdit(this);
    m_txtTimeInterval->setObjectName("m_txtTimeInterval");
    m_txtTimeInterval->setFixedWidth(110);
    m_txtTimeInterval->setMaxLength(32);
    // In hours, as a user thinks of an update check; stored in seconds.
    QLabel* seconds = NewLabel(this, "seconds", "UpdaterWnd_seconds");
    QLabel* floorNote = NewLabel(this, "lbIntervalFloor", "UpdaterWnd_IntervalFloor");
    floorNote->setWordWrap(true);
    floorNote->setEnabled(false);

    platform::LabelFor(checkInformation, m_txtTimeInterval);
    auto* interval = new QHBoxLayout;
    interval->addWidget(checkInformation);
    interval->addWidget(m_txtTimeInterval);
    interval->addWidget(seconds);
    interval->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    column->addWidget(titleInformation);
    column->addWidget(m_btnCheckUpdate);
    column->addWidget(m_btnAutoDownload);
    column->addWidget(m_btnSendProfileInfo);
    column->addWidget(m_btnHasLaunch);
    column->addLayout(interval);
    column->addWidget(floorNote);
    titleInformation->setMinimumWidth(420);

    LoadData();
    // The user's own changes only: filling the form above writes nothing.
    connect(m_btnCheckUpdate, &QCheckBox::clicked, this, &UpdateSettingsWindowController::OnClickEnableAutoUpdate);
    connect(m_btnAutoDownload, &QCheckBox::clicked, this, &UpdateSettingsWindowController::OnClickEnableAutoDownload);
    connect(m_btnSendProfileInfo, &QCheckBox::clicked, this,
            &UpdateSettingsWindowController::OnClickEnableSendProfileInfo);
    connect(m_btnHasLaunch, &QCheckBox::clicked, this, &UpdateSettingsWindowController::OnClickEnableHasLaunchedBefore);
    connect(m_txtTimeInterval, &QLineEdit::textEdited, this, &UpdateSettingsWindowController::OnTextChanged);
}

void UpdateSettingsWindowController::LoadData() {
    m_btnCheckUpdate->setChecked(updater_.automaticallyChecksForUpdates());
    m_btnAutoDownload->setChecked(updater_.automaticallyDownloadsUpdates());
    m_btnSendProfileInfo->setChecked(updater_.sendsSystemProfile());
    m_btnHasLaunch->setChecked(defaults_.boolForKey(platform::kSUHasLaunchedBefore).value_or(false));
    m_txtTimeInterval->setText(QString::number(updater_.updateCheckInterval() / kSecondsPerHour, 'g', 15));
}

void UpdateSettingsWindowController::showWithFixedFrame() { ShowWithFixedFrame(this); }

void UpdateSettingsWindowController::OnClickEnableAutoUpdate() {
    std::string error;
    if (updater_.setAutomaticallyChecksForUpdates(m_btnCheckUpdate->checkState() == Qt::Checked, &error)) return;
    m_btnCheckUpdate->setChecked(updater_.automaticallyChecksForUpdates());
    SaveFailed(error);
}

void UpdateSettingsWindowController::OnClickEnableAutoDownload() {
    std::string error;
    if (updater_.setAutomaticallyDownloadsUpdates(m_btnAutoDownload->checkState() == Qt::Checked, &error)) return;
    m_btnAutoDownload->setChecked(updater_.automaticallyDownloadsUpdates());
    SaveFailed(error);
}

void UpdateSettingsWindowController::OnClickEnableSendProfileInfo() {
    std::string error;
    if (updater_.setSendsSystemProfile(m_btnSendProfileInfo->checkState() == Qt::Checked, &error)) return;
    m_btnSendProfileInfo->setChecked(updater_.sendsSystemProfile());
    SaveFailed(error);
}

void UpdateSettingsWindowController::OnClickEnableHasLaunchedBefore() {
    std::string error;
    bool on = m_btnHasLaunch->checkState() == Qt::Checked;
    if (defaults_.setObject(platform::kSUHasLaunchedBefore, platform::PlistValue(on), &error)) return;
    platform::Log("update preferences: cannot save the launched-before flag: %s", error.c_str());
    m_btnHasLaunch->setChecked(defaults_.boolForKey(platform::kSUHasLaunchedBefore).value_or(false));
    SaveFailed(error);
}

void UpdateSettingsWindowController::OnTextChanged() {
    // What was typed stays in the field when it cannot be saved.
    std::string error;
    const double hours = IntervalFieldValue(m_txtTimeInterval->text().toStdString());
    if (!updater_.setUpdateCheckInterval(hours * kSecondsPerHour, &error))
        SaveFailed(error);
}

}  // namespace kest::app
