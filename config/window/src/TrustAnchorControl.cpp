// SPDX-License-Identifier: Apache-2.0
// The trust-anchor control of the settings segment: the CA a user trusts for
// gateway certificates besides the system's. It is set only from a file the
// user picks here, with the same checks as the command-line client.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "WindowText.h"
#include "config/store/SettingsStore.h"
#include "config/store/TrustAnchor.h"
#include "config/window/SettingsArea.h"
#include "platform/FilePanels.h"
#include "platform/KeyedText.h"
#include "platform/Localization.h"
#include "platform/WidgetName.h"

namespace kest::config {

using platform::Keyed;
using platform::L;
using platform::Named;

namespace {

// Certificate text is outside text: never rich text, and long names wrap
// anywhere rather than widen the panel.
QLabel* FactLabel(const char* name) {
    auto* label = Named(new QLabel, name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

QWidget* SettingsArea::buildTrustAnchorGroup() {
    auto* group = Named(new QGroupBox, "grpTrustAnchor");
    auto* layout = new QVBoxLayout(group);
    auto* title = Named(Keyed("TrustAnchor_Title", new QLabel), "lbTrustAnchorTitle");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    auto* explain = Named(Keyed("TrustAnchor_Explain", new QLabel), "lbTrustAnchorExplain");
    explain->setWordWrap(true);
    layout->addWidget(explain);
    lbTrustAnchorSubject_ = FactLabel("lbTrustAnchorSubject");
    lbTrustAnchorFingerprint_ = FactLabel("lbTrustAnchorFingerprint");
    layout->addWidget(lbTrustAnchorSubject_);
    layout->addWidget(lbTrustAnchorFingerprint_);
    auto* buttons = new QHBoxLayout;
    btnChooseTrustAnchor_ = Named(Keyed("TrustAnchor_Choose", new QPushButton), "btnChooseTrustAnchor");
    btnRemoveTrustAnchor_ = Named(Keyed("TrustAnchor_Remove", new QPushButton), "btnRemoveTrustAnchor");
    // What the choice is for, when a screen reader lands on the button.
    btnChooseTrustAnchor_->setAccessibleDescription(explain->text());
    buttons->addWidget(btnChooseTrustAnchor_);
    buttons->addWidget(btnRemoveTrustAnchor_);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(btnChooseTrustAnchor_, &QPushButton::clicked, this, [this] { ChooseTrustAnchorBtnClick(); });
    connect(btnRemoveTrustAnchor_, &QPushButton::clicked, this, [this] { RemoveTrustAnchorBtnClick(); });
    loadTrustAnchor();
    return group;
}

void SettingsArea::loadTrustAnchor() {
    const std::string path = store_.trustAnchorFile();
    CertificateSummary summary;
    const CheckResult readable = DescribeTrustAnchor(store_, &summary);
    if (path.empty()) {
        lbTrustAnchorSubject_->setText(Q(L("TrustAnchor_None")));
        lbTrustAnchorFingerprint_->clear();
    } else if (!readable) {
        lbTrustAnchorSubject_->setText(Q(FillKey("TrustAnchor_Unreadable", path)));
        lbTrustAnchorFingerprint_->clear();
    } else {
        lbTrustAnchorSubject_->setText(Q(FillKey("TrustAnchor_Subject", summary.subject)));
        lbTrustAnchorFingerprint_->setText(Q(FillKey("TrustAnchor_Fingerprint", summary.sha256Fingerprint)));
    }
    lbTrustAnchorFingerprint_->setVisible(!lbTrustAnchorFingerprint_->text().isEmpty());
    btnRemoveTrustAnchor_->setEnabled(!path.empty());
    // The scroll area does not pass its panels' new height on by itself.
    if (panelScroll_) panelScroll_->updateGeometry();
    const bool changed = shownTrustAnchor_ && *shownTrustAnchor_ != path;
    shownTrustAnchor_ = path;
    if (changed && host_.trustAnchorChanged) host_.trustAnchorChanged();
}

void SettingsArea::ChooseTrustAnchorBtnClick() {
    std::optional<std::string> path =
        platform::CurrentFilePanels().choose(platform::PanelKind::File, L("TrustAnchor_PanelTitle"), this);
    if (!path) return;
    const TrustAnchorChange change = ChangeTrustAnchor(store_, *path);
    if (!change.check) {
        ShowKeyAlert(CheckMessage(change.check));
    } else if (!change.stored) {
        ShowStoreFailure(change.stored);
    }
    loadTrustAnchor();
}

void SettingsArea::RemoveTrustAnchorBtnClick() {
    const TrustAnchorChange change = ChangeTrustAnchor(store_, {});
    if (!change.stored) ShowStoreFailure(change.stored);
    loadTrustAnchor();
}

void SettingsArea::showTrustAnchor() {
    segmentClick(SettingsSegment::Settings);
    loadTrustAnchor();
    btnChooseTrustAnchor_->setFocus(Qt::OtherFocusReason);
    // Once the panel is laid out with the texts just shown.
    QTimer::singleShot(0, this, [this] { panelScroll_->ensureWidgetVisible(btnChooseTrustAnchor_); });
}

}  // namespace kest::config
