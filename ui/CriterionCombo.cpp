/*
 * Offers the search criteria of the current split in combo boxes and looks up the filter text
 * stored for each. Every row carries the criterion's index as its data, or -1 when it stands for
 * none, and that number links the combo to the tree. fillCriterionCombo builds the rows, and
 * onCriterionChanged refuses a criterion another combo already uses or passes its filter text to
 * the value sink. Tree reads in these functions happen under the tree's lock.
 */
#include "core/tree/SplitState.h"
#include "ui/CriterionCombo.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QStyle>

#include <algorithm>
#include <cstdio>

#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/tree/SplitFolders.h"
#include "core/tree/TreeValues.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

constexpr int32_t kNoCriterion = -1;

int32_t splitState(CTreeNode* split)
{
    return ox::intAt(split, {"State"});
}

std::string numberedName(int k)
{
    // Criterion 3 becomes "00000003". Even the longest int with its sign takes 11 characters, so
    // 16 bytes suffice.
    char name[16];
    std::snprintf(name, sizeof name, "%08d", k);
    return name;
}

} // namespace

void CQtCriterionCombo::clear()
{
    m_combo.clear();
}

void CQtCriterionCombo::addRow(const std::string& text, int32_t data)
{
    m_combo.addItem(QString::fromStdString(text), data);
}

void CQtCriterionCombo::selectRow(int row)
{
    m_combo.setCurrentIndex(row);
}

int32_t CQtCriterionCombo::selectedData() const
{
    const int row = m_combo.currentIndex();
    return row < 0 ? kNoCriterion : m_combo.itemData(row).toInt();
}

void CQtCriterionCombo::fitDropDownWidth()
{
    const QFontMetrics metrics(m_combo.font());
    const int scrollBar = m_combo.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    int widest = 0;
    for (int i = 0; i < m_combo.count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(m_combo.itemText(i)) + scrollBar);
    // The width of one more digit is added as a margin beyond the widest text and scroll bar.
    m_combo.view()->setMinimumWidth(widest + metrics.horizontalAdvance(QStringLiteral("0")));
}

CTreeNode* SplitSearchItemList(ISplitFolders& folders, int index)
{
    CTreeNode* split = folders.GetSplitNode(index);
    switch (splitState(split)) {
    case kSplitStateRecorder:
    case kSplitStateZentrix: {
        // Recorder splits have the list below their recorder entry, local ones below the split's
        // own TrackInfo; other states have none.
        CTreeNode* entry = folders.GetRecorderEntry(index, false);
        return entry ? entry->child("SearchItemList") : nullptr;
    }
    case kSplitStateLocal: return findNodeByPath(split, "TrackInfo/SearchItemList");
    default: return nullptr;
    }
}

CTreeNode* SplitSearchFilterEntry(ISplitFolders& folders, int index, int k)
{
    CTreeNode* filter = findNodeByPath(folders.GetSplitNode(index), "SearchFilter");
    if (!filter || k < 0)
        return nullptr;
    // Local splits find the filter by its eight-digit name, the others by position: k = 3 is child
    // "00000003" or the fourth child.
    if (splitState(folders.GetSplitNode(index)) == kSplitStateLocal)
        return filter->child(numberedName(k).c_str());
    return k < filter->childCount() ? filter->childAt(k) : nullptr;
}

void fillCriterionCombo(CDataTree& tree, ISplitFolders& folders, ICriterionCombo& combo,
                        const CriterionValueSink& value, int k)
{
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        const int split = folders.GetCurrentIndex();
        CTreeNode* items = SplitSearchItemList(folders, split);
        // Returning before clear leaves the combo's old rows in place.
        if (!folders.GetSplitNode(split) || !items)
            return;
        combo.clear();
        combo.addRow(Translate("<Keines>"), kNoCriterion);
        // The separator also carries -1, so choosing it is treated as no criterion and goes back
        // to row 0.
        combo.addRow(std::string(50, '-'), kNoCriterion);
        for (int i = 0; i < items->childCount(); ++i)
            combo.addRow(textAt(items->childAt(i), {"Name"}), i);
        int row = 0;
        if (k >= 0 && k < items->childCount()) {
            const std::string text = textAt(SplitSearchFilterEntry(folders, split, k), {"Item"});
            if (value)
                value(text);
            // Two rows precede the criteria, so criterion 0 is in row 2. With an empty filter text
            // row 0 stays selected.
            if (!text.empty())
                row = k + 2;
        }
        combo.selectRow(row);
    }
    // Only the combo is needed here, so the tree lock is already released.
    combo.fitDropDownWidth();
}

bool getCriterion(CDataTree& tree, ISplitFolders& folders, int k, std::string& name, std::string& filter)
{
    oxp::ScopedLock<CDataTree> lock(tree);
    const int split = folders.GetCurrentIndex();
    CTreeNode* entry = folders.GetRecorderEntry(split, false);
    CTreeNode* items = entry ? entry->child("SearchItemList") : nullptr;
    // On failure name and filter are left as the caller passed them.
    if (!items || k < 0 || k >= items->childCount())
        return false;
    name = textAt(items->childAt(k), {"Name"});
    filter = textAt(SplitSearchFilterEntry(folders, split, k), {"Item"});
    return true;
}

void onCriterionChanged(CDataTree& tree, ISplitFolders& folders, ICriterionCombo& changed,
                        const std::vector<const ICriterionCombo*>& others, const CriterionValueSink& value)
{
    const int32_t criterion = changed.selectedData();
    if (criterion == kNoCriterion) {
        changed.selectRow(0);
        return;
    }
    // The changed combo may itself be in the list and would match its own choice, so it is
    // skipped.
    for (const ICriterionCombo* other : others)
        if (other && other != &changed && other->selectedData() == criterion) {
            showMessage(Translate("Das ausgewaehlte Suchkriterium wird bereits verwendet!"), Translate("Fehler"),
                        MsgButtons::eOk, MsgIcon::eError);
            changed.selectRow(0);
            return;
        }
    std::string name;
    std::string filter;
    // The result is not checked: if the lookup fails, filter is still empty and the sink receives
    // an empty text.
    getCriterion(tree, folders, criterion, name, filter);
    if (value)
        value(filter);
}

} // namespace ox
