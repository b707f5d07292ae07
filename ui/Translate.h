// Puts the current language's texts into windows that were built with their
// German texts: menus, the buttons and labels of dialogs, tab items and
// property sheets. A text without a translation stays as it is.
#pragma once

#include <QString>

class QDialog;
class QMenu;
class QTabBar;
class QTabWidget;
class QWidget;

namespace ox {

// The translation of a German text (UTF-8) as a QString.
QString TrText(const char* german);
QString TrText(const QString& german);

// Every item of the menu and, recursively, of its sub-menus; separators are
// skipped.
void TranslateMenu(QMenu* menu);
// The window's own title and the texts of its buttons (push, check and radio
// buttons), labels and group boxes at any depth; line edits are left alone.
void TranslateWindowTexts(QWidget* window);
void TranslateTabItems(QTabWidget* tabs);
void TranslateTabItems(QTabBar* tabs);
// A property sheet: a dialog with a QTabWidget and its standard buttons
// (OK, cancel, apply, back, next, finish in a QDialogButtonBox). Translates
// the title, those buttons and the tab items.
void TranslatePropertySheet(QDialog* sheet);

} // namespace ox
