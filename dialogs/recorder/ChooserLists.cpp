/*
 * Collects the rows of the recorder and track choosers from the tree as plain copies.
 * recorderChoices takes the lock itself and sorts after releasing it, while addAll relies on its
 * caller's lock. Tracks pass through add one by one, which filters them and keeps the rows sorted
 * at each step.
 */
#include "dialogs/recorder/ChooserLists.h"

#include <algorithm>
#include <strings.h>

#include "core/tree/DataTree.h"
#include "core/text/NaturalCompare.h"
#include "core/tree/RecorderEntry.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"

namespace ox {

namespace {

const CTreeNode* childOf(const CTreeNode* node, const char* name)
{
    return node ? node->child(name) : nullptr;
}

} // namespace

std::vector<RecorderChoiceRow> recorderChoices(CDataTree& tree, bool remoteServerOnly)
{
    std::vector<RecorderChoiceRow> rows;
    tree.lock();
    const int32_t group = intAt(findNodeByPath(tree.root(), "Runtime/CurrentUser"), "UserGroups", -1);
    if (const CTreeNode* list = recorderList(tree)) {
        for (int i = 0; i < list->childCount(); ++i) {
            const CTreeNode* entry = list->childAt(i);
            if (remoteServerOnly && !isRemoteServerRecorder(entry))
                continue;
            const CTreeNode* groups = childOf(entry, "UserGroups");
            if (!recorderVisibleToGroup(ox::int64Of(groups, -1), group))
                continue;
            // The index is the place in the tree's list, counted with the skipped entries, so it
            // survives the sort below.
            rows.push_back({textAt(entry, "Name"), i});
        }
    }
    tree.unlock();
    // Names that differ only in case keep their tree order.
    std::stable_sort(rows.begin(), rows.end(), [](const RecorderChoiceRow& a, const RecorderChoiceRow& b) {
        return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    return rows;
}

int CTrackChoiceList::add(const std::string& name, int32_t id, int32_t sort)
{
    if (name.empty() || sort != static_cast<int32_t>(m_filter))
        return -1;
    // The min matters for a one-character name: substr throws when its start lies past the end.
    // "AB12" becomes "12", and "A" becomes an empty text.
    std::string text = m_filter == TrackFilter::eLongplay ? name : name.substr(std::min<size_t>(2, name.size()));
    const auto before = [](const TrackRow& row, const std::string& t) { return NaturalCompare(row.text, t) < 0; };
    auto at = m_rows.end();
    // A text after the last row is appended without a search, which suits lists that arrive in
    // order. An equal text goes in front of its equals.
    if (!m_rows.empty() && NaturalCompare(text, m_rows.back().text) <= 0)
        at = std::lower_bound(m_rows.begin(), m_rows.end(), text, before);
    at = m_rows.insert(at, TrackRow{std::move(text), id});
    return static_cast<int>(at - m_rows.begin());
}

void CTrackChoiceList::addAll(const CTreeNode* trackList, const char* idKey)
{
    if (!trackList)
        return;
    for (const CTreeNode* item : trackList->children())
        add(textAt(item, "Name"), intAt(item, idKey), intAt(item, "Sort"));
}

} // namespace ox
