/*
 * Drives real modal dialogs from a single thread: each test first queues an action with a zero
 * timer, then makes the blocking call, whose own event loop runs the action and so closes the box.
 * What the action sees is copied out and checked after the call returns. The presenter tests add a
 * worker thread, whose message must be answered without the GUI thread and whose box opens only
 * when events are processed. The translation table is one shared instance, so a test that switches
 * the language has to switch it back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

#include "dialogs/MessageDialog.h"
#include "app/QtMessagePresenter.h"
#include "core/text/TranslationTable.h"

namespace message_dialog_test {

using namespace ox;

namespace {

// Runs the action on the modal dialog as soon as it is open.
void onModal(std::function<void(CMessageDialog*)> action)
{
    // Must be called before the blocking dialog call: the timer only fires inside that dialog's
    // event loop. The action is captured by value because onModal has returned by then.
    QTimer::singleShot(0, [action] {
        auto* dialog = dynamic_cast<CMessageDialog*>(QApplication::activeModalWidget());
        // A failed assertion leaves only this lambda; the test itself goes on.
        ASSERT_NE(dialog, nullptr);
        action(dialog);
    });
}

// Plain copies taken while the dialog is open, so the expectations don't touch it after it has
// closed.
struct Seen {
    bool yes = false, no = false, ok = false;
    MessageIcon icon = MessageIcon::eInformation;
    QString title, text, yesText, noText;
    bool iconAtTenTen = false;
};

QIcon standardIcon(QWidget* w, MessageIcon icon)
{
    // Indexed by the numeric value of MessageIcon, so the order here has to follow that enum.
    const QStyle::StandardPixmap kinds[] = {QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxQuestion,
                                            QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxInformation};
    return w->style()->standardIcon(kinds[static_cast<int>(icon)], nullptr, w);
}

// Whether the grabbed dialog shows the icon's pixels at (10, 10).
bool showsIconAt(CMessageDialog* d, MessageIcon icon)
{
    const QImage shot = d->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage expect(32, 32, QImage::Format_RGB32);
    // Icons have transparent pixels, so the expected picture needs the dialog's background beneath
    // it to match exactly.
    expect.fill(d->palette().color(QPalette::Window));
    {
        // The inner scope ends the painter before the image is compared.
        QPainter p(&expect);
        p.drawPixmap(0, 0, standardIcon(d, icon).pixmap(32, 32));
    }
    return shot.copy(CMessageDialog::kIconX, CMessageDialog::kIconY, 32, 32) == expect;
}

Seen capture(CMessageDialog* d)
{
    Seen s;
    // isVisible() is true only while the dialog itself is shown, so this has to run before the
    // click that closes it.
    s.yes = d->yesButton()->isVisible();
    s.no = d->noButton()->isVisible();
    s.ok = d->okButton()->isVisible();
    s.icon = d->icon();
    s.title = d->windowTitle();
    s.text = d->textLabel()->text();
    s.yesText = d->yesButton()->text();
    s.noText = d->noButton()->text();
    s.iconAtTenTen = showsIconAt(d, d->icon());
    return s;
}

} // namespace

TEST(MessageDialog, ButtonsIconsAndResultsFollowTheStyle)
{
    struct Case {
        // In these cases the low hex digit picks the buttons (4 gives Yes and No, 0 gives OK) and
        // the high one the icon: 0x24 is Yes/No with the question icon, 0x10 is OK with the error
        // icon. 0x00 falls back to the information icon.
        uint32_t style;
        const char* click; // "yes", "no", "ok" or "escape"
        bool yesNo;
        MessageIcon icon;
        // Escape yields kIdCancel in both layouts, although neither shows a Cancel button.
        int result;
    } cases[] = {
        {0x24, "yes", true, MessageIcon::eQuestion, kIdYes},
        {0x24, "no", true, MessageIcon::eQuestion, kIdNo},
        {0x10, "ok", false, MessageIcon::eError, kIdOk},
        {0x30, "ok", false, MessageIcon::eExclamation, kIdOk},
        {0x40, "ok", false, MessageIcon::eInformation, kIdOk},
        {0x00, "ok", false, MessageIcon::eInformation, kIdOk},
        {0x24, "escape", true, MessageIcon::eQuestion, kIdCancel},
        {0x10, "escape", false, MessageIcon::eError, kIdCancel},
    };
    for (const Case& c : cases) {
        Seen seen;
        // Capturing locals by reference works because ShowMessageDialog doesn't return until the
        // action has closed the box.
        onModal([&](CMessageDialog* d) {
            seen = capture(d);
            const std::string click = c.click;
            if (click == "yes")
                QTest::mouseClick(d->yesButton(), Qt::LeftButton);
            else if (click == "no")
                QTest::mouseClick(d->noButton(), Qt::LeftButton);
            else if (click == "ok")
                QTest::mouseClick(d->okButton(), Qt::LeftButton);
            else
                QTest::keyClick(d, Qt::Key_Escape);
        });
        const int result = ShowMessageDialog(QStringLiteral("Text"), QStringLiteral("Fehler"), c.style);
        EXPECT_EQ(result, c.result) << std::hex << c.style << " " << c.click;
        EXPECT_EQ(seen.yes, c.yesNo);
        EXPECT_EQ(seen.no, c.yesNo);
        EXPECT_EQ(seen.ok, !c.yesNo);
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_TRUE(seen.iconAtTenTen) << std::hex << c.style;
        EXPECT_EQ(seen.title, QStringLiteral("Fehler")) << "the caption is set as given";
        EXPECT_EQ(seen.text, QStringLiteral("Text"));
        // Checked for OK-only boxes too: the hidden buttons carry their texts all the same.
        EXPECT_EQ(seen.yesText, QStringLiteral("Ja"));
        EXPECT_EQ(seen.noText, QStringLiteral("Nein"));
    }
}

TEST(MessageDialog, TranslatesItsButtons)
{
    ASSERT_TRUE(CTranslationTable::instance().load("English", nullptr));
    Seen seen;
    onModal([&](CMessageDialog* d) {
        seen = capture(d);
        QTest::mouseClick(d->noButton(), Qt::LeftButton);
    });
    EXPECT_EQ(ShowMessageDialog(QStringLiteral("Frage?"), QStringLiteral("Fehler"), 0x24), kIdNo);
    // German is restored before the expectations, since the other tests expect "Ja" and "Nein";
    // seen already holds the English texts.
    CTranslationTable::instance().load("Deutsch", nullptr);
    EXPECT_EQ(seen.yesText, QStringLiteral("Yes"));
    EXPECT_EQ(seen.noText, QStringLiteral("No"));
    EXPECT_EQ(seen.title, QStringLiteral("Fehler")) << "the caller translates the caption";
}

TEST(MessagePresenter, GuiThreadAsksAndWorkersGetTheDefaultAtOnce)
{
    CQtMessagePresenter presenter;
    // No is clicked because Yes is the default answer: eNo proves that the box was really asked.
    onModal([](CMessageDialog* d) { QTest::mouseClick(d->noButton(), Qt::LeftButton); });
    EXPECT_EQ(showMessage("Weiter?", "Frage", MsgButtons::eYesNo, MsgIcon::eQuestion), MsgAnswer::eNo);

    std::atomic<int> answered{0};
    MsgAnswer workerAnswer = MsgAnswer::eNone;
    std::thread worker([&] {
        workerAnswer = showMessage("Von weit weg", "Hinweis", MsgButtons::eYesNo, MsgIcon::eWarning);
        answered = 1;
    });
    // join() runs no Qt events, so a worker waiting for the GUI thread would hang here. It also
    // makes the plain workerAnswer readable without a lock.
    worker.join(); // it never waited for the GUI thread
    EXPECT_EQ(answered.load(), 1);
    EXPECT_EQ(workerAnswer, MsgAnswer::eYes);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the box comes later";
    // The queued box appears on the GUI thread once it runs its events.
    QString seenText;
    bool seenWarning = false;
    // Queued after the worker's box, so that the box is already open when this fires.
    QTimer::singleShot(0, [&] {
        auto* d = dynamic_cast<CMessageDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        seenText = d->textLabel()->text();
        seenWarning = d->icon() == MessageIcon::eExclamation;
        QTest::mouseClick(d->yesButton(), Qt::LeftButton);
    });
    QElapsedTimer timer;
    timer.start();
    // A non-empty seenText ends the loop; the ten seconds keep a box that never appears from
    // hanging the test.
    while (seenText.isEmpty() && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(seenText, QStringLiteral("Von weit weg"));
    EXPECT_TRUE(seenWarning);
}

TEST(MessagePresenter, StylesAndAnswers)
{
    EXPECT_EQ(CQtMessagePresenter::styleOf(MsgButtons::eYesNo, MsgIcon::eQuestion), 0x24u);
    EXPECT_EQ(CQtMessagePresenter::styleOf(MsgButtons::eOk, MsgIcon::eError), 0x10u);
    EXPECT_EQ(CQtMessagePresenter::styleOf(MsgButtons::eOk, MsgIcon::eWarning), 0x30u);
    EXPECT_EQ(CQtMessagePresenter::answerOf(kIdCancel, MsgButtons::eYesNo), MsgAnswer::eCancel);
    // Closing an OK-only box counts as OK, whereas the same id from a Yes/No box stays eCancel.
    EXPECT_EQ(CQtMessagePresenter::answerOf(kIdCancel, MsgButtons::eOk), MsgAnswer::eOk);
    EXPECT_EQ(CQtMessagePresenter::answerOf(kIdYes, MsgButtons::eYesNoCancel), MsgAnswer::eYes);
    // The default depends on the buttons: cancel here, but yes for eYesNo, as the worker's answer
    // shows.
    EXPECT_EQ(CQtMessagePresenter::defaultAnswer(MsgButtons::eRetryCancel), MsgAnswer::eCancel);
}

// A message longer than the designed text box makes the dialog taller, so
// that every line shows with the button below it; texts are plain, "<Port>"
// is no mark-up. A short message keeps the designed size.
TEST(MessageDialog, ALongMessageShowsWholeAndPlain)
{
    const QString shortText = QStringLiteral("Fehler");
    CMessageDialog small(shortText, QStringLiteral("Fehler"), kMbIconHand);
    // Neither dialog is shown in this test; the sizes are those set by construction.
    const QSize designed = small.size();

    const QString longText = QString::fromUtf8(Translate(
        "Die Adresse enthaelt einen Port. Bitte ohne Port eingeben: er gilt fuer alle Rekorder (%d oder "
        "/useport:<Port> beim Start)."));
    // The second text is the first one twice with a line break between, which surely outgrows the
    // designed box.
    for (const QString& text : {longText, longText + "\n" + longText}) {
        CMessageDialog dialog(text, QStringLiteral("Fehler"), kMbIconHand);
        QLabel* label = dialog.textLabel();
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), text);
        // heightForWidth() gives the height the wrapped text needs at the label's present width,
        // so a smaller label would cut off lines.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << text.toStdString();
        EXPECT_GE(dialog.okButton()->y(), label->geometry().bottom()) << text.toStdString();
        EXPECT_LE(dialog.okButton()->geometry().bottom(), dialog.height());
        EXPECT_EQ(dialog.width(), designed.width());
        // True only for the doubled text; the single one may still fit the designed height.
        if (text.size() > longText.size()) {
            EXPECT_GT(dialog.height(), designed.height());
        }
    }
}

}  // namespace message_dialog_test
