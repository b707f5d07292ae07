/*
 * Replaces the texts of finished windows by looking up each one in the translation table. The text
 * currently shown is the lookup key, so these functions belong after a window is built and while
 * it still holds its German texts. The menu, window, tab and sheet functions all go through TrText
 * and return at once on a null pointer.
 */
#include "ui/Translate.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include "core/text/TranslationTable.h"

namespace ox {

QString TrText(const char* german)
{
    return QString::fromUtf8(Translate(german));
}

QString TrText(const QString& german)
{
    // The named array keeps the UTF-8 bytes alive while Translate reads them through the raw
    // pointer.
    const QByteArray bytes = german.toUtf8();
    return QString::fromUtf8(Translate(bytes.constData()));
}

void TranslateMenu(QMenu* menu)
{
    if (!menu)
        return;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || action->text().isEmpty())
            continue;
        // The sub-menu's entries are handled here; its own title is this action's text, translated
        // below.
        if (QMenu* sub = action->menu())
            TranslateMenu(sub);
        action->setText(TrText(action->text()));
    }
}

void TranslateWindowTexts(QWidget* window)
{
    if (!window)
        return;
    if (!window->windowTitle().isEmpty())
        window->setWindowTitle(TrText(window->windowTitle()));
    // findChildren searches all levels by default. Widgets that match none of the casts, such as
    // line edits, keep their contents.
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (auto* button = qobject_cast<QAbstractButton*>(child)) {
            if (!button->text().isEmpty())
                button->setText(TrText(button->text()));
        } else if (auto* label = qobject_cast<QLabel*>(child)) {
            if (!label->text().isEmpty())
                label->setText(TrText(label->text()));
        } else if (auto* group = qobject_cast<QGroupBox*>(child)) {
            if (!group->title().isEmpty())
                group->setTitle(TrText(group->title()));
        }
    }
}

void TranslateTabItems(QTabWidget* tabs)
{
    if (!tabs)
        return;
    // Only the labels on the tabs change; the widgets on the pages need TranslateWindowTexts.
    for (int i = 0; i < tabs->count(); ++i)
        tabs->setTabText(i, TrText(tabs->tabText(i)));
}

void TranslateTabItems(QTabBar* tabs)
{
    if (!tabs)
        return;
    for (int i = 0; i < tabs->count(); ++i)
        tabs->setTabText(i, TrText(tabs->tabText(i)));
}

void TranslatePropertySheet(QDialog* sheet)
{
    if (!sheet)
        return;
    if (!sheet->windowTitle().isEmpty())
        sheet->setWindowTitle(TrText(sheet->windowTitle()));
    // Limited to button boxes, so buttons on the pages themselves are not touched.
    for (QDialogButtonBox* box : sheet->findChildren<QDialogButtonBox*>()) {
        for (QAbstractButton* button : box->buttons()) {
            if (!button->text().isEmpty())
                button->setText(TrText(button->text()));
        }
    }
    // findChild yields a single tab widget, or null for a sheet without one.
    if (auto* tabs = sheet->findChild<QTabWidget*>())
        TranslateTabItems(tabs);
}

} // namespace ox
