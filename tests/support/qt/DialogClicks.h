// Helpers for driving dialogs offscreen with QTest.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QListWidget>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>
#include <type_traits>

namespace oxtest {

// The texts of a list, top to bottom.
inline QStringList rows(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Clicks the entry with exactly this text.
inline void clickRowByText(QListWidget* list, const QString& text)
{
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    list->scrollToItem(found.front());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.front()).center());
}

// Runs answer on the modal dialog as soon as the event loop shows it, then
// closes it when the answer left it open.
template <class Dialog>
void whenShown(std::type_identity_t<std::function<void(Dialog&)>> answer)
{
    QTimer::singleShot(0, [answer] {
        auto* dlg = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        answer(*dlg);
        if (dlg->isVisible())
            dlg->reject();
    });
}

// Runs the event loop until the condition holds; false when it still does
// not after `capMs` (a failure bound, not a pacing delay).
template <class Condition>
bool eventually(Condition done, int capMs = 10000)
{
    QDeadlineTimer deadline(capMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace oxtest
