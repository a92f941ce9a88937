// SPDX-License-Identifier: Apache-2.0
#include "app/ProductAboutViewController.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/Log.h"
#include "app/DiagnosticsExport.h"
#include "app/WindowFrame.h"
#include "platform/Bundle.h"
#include "platform/KeyedText.h"
#include "platform/Localization.h"

namespace kest::app {
namespace {

const QWidget* g_aboutWindow = nullptr;

QLabel* NewLabel(QWidget* parent, const char* name, const std::string& text) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(text));
    return label;
}

}  // namespace

bool IsAboutWndShow() { return g_aboutWindow != nullptr && g_aboutWindow->isVisible(); }

ProductAboutViewController::ProductAboutViewController(std::function<std::string()> featureCode, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName("ProductAboutViewController");
    PrepareFixedFrame(this);
    g_aboutWindow = this;
    const platform::Bundle& bundle = platform::Bundle::main();

    platform::KeyedTitle("About_US", this);
    // The colon is the full-width one, in both languages.
    QLabel* lbFeatureCode = NewLabel(this, "lbFeatureCode",
                                     platform::L("Hardware_FeatureCode") + "\xEF\xBC\x9A" +
                                         (featureCode ? featureCode() : std::string()));
    lbFeatureCode->setProperty(platform::kL10nKeyProperty, "Hardware_FeatureCode");
    lbFeatureCode->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QLabel* lbCurrentVersion =
        NewLabel(this, "lbCurrentVersion", platform::L("Current_Verion") + bundle.shortVersion());
    lbCurrentVersion->setProperty(platform::kL10nKeyProperty, "Current_Verion");
    // The notice in the user's language where the tables have it, as a
    // localized Info.plist would give it; else the bundle's own.
    std::string copyright = platform::Localization::shared().contains("NSHumanReadableCopyright")
                                ? platform::L("NSHumanReadableCopyright")
                                : bundle.infoString("NSHumanReadableCopyright");
    QLabel* lbCopyright = NewLabel(this, "lbCopyright", copyright);
    platform::Log("打印信息%s", copyright.c_str());

    QLabel* lbLicense = NewLabel(this, "lbLicense", platform::L("About_License"));
    lbLicense->setProperty(platform::kL10nKeyProperty, "About_License");
    // The licences of the libraries we link, a file of the bundle opened in
    // the desktop's viewer; a bundle without it offers nothing to open.
    auto* btnThirdParty = new QPushButton(QString::fromStdString(platform::L("About_ThirdParty")), this);
    btnThirdParty->setObjectName("btnThirdParty");
    btnThirdParty->setProperty(platform::kL10nKeyProperty, "About_ThirdParty");
    const std::string thirdParty = bundle.pathForResource("THIRD-PARTY", "md");
    btnThirdParty->setEnabled(!thirdParty.empty());
    connect(btnThirdParty, &QPushButton::clicked, this, [thirdParty] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(thirdParty)));
    });

    auto* ivLogo = new QLabel(this);
    ivLogo->setObjectName("ivLogo");
    // Drawn from the vector logo at the screen's scale, so it stays sharp at
    // 2x; the large raster icon where the vector one is missing.
    std::string logoPath = bundle.pathForResource("AppIcon", "svg");
    if (logoPath.empty()) logoPath = bundle.pathForResource("AppIcon", "png");
    const QIcon logo(QString::fromStdString(logoPath));
    if (!logo.isNull()) ivLogo->setPixmap(logo.pixmap(QSize(96, 96), ivLogo->devicePixelRatioF()));
    ivLogo->setFixedSize(96, 96);
    ivLogo->setAccessibleName(QString::fromStdString(platform::L("LoginWnd_Title")));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addStretch(1);
    texts->addWidget(lbCurrentVersion);
    texts->addWidget(lbFeatureCode);
    texts->addWidget(lbCopyright);
    texts->addWidget(lbLicense);
    texts->addWidget(btnThirdParty, 0, Qt::AlignLeft);

    // The diagnostics report for support.
    auto* btnExportDiagnostics = platform::Keyed("About_ExportDiagnostics", new QPushButton(this));
    btnExportDiagnostics->setObjectName("btnExportDiagnostics");
    connect(btnExportDiagnostics, &QPushButton::clicked, this,
            [this, btnExportDiagnostics] { ExportDiagnostics(this, btnExportDiagnostics); });
    texts->addWidget(btnExportDiagnostics, 0, Qt::AlignLeft);

    texts->addStretch(1);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(20);
    row->addWidget(ivLogo, 0, Qt::AlignTop);
    row->addLayout(texts);
}

ProductAboutViewController::~ProductAboutViewController() {
    if (g_aboutWindow == this) g_aboutWindow = nullptr;
}

void ProductAboutViewController::showWithFixedFrame() { ShowWithFixedFrame(this); }

void ProductAboutViewController::closeEvent(QCloseEvent* event) {
    hide();
    event->ignore();
}

}  // namespace kest::app
