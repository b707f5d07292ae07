/*
 * Checks that German window texts turn into English ones and that a tool tip shows, moves and
 * hides as it should. The translation tests build widgets with German texts, hand the outermost
 * one to a translate function and read the texts back. They share one translation table, which the
 * fixture switches to English before each test and back to German afterwards. The tool tip test
 * does without the fixture and takes a single tip through steps that build on one another, so
 * their order matters.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "ui/ToolTip2.h"
#include "ui/Translate.h"
#include "core/text/TranslationTable.h"

namespace window_texts_test {

using namespace ox;

namespace {

// English for the length of a test.
class English : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CTranslationTable::instance().load("English", nullptr)); }
    // The table is a single instance that outlives the test, so English left in it would reach
    // later tests in the same process.
    void TearDown() override { CTranslationTable::instance().load("Deutsch", nullptr); }
};

} // namespace

// The check boxes and one label sit inside the group box, so the single call on the dialog has to
// reach below its direct children.
TEST_F(English, DialogButtonsLabelsAndGroupBoxesButNotLineEdits)
{
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Fehler"));
    auto* group = new QGroupBox(QStringLiteral("Fehler!"), &dialog);
    auto* check1 = new QCheckBox(QStringLiteral("Diese Warnung nicht mehr anzeigen."), group);
    auto* check2 = new QCheckBox(QStringLiteral("Einstellungen speichern"), group);
    auto* label = new QLabel(QStringLiteral("Kein Speicher verfuegbar!"), group);
    // A text without an entry must stay as it is rather than become empty.
    auto* unknown = new QLabel(QStringLiteral("Kein Eintrag dafuer"), &dialog);
    // Holds the same text as the window title, which does get translated, so an unchanged edit
    // shows that line edits are left out and not that an entry is missing.
    auto* edit = new QLineEdit(QStringLiteral("Fehler"), &dialog);
    auto* empty = new QLabel(&dialog);
    auto* button = new QPushButton(QStringLiteral("Abbrechen"), &dialog);
    TranslateWindowTexts(&dialog);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Error"));
    EXPECT_EQ(group->title(), QStringLiteral("Error!"));
    EXPECT_EQ(check1->text(), QStringLiteral("Do not show this warning again."));
    EXPECT_EQ(check2->text(), QStringLiteral("Save settings"));
    EXPECT_EQ(label->text(), QStringLiteral("No memory available!"));
    EXPECT_EQ(unknown->text(), QStringLiteral("Kein Eintrag dafuer"));
    EXPECT_EQ(edit->text(), QStringLiteral("Fehler"));
    EXPECT_TRUE(empty->text().isEmpty());
    EXPECT_EQ(button->text(), QStringLiteral("Cancel"));
}

TEST_F(English, MenusWithSeparatorsAndSubMenus)
{
    QMenu menu;
    QAction* first = menu.addAction(QStringLiteral("Fehler"));
    QAction* separator = menu.addSeparator();
    QMenu* sub = menu.addMenu(QStringLiteral("Menue verlassen"));
    QAction* inner = sub->addAction(QStringLiteral("Einstellungen speichern"));
    sub->addSeparator();
    // Lies two levels down and behind a separator, so the walk must go on past separators and into
    // menus within menus.
    QMenu* deeper = sub->addMenu(QStringLiteral("Fehler!"));
    QAction* deepest = deeper->addAction(QStringLiteral("Abbrechen"));
    TranslateMenu(&menu);
    EXPECT_EQ(first->text(), QStringLiteral("Error"));
    EXPECT_TRUE(separator->isSeparator());
    EXPECT_TRUE(separator->text().isEmpty());
    EXPECT_EQ(sub->title(), QStringLiteral("Leave menu"));
    EXPECT_EQ(inner->text(), QStringLiteral("Save settings"));
    EXPECT_EQ(deeper->title(), QStringLiteral("Error!"));
    EXPECT_EQ(deepest->text(), QStringLiteral("Cancel"));
}

TEST_F(English, TabItemsAndPropertySheets)
{
    QDialog sheet;
    sheet.setWindowTitle(QStringLiteral("Einstellungen speichern"));
    auto* tabs = new QTabWidget(&sheet);
    // The label belongs to the tab widget, not to the page, so empty pages are enough; addTab also
    // hands their ownership to the tab widget.
    tabs->addTab(new QWidget, QStringLiteral("Fehler"));
    tabs->addTab(new QWidget, QStringLiteral("Menue verlassen"));
    auto* buttons = new QDialogButtonBox(&sheet);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    TranslatePropertySheet(&sheet);
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Save settings"));
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Error"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Leave menu"));
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    // A tab widget with no sheet around it, translated through its own function.
    QTabWidget alone;
    alone.addTab(new QWidget, QStringLiteral("Fehler!"));
    TranslateTabItems(&alone);
    EXPECT_EQ(alone.tabText(0), QStringLiteral("Error!"));
}

TEST(ToolTip2, ShowsOnceStoresPointsAndHidesOnMouseMove)
{
    QWidget owner;
    owner.setGeometry(100, 100, 300, 200);
    owner.show();
    CToolTip2 tip;
    ASSERT_TRUE(tip.Create(&owner));
    EXPECT_FALSE(tip.isVisible());
    // An empty text never shows.
    EXPECT_FALSE(tip.show());
    EXPECT_EQ(tip.drawCount(), 0);
    tip.setText(QStringLiteral("42 %"));
    EXPECT_TRUE(tip.showAt(QPoint(10, 20)));
    EXPECT_FALSE(tip.show()) << "shown twice draws once";
    EXPECT_EQ(tip.drawCount(), 1);
    EXPECT_TRUE(tip.isVisible());
    const QFontMetrics metrics(tip.font());
    // Measured with the tip's own font, so the check holds for whatever font is in use: a text 30
    // wide and 15 high gives a tip of 37 by 17.
    EXPECT_EQ(tip.size(), QSize(metrics.horizontalAdvance(QStringLiteral("42 %")) + 7, metrics.height() + 2));
    // The tip sits one pixel right of and below its point, so (10, 20) becomes (11, 21). Mapping
    // through the owner keeps the check independent of where the window really ended up.
    EXPECT_EQ(tip.pos(), owner.mapToGlobal(QPoint(11, 21)));
    // While shown, showAt only stores the point.
    EXPECT_FALSE(tip.showAt(QPoint(50, 60)));
    EXPECT_EQ(tip.anchor(), QPoint(50, 60));
    EXPECT_EQ(tip.pos(), owner.mapToGlobal(QPoint(11, 21)));
    EXPECT_EQ(tip.drawCount(), 1);
    // A mouse move over the tip hides it.
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), tip.mapToGlobal(QPointF(2, 2)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // sendEvent delivers the event before it returns, so the tip's state can be checked right
    // away.
    QApplication::sendEvent(&tip, &move);
    EXPECT_FALSE(tip.isShown());
    EXPECT_FALSE(tip.isVisible());
    EXPECT_TRUE(tip.show());
    EXPECT_EQ(tip.drawCount(), 2);
    // show() without a point uses the one stored while the tip was visible: (50, 60) gives (51,
    // 61).
    EXPECT_EQ(tip.pos(), owner.mapToGlobal(QPoint(51, 61)));
    tip.setText(QString());
    // Needed before the last check: show() also returns false for a tip that is still shown, so
    // only a hidden one proves that the empty text is what stops it.
    tip.hide();
    EXPECT_FALSE(tip.show());
}

}  // namespace window_texts_test
