// Alerts on Qt widgets. Without fields a QMessageBox serves; with fields a
// small dialog lays out the message, the labelled fields and the buttons, the
// first button rightmost and default as on the reference platform.
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "platform/Alerts.h"

namespace kest::platform {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Shows image bytes on the button; bytes Qt cannot read leave it empty.
void ShowImage(QPushButton* button, const std::vector<uint8_t>& bytes) {
    QPixmap pixmap;
    pixmap.loadFromData(bytes.data(), static_cast<uint>(bytes.size()));
    button->setIcon(QIcon(pixmap));
    button->setIconSize(pixmap.size());
}

bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// Runs the dialog application-modal, or free-standing while other windows
// stay usable; answers its result code once it is closed.
int Show(QDialog& dialog, bool modal) {
    if (modal) return dialog.exec();
    dialog.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    int result = QDialog::Rejected;
    QObject::connect(&dialog, &QDialog::finished, &loop, [&](int r) {
        result = r;
        loop.quit();
    });
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    loop.exec();
    return result;
}

AlertResponse RunMessageBox(const AlertRequest& request, const std::vector<std::string>& buttons) {
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setText(Q(request.message));
    box.setInformativeText(Q(request.informative));
    std::vector<QAbstractButton*> pushButtons;
    for (const auto& label : buttons) pushButtons.push_back(box.addButton(Q(label), QMessageBox::ActionRole));
    box.setDefaultButton(static_cast<QPushButton*>(pushButtons.front()));
    box.setEscapeButton(pushButtons.back());
    Show(box, request.modal);
    AlertResponse response;
    response.button = static_cast<int>(buttons.size()) - 1;  // closed: as the escape button
    for (size_t i = 0; i < pushButtons.size(); ++i)
        if (box.clickedButton() == pushButtons[i]) response.button = static_cast<int>(i);
    return response;
}

AlertResponse RunFieldDialog(const AlertRequest& request, const std::vector<std::string>& buttons) {
    QDialog dialog;
    dialog.setWindowTitle(QCoreApplication::applicationName());
    auto* layout = new QVBoxLayout(&dialog);
    auto* message = new QLabel(Q(request.message));
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    message->setWordWrap(true);
    layout->addWidget(message);
    if (!request.informative.empty()) {
        auto* informative = new QLabel(Q(request.informative));
        informative->setWordWrap(true);
        layout->addWidget(informative);
    }
    auto* form = new QFormLayout;
    std::vector<QLineEdit*> edits;
    for (const auto& field : request.fields) {
        auto* edit = new QLineEdit(Q(field.text));
        if (field.secure) edit->setEchoMode(QLineEdit::Password);
        edits.push_back(edit);
        if (field.image.empty()) {
            form->addRow(Q(field.label), edit);
            continue;
        }
        // Label, image and field in one row; the image is a flat button.
        auto* row = new QHBoxLayout;
        auto* image = new QPushButton;
        image->setObjectName("alertImage");
        image->setFlat(true);
        image->setFocusPolicy(Qt::NoFocus);
        ShowImage(image, field.image);
        if (field.reloadImage) {
            auto reload = field.reloadImage;
            QObject::connect(image, &QPushButton::clicked, image, [image, reload] {
                std::vector<uint8_t> next = reload();
                if (!next.empty()) ShowImage(image, next);
            });
        }
        row->addWidget(image);
        row->addWidget(edit);
        form->addRow(Q(field.label), row);
    }
    layout->addLayout(form);
    auto* row = new QHBoxLayout;
    row->addStretch();
    int chosen = static_cast<int>(buttons.size()) - 1;  // closed: as the last button
    for (size_t i = buttons.size(); i-- > 0;) {
        auto* button = new QPushButton(Q(buttons[i]));
        if (i == 0) button->setDefault(true);
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &chosen, i] {
            chosen = static_cast<int>(i);
            dialog.accept();
        });
        row->addWidget(button);
    }
    layout->addLayout(row);
    if (!edits.empty()) edits.front()->setFocus();
    Show(dialog, request.modal);
    AlertResponse response;
    response.button = chosen;
    for (auto* edit : edits) response.fieldTexts.push_back(edit->text().toStdString());
    return response;
}

// Widgets live on the main thread only: a call from another thread is run
// there while the caller waits.
template <typename Fn>
void OnMainThread(Fn fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread())
        fn();
    else
        QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

}  // namespace

void QtAlerts::information(const std::string& message, const std::string& informative) {
    if (!HaveWidgets()) return;
    AlertRequest request;
    request.message = message;
    request.informative = informative;
    request.buttons = {"OK"};
    OnMainThread([&] { RunMessageBox(request, request.buttons); });
}

AlertResponse QtAlerts::run(const AlertRequest& request) {
    AlertResponse response;
    if (!HaveWidgets()) {
        response.button = -1;  // nobody could answer
        for (const auto& field : request.fields) response.fieldTexts.push_back(field.text);
        return response;
    }
    std::vector<std::string> buttons = request.buttons;
    if (buttons.empty()) buttons.push_back("OK");
    OnMainThread([&] {
        response = request.fields.empty() ? RunMessageBox(request, buttons) : RunFieldDialog(request, buttons);
    });
    return response;
}

}  // namespace kest::platform
