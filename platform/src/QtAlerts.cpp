// SPDX-License-Identifier: Apache-2.0
// Alerts on Qt widgets: one small dialog lays out an icon, the message, the
// informative text, the labelled fields and the buttons, the first button
// rightmost and default as on the reference platform.
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTextLayout>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "platform/QtAlerts.h"
#include "platform/AccessibleText.h"
#include "platform/GatewayImage.h"
#include "platform/Localization.h"

namespace kest::platform {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QtAlerts::ShownHook& Hook() {
    static QtAlerts::ShownHook hook;
    return hook;
}

bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// A path or an address is read as one piece: word joiners between its
// characters keep the line from breaking inside it (slashes and hyphens are
// break opportunities otherwise). Only what is shown changes.
QString KeepPathsWhole(const QString& text) {
    static const QChar kWordJoiner(0x2060);
    static const QRegularExpression pathLike(R"([^\s]*/[^\s]*)");
    QString shown;
    qsizetype done = 0;
    for (auto match = pathLike.globalMatch(text); match.hasNext();) {
        QRegularExpressionMatch path = match.next();
        shown += text.mid(done, path.capturedStart() - done);
        const QString piece = path.captured();
        for (qsizetype i = 0; i < piece.size(); ++i) {
            shown += piece[i];
            // Not inside a surrogate pair, not after the last character.
            if (i + 1 < piece.size() && !piece[i].isHighSurrogate()) shown += kWordJoiner;
        }
        done = path.capturedEnd();
    }
    return shown + text.mid(done);
}

// Texts may come from a gateway or the tunnel service: plain text only, and
// nothing in them is ever opened.
QLabel* PlainLabel(const std::string& text) {
    auto* label = new QLabel(KeepPathsWhole(Q(text)));
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

// The clickable picture of a field: the checked image, or a reload symbol in
// an area of the usual size when there is none (yet).
void ShowImage(QPushButton* button, const QImage& image) {
    if (image.isNull()) {
        button->setIcon(button->style()->standardIcon(QStyle::SP_BrowserReload));
        button->setIconSize(QSize(24, 24));
        button->setMinimumSize(120, 40);
        return;
    }
    button->setIcon(QIcon(QPixmap::fromImage(image)));
    button->setIconSize(image.size());
    button->setMinimumSize(image.size());
}

// One reload at a time per image; the dialog's caller waits for the last.
struct ImageReload {
    QPointer<QPushButton> button;
    std::function<std::vector<uint8_t>()> reload;
    bool inFlight = false;
    QPointer<QEventLoop> waiter;

    static void start(const std::shared_ptr<ImageReload>& self) {
        if (self->inFlight) return;
        self->inFlight = true;
        if (self->button) self->button->setEnabled(false);
        QThreadPool::globalInstance()->start([self] {
            QImage image = DecodeGatewayImage(self->reload());
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, image] {
                    self->inFlight = false;
                    if (self->button) {
                        self->button->setEnabled(true);
                        if (!image.isNull()) ShowImage(self->button, image);
                    }
                    if (self->waiter) self->waiter->quit();
                },
                Qt::QueuedConnection);
        });
    }

    void waitUntilDone() {
        while (inFlight) {
            QEventLoop loop;
            waiter = &loop;
            loop.exec();
        }
    }
};

// The lines a text wraps into at a width.
int LineCount(const QString& text, const QFont& font, int width) {
    int lines = 0;
    for (const QString& paragraph : text.split('\n')) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
    }
    return lines;
}

// A width for a wrapped text that fills its lines evenly, so the last line
// is not a lone word: the narrowest width (from least) that needs no more
// lines than the widest allowed width does.
int BalancedWidth(const QLabel* label, int least, int most) {
    const QString text = label->text();
    const QFont font = label->font();
    const int lines = LineCount(text, font, most);
    int low = least, high = most;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (LineCount(text, font, middle) <= lines)
            high = middle;
        else
            low = middle + 1;
    }
    int widest = high + 2;
    // A word that cannot wrap (a path kept whole) is never cut off.
    constexpr int kLongestWord = 900;
    const QFontMetrics metrics(font);
    for (const QString& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        widest = std::max(widest, std::min(kLongestWord, metrics.horizontalAdvance(word) + 2));
    return widest;
}

// The heading and the body of a message, split at its first line break.
std::pair<std::string, std::string> HeadingAndBody(const std::string& message) {
    if (size_t at = message.find('\n'); at != std::string::npos) return {message.substr(0, at), message.substr(at + 1)};
    return {message, {}};
}

QStyle::StandardPixmap IconOf(AlertKind kind) {
    switch (kind) {
        case AlertKind::Question:
            return QStyle::SP_MessageBoxQuestion;
        case AlertKind::Warning:
            return QStyle::SP_MessageBoxWarning;
        case AlertKind::Error:
            return QStyle::SP_MessageBoxCritical;
        case AlertKind::Automatic:
        case AlertKind::Information:
            break;
    }
    return QStyle::SP_MessageBoxInformation;
}

const char* KindName(AlertKind kind) {
    switch (kind) {
        case AlertKind::Question:
            return "question";
        case AlertKind::Warning:
            return "warning";
        case AlertKind::Error:
            return "error";
        case AlertKind::Automatic:
        case AlertKind::Information:
            break;
    }
    return "information";
}

// Shows the dialog, hands it to the shown hook, then waits for it unless the
// hook answered it already.
void Show(QDialog& dialog, bool modal) {
    dialog.setWindowModality(modal ? Qt::ApplicationModal : Qt::NonModal);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    // A copy: the hook may clear itself while it runs.
    if (QtAlerts::ShownHook hook = Hook()) hook(&dialog);
    if (!dialog.isVisible()) return;
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

AlertResponse RunDialog(const AlertRequest& request, const std::vector<std::string>& buttons) {
    QDialog dialog;
    dialog.setObjectName("alert");
    dialog.setWindowTitle(QCoreApplication::applicationName());
    // A screen reader announces the question with the window.
    dialog.setAccessibleDescription(Q(request.message));
    auto* outer = new QHBoxLayout(&dialog);
    const AlertKind kind = ShownKind(request);
    auto* icon = new QLabel;
    icon->setObjectName("alertIcon");
    icon->setProperty("alertKind", KindName(kind));
    icon->setPixmap(dialog.style()->standardIcon(IconOf(kind)).pixmap(QSize(48, 48), dialog.devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    outer->addWidget(icon);
    auto* layout = new QVBoxLayout;
    outer->addLayout(layout, 1);

    // The message's first line is the heading, in bold; what follows it,
    // and the informative text, is body text in the regular weight.
    auto [heading, body] = HeadingAndBody(request.message);
    QLabel* message = PlainLabel(heading);
    message->setObjectName("alertMessage");
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);
    std::vector<QLabel*> texts{message};
    if (!request.informative.empty()) body += (body.empty() ? "" : "\n") + request.informative;
    if (!body.empty()) {
        QLabel* informative = PlainLabel(body);
        informative->setObjectName("alertInformative");
        layout->addWidget(informative);
        texts.push_back(informative);
    }
    constexpr int kLeastWidth = 320, kMostWidth = 520;
    int width = kLeastWidth;
    for (QLabel* text : texts) width = std::max(width, BalancedWidth(text, kLeastWidth, kMostWidth));
    for (QLabel* text : texts) text->setFixedWidth(width);

    auto* form = new QFormLayout;
    std::vector<QLineEdit*> edits;
    std::vector<std::shared_ptr<ImageReload>> reloads;
    for (size_t i = 0; i < request.fields.size(); ++i) {
        const AlertField& field = request.fields[i];
        auto* edit = new QLineEdit(Q(field.text));
        edit->setObjectName(QString("alertField%1").arg(i));
        if (field.secure) edit->setEchoMode(QLineEdit::Password);
        edits.push_back(edit);
        QLabel* label = PlainLabel(field.label);
        label->setWordWrap(false);
        // A field without a label of its own is named by the question.
        label->setBuddy(edit);
        edit->setAccessibleName(SpokenLabel(Q(field.label.empty() ? request.message : field.label)));
        if (field.image.empty() && !field.reloadImage) {
            form->addRow(label, edit);
            continue;
        }
        // Label, image and field in one row; the image is a flat button.
        auto* row = new QHBoxLayout;
        auto* image = new QPushButton;
        image->setObjectName("alertImage");
        image->setFlat(true);
        image->setFocusPolicy(Qt::NoFocus);
        image->setCursor(Qt::PointingHandCursor);
        ShowImage(image, DecodeGatewayImage(field.image));
        if (field.reloadImage) {
            auto reload = std::make_shared<ImageReload>();
            reload->button = image;
            reload->reload = field.reloadImage;
            reloads.push_back(reload);
            QObject::connect(image, &QPushButton::clicked, image, [reload] { ImageReload::start(reload); });
        }
        row->addWidget(image);
        row->addWidget(edit, 1);
        form->addRow(label, row);
    }
    layout->addLayout(form);

    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* defaultButton = nullptr;
    // Closed (Escape, close button): as the cancel button, else the last.
    const int count = static_cast<int>(buttons.size());
    int chosen = request.cancelButton >= 0 && request.cancelButton < count ? request.cancelButton : count - 1;
    for (size_t i = buttons.size(); i-- > 0;) {
        auto* button = new QPushButton(Q(buttons[i]));
        button->setObjectName(QString("alertButton%1").arg(i));
        if (i == 0) {
            button->setDefault(true);
            defaultButton = button;
        }
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &chosen, i] {
            chosen = static_cast<int>(i);
            dialog.accept();
        });
        row->addWidget(button);
    }
    layout->addLayout(row);
    // Enter answers the default button: the first field takes the typing
    // (Enter there presses the default), else the default button itself has
    // the focus. Left alone, the focus would go to the leftmost button, and
    // a focused button is what Enter presses.
    if (!edits.empty())
        edits.front()->setFocus();
    else if (defaultButton)
        defaultButton->setFocus();

    Show(dialog, request.modal);
    for (auto& reload : reloads) reload->waitUntilDone();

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

void QtAlerts::setShownHook(ShownHook hook) { Hook() = std::move(hook); }

void QtAlerts::information(const std::string& message, const std::string& informative) {
    if (!HaveWidgets()) return;
    AlertRequest request;
    request.message = message;
    request.informative = informative;
    request.buttons = {L("OK")};
    request.kind = AlertKind::Information;
    OnMainThread([&] { RunDialog(request, request.buttons); });
}

AlertResponse QtAlerts::run(const AlertRequest& request) {
    AlertResponse response;
    if (!HaveWidgets()) {
        response.button = -1;  // nobody could answer
        for (const auto& field : request.fields) response.fieldTexts.push_back(field.text);
        return response;
    }
    std::vector<std::string> buttons = request.buttons;
    if (buttons.empty()) buttons.push_back(L("OK"));
    OnMainThread([&] { response = RunDialog(request, buttons); });
    return response;
}

}  // namespace kest::platform
