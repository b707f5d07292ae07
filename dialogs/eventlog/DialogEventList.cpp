/*
 * Lists the events under the current split's TrackInfo/EventList and turns a selected line into a
 * position command for that split. Refill reads the tree under its lock and keeps every event's
 * Picture value in its list item. OnSelChange later takes that value from the item, but looks the
 * split up again, so the command goes to the split that is current at the click. Refill has to run
 * first: the list starts empty, and selections are ignored while m_filled is false.
 */
#include "dialogs/eventlog/DialogEventList.h"

#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

#include "ui/Translate.h"
#include "core/tree/DataTree.h"
#include "core/text/EventTypeName.h"
#include "core/tree/SplitFolders.h"
#include "core/data/TimeStamp.h"
#include "platform/kernel/Mutex.h"
#include "core/tree/TreeValues.h"
#include "protocol/SplitCommands.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

} // namespace

CDialogEventList::CDialogEventList(QWidget* parent) : QDialog(parent)
{
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("events"));
    auto* close = new QPushButton(QStringLiteral("Schliessen"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addWidget(close);
    TranslateWindowTexts(this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { OnSelChange(); });
}

void CDialogEventList::Refill()
{
    m_filled = false;
    // Clearing a list with a selected line can report a selection change, which would send a jump
    // and close the dialog; the blocked signals and m_filled both prevent that.
    m_list->blockSignals(true);
    m_list->clear();
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        CTreeNode* split = splitFolders().GetCurrentSplitNode();
        // Without a split or an EventList node the loop does not run and the list stays empty.
        CTreeNode* events = split ? findNodeByPath(split, "TrackInfo/EventList") : nullptr;
        for (int i = 0; events && i < events->childCount(); ++i) {
            CTreeNode* e = events->childAt(i);
            CTreeNode* timeNode = e->child("EventTime");
            CTreeNode* textNode = e->child("EventText");
            CTimeStamp when;
            when.setMs(ox::int64Of(timeNode, 0));
            // A longer line is cut to 511 bytes plus the terminator.
            char line[512];
            std::snprintf(line, sizeof line, "%s %s   <%s>  %d  %u  %s", when.formatTime(false).c_str(),
                          when.formatDate(0).c_str(), ox::textOf(textNode).c_str(), ox::intAt(e, "CamID"),
                          static_cast<unsigned>(ox::intAt(e, "Event")),
                          EventTypeName(ox::intAt(e, "EventType")).c_str());
            auto* item = new QListWidgetItem(QString::fromUtf8(line), m_list);
            item->setData(Qt::UserRole, ox::intAt(e, "Picture"));
        }
    }
    m_list->clearSelection();
    m_list->blockSignals(false);
    m_filled = true;
}

void CDialogEventList::OnSelChange()
{
    QListWidgetItem* item = m_list->currentItem();
    // A line can be current without being selected, for example after it was deselected.
    if (!m_filled || !item || !item->isSelected())
        return;
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        CTreeNode* split = splitFolders().GetCurrentSplitNode();
        if (!split)
            return;
        if (CTreeNode* command = split->child("Command"))
            command->setIntNotify(moxial::eCmdGoToPosition);
        if (CTreeNode* position = findNodeByPath(split, "TrackInfo/TrackPos"))
            position->setIntNotify(item->data(Qt::UserRole).toInt());
        // Command and position are written and flushed under one lock. A missing node is skipped
        // and the dialog still closes, whereas a missing split leaves it open.
        tree.flushChanges();
    }
    accept();
}

} // namespace ox
