// SPDX-License-Identifier: Apache-2.0
// Alerts: the scripted alerts of the tests, and the Qt alerts driven through
// their real widgets (offscreen): buttons, labelled plain and secure fields,
// application-modal and free-standing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/Alerts.h"
#include "platform/GatewayImage.h"
#include "platform/Log.h"
#include "platform/QtAlerts.h"

using kest::platform::AlertField;
using kest::platform::AlertRequest;
using kest::platform::AlertResponse;

namespace {

// The visible alert window, if any.
QDialog* ShownDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        if (d && d->isVisible()) return d;
    }
    return nullptr;
}

// Waits (in the alert's own event loop) for the alert to show, then acts on it.
void WhenShown(std::function<void(QDialog*)> act, int attempts = 500) {
    QTimer::singleShot(10, [act, attempts] {
        if (QDialog* d = ShownDialog()) {
            act(d);
        } else if (attempts > 0) {
            WhenShown(act, attempts - 1);
        } else {
            ADD_FAILURE() << "no alert was shown";
            QApplication::exit(1);
        }
    });
}

void Click(QDialog* d, const QString& label) {
    for (auto* b : d->findChildren<QAbstractButton*>()) {
        if (b->text() == label) {
            b->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << label.toStdString();
    d->reject();
}

QStringList Texts(QDialog* d) {
    QStringList texts;
    for (auto* l : d->findChildren<QLabel*>()) texts << l->text();
    return texts;
}

}  // namespace

TEST(ScriptedAlerts, RecordsRequestsAndAnswersFromTheQueue) {
    kest::platform::ScriptedAlerts alerts;
    kest::platform::SetCurrentAlerts(&alerts);
    AlertRequest proxy{.message = "Proxy credentials",
                       .buttons = {"OK"},
                       .fields = {{"User name:", false, ""}, {"Password:", true, ""}}};
    alerts.queueResponse(AlertResponse{0, {"alice", "s3cret"}});
    alerts.queueButton(1);

    AlertResponse r = kest::platform::CurrentAlerts().run(proxy);
    EXPECT_EQ(r.button, 0);
    EXPECT_EQ(r.fieldTexts, (std::vector<std::string>{"alice", "s3cret"}));
    // A queued answer without field texts keeps the fields' initial texts.
    AlertRequest clear{.message = "Delete all?",
                       .informative = "cannot be undone",
                       .buttons = {"OK", "Cancel"},
                       .fields = {{"Code", false, "initial"}}};
    r = kest::platform::CurrentAlerts().run(clear);
    EXPECT_EQ(r.button, 1);
    EXPECT_EQ(r.fieldTexts, std::vector<std::string>{"initial"});
    // An empty queue answers the first button.
    EXPECT_EQ(kest::platform::CurrentAlerts().run(clear).button, 0);
    kest::platform::CurrentAlerts().information("Saved", "details");

    ASSERT_EQ(alerts.requests().size(), 3u);
    EXPECT_EQ(alerts.requests()[0].fields[1].secure, true);
    EXPECT_EQ(alerts.requests()[1].informative, "cannot be undone");
    ASSERT_EQ(alerts.informations().size(), 1u);
    EXPECT_EQ(alerts.informations()[0].message, "Saved");
    alerts.clear();
    EXPECT_TRUE(alerts.requests().empty());
    kest::platform::SetCurrentAlerts(nullptr);
}

// Nothing installed (a program that set no alerts): no dialog appears even
// inside a QApplication, a question counts as dismissed, so no caller goes
// ahead on it, and only the texts shown, never what the fields hold, reach
// the log.
TEST(UnattendedAlerts, AreTheDefaultAnswerDismissedAndLogNoFieldText) {
    kest::platform::SetCurrentAlerts(nullptr);
    std::vector<std::string> lines;
    kest::platform::SetLogSink([&lines](const std::string& line) { lines.push_back(line); });
    AlertRequest ask{.message = "Proxy credentials",
                     .informative = "for proxy.example",
                     .buttons = {"OK", "Cancel"},
                     .fields = {{"User name:", false, "alice"}, {"Password:", true, "s3cret-typed"}}};
    AlertResponse r = kest::platform::CurrentAlerts().run(ask);
    kest::platform::CurrentAlerts().information("Settings saved", "");
    kest::platform::SetLogSink(nullptr);

    EXPECT_EQ(ShownDialog(), nullptr);
    EXPECT_EQ(r.button, -1);
    EXPECT_EQ(r.fieldTexts, (std::vector<std::string>{"alice", "s3cret-typed"}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Proxy credentials"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("for proxy.example"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Settings saved"), std::string::npos) << lines[1];
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("alice"), std::string::npos) << line;
    }
}

TEST(QtAlerts, InformationShowsTheTextsWithOneOkButton) {
    kest::platform::QtAlerts alerts;
    QStringList shown;
    int buttons = 0;
    WhenShown([&](QDialog* d) {
        EXPECT_EQ(d->objectName(), "alert");
        shown << d->findChild<QLabel*>("alertMessage")->text() << d->findChild<QLabel*>("alertInformative")->text();
        buttons = static_cast<int>(d->findChildren<QPushButton*>().size());
        EXPECT_TRUE(d->isModal());
        Click(d, "OK");
    });
    alerts.information("The gateway cannot be reached.", "Check the address.");
    EXPECT_EQ(shown, (QStringList{"The gateway cannot be reached.", "Check the address."}));
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(ShownDialog(), nullptr);
}

TEST(QtAlerts, AnswersTheButtonClickedOrTheCancelButtonWhenClosed) {
    kest::platform::QtAlerts alerts;
    const AlertRequest okFirst{.message = "Delete all connections?",
                               .informative = "This cannot be undone.",
                               .buttons = {"OK", "Cancel"}};
    // A question whose default is Cancel: closing it must never answer the
    // action button that comes last.
    const AlertRequest cancelFirst{.message = "Delete the connection?",
                                   .buttons = {"Cancel", "Delete"},
                                   .cancelButton = 0};
    auto escape = [](QDialog* d) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(d, &press);
    };
    auto enter = [](QDialog* d) {
        QWidget* target = d->focusWidget() ? d->focusWidget() : d;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    };
    struct Case {
        const char* name;
        const AlertRequest* request;
        std::function<void(QDialog*)> act;
        int button;
    } cases[] = {
        {"first", &okFirst, [](QDialog* d) { Click(d, "OK"); }, 0},
        {"second", &okFirst, [](QDialog* d) { Click(d, "Cancel"); }, 1},
        {"closed", &okFirst, [](QDialog* d) { d->reject(); }, 1},
        {"Escape", &okFirst, escape, 1},
        {"action", &cancelFirst, [](QDialog* d) { Click(d, "Delete"); }, 1},
        {"closed, cancel first", &cancelFirst, [](QDialog* d) { d->close(); }, 0},
        {"Escape, cancel first", &cancelFirst, escape, 0},
        // Enter answers the first button, never the action beside it.
        {"Enter", &okFirst, enter, 0},
        {"Enter, cancel first", &cancelFirst, enter, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WhenShown(c.act);
        EXPECT_EQ(alerts.run(*c.request).button, c.button);
    }
}

TEST(QtAlerts, FieldsAreLabelledSecureWhereAskedAndAnswered) {
    kest::platform::QtAlerts alerts;
    for (bool modal : {true, false}) {
        SCOPED_TRACE(modal ? "modal" : "free-standing");
        AlertRequest request{.message = "Please enter the proxy credentials.",
                             .buttons = {"OK", "Cancel"},
                             .fields = {{"User name:", false, "preset"}, {"Password:", true, ""}},
                             .modal = modal};
        QStringList labels;
        std::vector<QLineEdit::EchoMode> modes;
        bool wasModal = !modal;
        WhenShown([&](QDialog* d) {
            labels = Texts(d);
            wasModal = d->isModal() || d->windowModality() != Qt::NonModal;
            auto edits = d->findChildren<QLineEdit*>();
            ASSERT_EQ(edits.size(), 2);
            for (auto* e : edits) modes.push_back(e->echoMode());
            EXPECT_EQ(edits[0]->text(), "preset");
            edits[0]->setText("alice");
            edits[1]->setText("pä ss");
            Click(d, "OK");
        });
        AlertResponse r = alerts.run(request);
        EXPECT_EQ(r.button, 0);
        EXPECT_EQ(r.fieldTexts, (std::vector<std::string>{"alice", "pä ss"}));
        EXPECT_TRUE(labels.contains("Please enter the proxy credentials."));
        EXPECT_TRUE(labels.contains("User name:"));
        EXPECT_TRUE(labels.contains("Password:"));
        EXPECT_EQ(modes, (std::vector<QLineEdit::EchoMode>{QLineEdit::Normal, QLineEdit::Password}));
        EXPECT_EQ(wasModal, modal);
    }
}

TEST(QtAlerts, AnAlertAskedForFromAnotherThreadShowsOnTheMainThread) {
    kest::platform::QtAlerts alerts;
    QThread* shownOn = nullptr;
    WhenShown([&](QDialog* d) {
        shownOn = d->thread();
        Click(d, "Cancel");
    });
    int button = -1;
    QEventLoop loop;
    std::thread worker([&] {
        button = alerts.run(AlertRequest{.message = "Disconnect?", .buttons = {"OK", "Cancel"}}).button;
        QMetaObject::invokeMethod(&loop, [&] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    EXPECT_EQ(button, 1);
    EXPECT_EQ(shownOn, QCoreApplication::instance()->thread());
}

namespace {
// Runs the event loop until the condition holds (at most a few seconds).
void WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// A w x h PNG image.
std::vector<uint8_t> Png(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
}  // namespace

TEST(QtAlerts, ImageBesideAFieldReloadsWhenClicked) {
    kest::platform::QtAlerts alerts;
    int reloads = 0;
    AlertRequest request{.message = "Enter the code in the picture.", .buttons = {"OK", "Cancel"}};
    request.fields.push_back({"User name:", false, "", {}, {}});
    request.fields.push_back({"Code:", false, "", Png(60, 20), [&] {
                                  ++reloads;
                                  return Png(80, 30);
                              }});
    QSize before, after;
    WhenShown([&](QDialog* d) {
        auto* image = d->findChild<QPushButton*>("alertImage");
        ASSERT_NE(image, nullptr);
        before = image->iconSize();
        image->click();
        // The reload runs off the main thread; the image is disabled meanwhile.
        EXPECT_FALSE(image->isEnabled());
        WaitFor([&] { return image->isEnabled(); });
        after = image->iconSize();
        d->findChildren<QLineEdit*>()[1]->setText("7k3q");
        Click(d, "OK");
    });
    AlertResponse r = alerts.run(request);
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(before, QSize(60, 20));
    EXPECT_EQ(after, QSize(80, 30));
    EXPECT_EQ(r.fieldTexts, (std::vector<std::string>{"", "7k3q"}));
}

TEST(ScriptedAlerts, ScriptedImageClicksReload) {
    kest::platform::ScriptedAlerts alerts;
    int reloads = 0;
    AlertRequest request{.message = "Code",
                         .buttons = {"OK"},
                         .fields = {{"Code:", false, "", {1, 2, 3}, [&] {
                                         ++reloads;
                                         return std::vector<uint8_t>{4};
                                     }}}};
    AlertResponse scripted{0, {"abcd"}, 2};
    alerts.queueResponse(scripted);
    EXPECT_EQ(alerts.run(request).fieldTexts, std::vector<std::string>{"abcd"});
    EXPECT_EQ(reloads, 2);
    EXPECT_EQ(alerts.requests()[0].fields[0].image, (std::vector<uint8_t>{1, 2, 3}));
}

namespace {
std::vector<uint8_t> Encoded(int w, int h, const char* format) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
// Qt reads GIF but does not write it: the smallest well-known GIF, 1x1.
const std::vector<uint8_t> kGif1x1 = Bytes(std::string(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;",
    43));
}  // namespace

TEST(GatewayImage, OnlyKnownFormatsOfSaneSizeAreDecodedAndShownSmall) {
    std::vector<uint8_t> png = Encoded(60, 20, "PNG");
    std::vector<uint8_t> truncated(png.begin(), png.begin() + 30);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* format;  // nullptr: refused by its first bytes
        QSize shown;         // invalid: not shown
    } cases[] = {
        {"png", png, "png", QSize(60, 20)},
        {"jpeg", Encoded(40, 30, "JPEG"), "jpeg", QSize(40, 30)},
        {"gif", kGif1x1, "gif", QSize(1, 1)},
        {"bmp", Encoded(40, 30, "BMP"), "bmp", QSize(40, 30)},
        {"wide picture scaled into 300x120", Encoded(600, 100, "PNG"), "png", QSize(300, 50)},
        {"tall picture scaled into 300x120", Encoded(100, 480, "PNG"), "png", QSize(25, 120)},
        {"too large to decode", Encoded(3000, 10, "PNG"), "png", QSize()},
        {"svg markup", Bytes("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>"), nullptr, QSize()},
        {"html error page", Bytes("<html><body>Forbidden</body></html>"), nullptr, QSize()},
        {"truncated png", truncated, "png", QSize()},
        {"nothing", {}, nullptr, QSize()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* format = kest::platform::GatewayImageFormat(c.bytes);
        EXPECT_STREQ(format, c.format);
        QImage image = kest::platform::DecodeGatewayImage(c.bytes);
        EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.shown);
    }
}

TEST(QtAlerts, OutsideTextIsShownAsPlainTextAndPartsHaveNames) {
    kest::platform::QtAlerts alerts;
    const std::string markup = "<b>Sent</b> to <a href=\"file:///etc/passwd\">you</a>";
    AlertRequest request{markup, "<img src=x>", {"OK", "Cancel"}, {{"User:", false, ""}, {"Code:", true, ""}}, true};
    QStringList names;
    QString message, informative;
    Qt::TextFormat format = Qt::AutoText;
    WhenShown([&](QDialog* d) {
        names << d->objectName();
        for (const char* name : {"alertButton0", "alertButton1", "alertField0", "alertField1"})
            if (d->findChild<QWidget*>(name)) names << name;
        auto* label = d->findChild<QLabel*>("alertMessage");
        message = label->text();
        format = label->textFormat();
        EXPECT_FALSE(label->openExternalLinks());
        informative = d->findChild<QLabel*>("alertInformative")->text();
        EXPECT_EQ(d->findChild<QPushButton*>("alertButton1")->text(), "Cancel");
        d->findChild<QPushButton*>("alertButton1")->click();
    });
    EXPECT_EQ(alerts.run(request).button, 1);
    EXPECT_EQ(names, (QStringList{"alert", "alertButton0", "alertButton1", "alertField0", "alertField1"}));
    message.remove(QChar(0x2060));  // the word joiners that keep a path whole
    EXPECT_EQ(message.toStdString(), markup);
    EXPECT_EQ(informative, "<img src=x>");
    EXPECT_EQ(format, Qt::PlainText);
}

TEST(QtAlerts, AMissingFirstImageCanBeReloadedAndRunWaitsForTheLastReload) {
    kest::platform::QtAlerts alerts;
    std::atomic<int> reloads{0};
    std::atomic<bool> lastReloadDone{false};
    std::vector<uint8_t> second = Png(80, 30);
    AlertRequest request{"Code", "", {"OK", "Cancel"}, {}, true};
    request.fields.push_back({"Code:", false, "", {}, [&]() -> std::vector<uint8_t> {
                                  int n = ++reloads;
                                  if (n == 1) return Bytes("not a picture");  // keeps the empty area
                                  if (n == 2) return second;
                                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                  lastReloadDone = true;
                                  return Png(10, 10);
                              }});
    QSize empty, afterFirst, afterSecond;
    WhenShown([&](QDialog* d) {
        auto* image = d->findChild<QPushButton*>("alertImage");
        ASSERT_NE(image, nullptr) << "no image area without a first image";
        empty = image->iconSize();
        image->click();
        image->click();  // ignored: a reload is in flight
        WaitFor([&] { return image->isEnabled(); });
        afterFirst = image->iconSize();
        image->click();
        WaitFor([&] { return image->isEnabled(); });
        afterSecond = image->iconSize();
        d->findChild<QLineEdit*>("alertField0")->setText("4725");
        image->click();  // still running when OK is clicked
        d->findChild<QPushButton*>("alertButton0")->click();
    });
    AlertResponse r = alerts.run(request);
    EXPECT_TRUE(lastReloadDone.load()) << "run() returned while a reload was still talking to the gateway";
    EXPECT_EQ(reloads.load(), 3);
    EXPECT_EQ(afterFirst, empty);
    EXPECT_EQ(afterSecond, QSize(80, 30));
    EXPECT_EQ(r.fieldTexts, std::vector<std::string>{"4725"});
}

TEST(QtAlerts, TheShownHookSeesEachAlertAndMayAnswerIt) {
    kest::platform::QtAlerts alerts;
    QStringList seen;
    kest::platform::QtAlerts::setShownHook([&](QWidget* dialog) {
        seen << dialog->findChild<QLabel*>("alertMessage")->text();
        EXPECT_TRUE(dialog->isVisible());
        dialog->findChild<QPushButton*>(seen.size() == 1 ? "alertButton1" : "alertButton0")->click();
    });
    EXPECT_EQ(alerts.run(AlertRequest{"first", "", {"OK", "Cancel"}, {}, true}).button, 1);
    alerts.information("second", "");
    kest::platform::QtAlerts::setShownHook(nullptr);
    EXPECT_EQ(seen, (QStringList{"first", "second"}));
    EXPECT_EQ(ShownDialog(), nullptr);
}

// Enter and Escape typed into the real alert, where the keyboard focus is
// once it is up: Enter answers the first (default) button however many
// buttons stand to its left, from a field too; Escape the last.
TEST(QtAlerts, EnterAnswersTheDefaultButtonAndEscapeTheLast) {
    struct Case {
        const char* name;
        std::vector<std::string> buttons;
        bool field;
        Qt::Key key;
        int answer;
    };
    const std::vector<Case> cases = {
        {"two buttons, Enter", {"OK", "Cancel"}, false, Qt::Key_Return, 0},
        {"three buttons, keypad Enter", {"Download", "Later", "Skip"}, false, Qt::Key_Enter, 0},
        {"field, Enter", {"OK", "Cancel"}, true, Qt::Key_Return, 0},
        {"two buttons, Escape", {"Quit", "Cancel"}, false, Qt::Key_Escape, 1},
    };
    kest::platform::QtAlerts alerts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlertRequest request{"Question", "", c.buttons, {}, true};
        if (c.field) request.fields.push_back({"Code:", false, "4725"});
        QString focused;
        WhenShown([&](QDialog* d) {
            // Typed keys go where the focus is once the alert is active.
            for (int i = 0; i < 500 && QApplication::activeWindow() != d; ++i) {
                QApplication::processEvents();
                QThread::msleep(10);
            }
            QWidget* target = QApplication::focusWidget();
            ASSERT_NE(target, nullptr) << "nothing in the alert has the keyboard focus";
            focused = target->objectName();
            QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, c.key, Qt::NoModifier);
            QApplication::sendEvent(target, &press);
            if (d->isVisible()) QApplication::sendEvent(target, &release);
            // The key did nothing: answer with a button the case does not expect.
            if (d->isVisible()) Click(d, QString::fromStdString(c.answer == 0 ? c.buttons.back() : c.buttons.front()));
        });
        AlertResponse r = alerts.run(request);
        EXPECT_EQ(r.button, c.answer) << "focus was on " << focused.toStdString();
        if (c.field) {
            EXPECT_EQ(r.fieldTexts, std::vector<std::string>{"4725"});
        }
    }
}

// The icon says what an alert is about; the warning triangle is kept for
// warnings. A request without a kind is a question when it offers a choice.
TEST(QtAlerts, EachKindShowsItsOwnIcon) {
    kest::platform::QtAlerts alerts;
    using kest::platform::AlertKind;
    const struct {
        AlertKind kind;
        std::vector<std::string> buttons;
        QStyle::StandardPixmap icon;
        const char* name;
    } cases[] = {
        {AlertKind::Information, {"OK"}, QStyle::SP_MessageBoxInformation, "information"},
        {AlertKind::Question, {"OK", "Cancel"}, QStyle::SP_MessageBoxQuestion, "question"},
        {AlertKind::Warning, {"Delete", "Cancel"}, QStyle::SP_MessageBoxWarning, "warning"},
        {AlertKind::Error, {"OK"}, QStyle::SP_MessageBoxCritical, "error"},
        {AlertKind::Automatic, {"OK"}, QStyle::SP_MessageBoxInformation, "information"},
        {AlertKind::Automatic, {"Replace", "Cancel"}, QStyle::SP_MessageBoxQuestion, "question"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage shown, expected;
        QString name;
        WhenShown([&](QDialog* d) {
            auto* icon = d->findChild<QLabel*>("alertIcon");
            name = icon->property("alertKind").toString();
            shown = icon->pixmap().toImage();
            expected = d->style()->standardIcon(c.icon).pixmap(48, 48).toImage();
            d->findChild<QPushButton*>("alertButton0")->click();
        });
        alerts.run(AlertRequest{.message = "Something happened", .buttons = c.buttons, .kind = c.kind});
        EXPECT_EQ(name, c.name);
        EXPECT_FALSE(shown.isNull());
        EXPECT_EQ(shown, expected);
    }
    // information() is information.
    QString name;
    WhenShown([&](QDialog* d) {
        name = d->findChild<QLabel*>("alertIcon")->property("alertKind").toString();
        d->findChild<QPushButton*>("alertButton0")->click();
    });
    alerts.information("Saved", "");
    EXPECT_EQ(name, "information");
}

// Only the heading (the message's first line) is bold; the rest of the
// message joins the informative text in the regular weight.
TEST(QtAlerts, OnlyTheFirstLineIsBold) {
    kest::platform::QtAlerts alerts;
    QString heading, body;
    bool headingBold = false, bodyBold = true;
    WhenShown([&](QDialog* d) {
        auto* message = d->findChild<QLabel*>("alertMessage");
        auto* informative = d->findChild<QLabel*>("alertInformative");
        heading = message->text();
        headingBold = message->font().bold();
        body = informative->text();
        bodyBold = informative->font().bold();
        d->findChild<QPushButton*>("alertButton0")->click();
    });
    alerts.run(AlertRequest{.message = "Import failed\nThe file is damaged.", .informative = "Nothing was changed."});
    EXPECT_EQ(heading, "Import failed");
    EXPECT_TRUE(headingBold);
    EXPECT_EQ(body, "The file is damaged.\nNothing was changed.");
    EXPECT_FALSE(bodyBold);
}

namespace {
// The lines a label's text breaks into at the label's width, as drawn.
QStringList DrawnLines(const QLabel* label) {
    QStringList lines;
    for (const QString& paragraph : label->text().split('\n')) {
        QTextLayout layout(paragraph, label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(label->contentsRect().width());
            lines << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
    }
    return lines;
}
}  // namespace

// A long text fills its lines evenly (no lone last word), and a path is never
// broken in the middle, however narrow the alert.
TEST(QtAlerts, TextWrapsEvenlyAndKeepsPathsWhole) {
    kest::platform::QtAlerts alerts;
    // Texts of every length from one line to several: wrapped at a fixed
    // width, some would end in a lone word.
    const std::string words[] = {"The", "connections", "in", "the", "file", "replace", "every", "one", "you", "have"};
    std::string longText;
    for (int count = 1; count <= 90; ++count) {
        longText += (longText.empty() ? "" : " ") + words[count % 10];
        if (count < 12) continue;
        QStringList longLines;
        int lastWidth = 0, width = 0;
        WhenShown([&](QDialog* d) {
            auto* informative = d->findChild<QLabel*>("alertInformative");
            longLines = DrawnLines(informative);
            width = informative->contentsRect().width();
            lastWidth = informative->fontMetrics().horizontalAdvance(longLines.last().trimmed());
            d->findChild<QPushButton*>("alertButton0")->click();
        });
        alerts.run(AlertRequest{.message = "Replace all connections?", .informative = longText});
        if (longLines.size() < 2) continue;
        EXPECT_GE(lastWidth * 3, width) << count << " words: " << longLines.join("|").toStdString();
    }

    const std::string path = "/home/alice/Documents/exported-settings/KestVPN/Settings.cfg";
    QStringList pathLines;

    WhenShown([&](QDialog* d) {
        pathLines = DrawnLines(d->findChild<QLabel*>("alertInformative"));
        d->findChild<QPushButton*>("alertButton0")->click();
    });
    alerts.run(AlertRequest{.message = "Saved", .informative = "The report is in " + path + " now; send it on."});
    QString drawn = pathLines.join("|");
    drawn.remove(QChar(0x2060));
    EXPECT_TRUE(drawn.contains(QString::fromStdString(path))) << drawn.toStdString();
}
