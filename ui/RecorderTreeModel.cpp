/*
 * Builds the recorder tree from the data tree and interprets a selected item. Fill walks the
 * recorder list under the tree lock, filters it and hands each name to InsertPath, which splits it
 * into folders and reuses items that already exist. The selected... functions work on a
 * RecorderTreeSelection instead of an item, so a view can fill one from its own items. They join
 * the parent path and text again, undoing the split.
 */
#include "ui/RecorderTreeModel.h"

#include "core/tree/DataTree.h"
#include "core/tree/RecorderEntry.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"

namespace ox {

namespace {

// Indexed by the RecorderTreeRole value, so the order must match the enum. A new role needs a text
// here and a higher bound in recorderTreeRoleFromText.
const char* const kRoleTexts[] = {"Folder", "Recorder", "Kamera", "Track"};

} // namespace

const char* recorderTreeRoleText(RecorderTreeRole role)
{
    return kRoleTexts[static_cast<int>(role)];
}

bool recorderTreeRoleFromText(const std::string& text, RecorderTreeRole& role)
{
    for (int i = 0; i < 4; ++i)
        if (text == kRoleTexts[i]) {
            role = static_cast<RecorderTreeRole>(i);
            return true;
        }
    return false;
}

int recorderTreeImage(RecorderTreeRole role, bool selected)
{
    switch (role) {
    case RecorderTreeRole::eFolder:
        return selected ? 0 : 1;
    case RecorderTreeRole::eCamera:
        return 2;
    case RecorderTreeRole::eRecorder:
        return 3;
    case RecorderTreeRole::eTrack:
        return 4;
    }
    return 1;
}

std::string recorderTreePath(const RecorderTreeItem* item)
{
    std::string path;
    // Stops at the item without a parent, the model's root, whose empty text stays out of the
    // path. The parent of a top item therefore gives "".
    for (; item && item->parent; item = item->parent)
        path = path.empty() ? item->text : item->text + "\\" + path;
    return path;
}

void CRecorderTreeModel::Clear()
{
    m_root.children.clear();
    // Points into the children just destroyed, so it has to be reset with them.
    m_selected = nullptr;
}

void CRecorderTreeModel::Fill(CDataTree& tree, RecorderTreeKind kind, bool remoteServerOnly,
                              IRecorderTreeFilter* filter, std::string& preselected)
{
    Clear();
    m_root.parent = nullptr;
    // The node pointers below are used only until unlock. The loops leave entries with continue;
    // an early return would keep the lock held.
    tree.lock();
    if (const CTreeNode* list = recorderList(tree)) {
        for (const CTreeNode* entry : list->children()) {
            if (filter && !filter->ShowRecorder(entry))
                continue;
            const std::string name = textAt(entry, {"Name"});
            if (kind == RecorderTreeKind::eRecorders) {
                if (remoteServerOnly && !isRemoteServerRecorder(entry))
                    continue;
                InsertPath(name, nullptr, RecorderTreeRole::eRecorder, false, preselected);
                continue;
            }
            const bool cameras = kind == RecorderTreeKind::eCameras;
            const CTreeNode* leaves = entry->child(cameras ? "CameraList" : "TrackList");
            // A recorder with no list or an empty one still appears, as a bare item. One whose
            // cameras are all inactive passes this test and then adds nothing.
            if (!leaves || leaves->childCount() == 0) {
                InsertPath(name, nullptr, RecorderTreeRole::eRecorder, false, preselected);
                continue;
            }
            for (const CTreeNode* leaf : leaves->children()) {
                if (cameras && intAt(leaf, {"Active"}) == 0)
                    continue;
                const std::string leafName = textAt(leaf, {"Name"});
                // InsertPath empties preselected on a match, so of several leaves with the same
                // path only the first is selected.
                const bool select = !preselected.empty() && preselected == name + "\\" + leafName;
                InsertPath(name, &leafName, cameras ? RecorderTreeRole::eCamera : RecorderTreeRole::eTrack, select,
                           preselected);
            }
        }
    }
    tree.unlock();
}

// The recorder name is split at every "\" (folders, then the recorder); a
// camera or track name is one item below it, backslashes and all.
void CRecorderTreeModel::InsertPath(const std::string& recorder, const std::string* leaf, RecorderTreeRole leafRole,
                                    bool select, std::string& preselected)
{
    // "A\B\Rec" with leaf "Cam" becomes folder A, folder B, recorder Rec and the leaf Cam. An
    // empty name still yields one empty part, so parts.back() is valid.
    std::vector<std::pair<std::string, RecorderTreeRole>> parts;
    size_t begin = 0;
    for (;;) {
        const size_t bar = recorder.find('\\', begin);
        // For the last part bar is npos, and bar - begin is still large enough for substr to take
        // the whole rest.
        parts.emplace_back(recorder.substr(begin, bar - begin), RecorderTreeRole::eFolder);
        if (bar == std::string::npos)
            break;
        begin = bar + 1;
    }
    parts.back().second = RecorderTreeRole::eRecorder;
    if (leaf)
        parts.emplace_back(*leaf, leafRole);

    RecorderTreeItem* parent = &m_root;
    for (const auto& [text, role] : parts) {
        RecorderTreeItem* found = nullptr;
        for (const auto& child : parent->children)
            if (child->text == text && (parent == &m_root || child->role == role)) {
                found = child.get();
                break;
            }
        if (!found) {
            auto item = std::make_unique<RecorderTreeItem>();
            item->text = text;
            item->role = role;
            // The raw pointer stays good when a children vector grows, since only the unique_ptrs
            // move. Top items point at m_root, so a filled model must keep its address.
            item->parent = parent;
            found = item.get();
            parent->children.push_back(std::move(item));
        }
        parent = found;
    }
    if (select) {
        // After the loop, parent is the last item of the path, here the leaf.
        m_selected = parent;
        preselected.clear();
    }
}

RecorderTreeSelection recorderTreeSelection(const RecorderTreeItem* item, const CRecorderTreeModel& model)
{
    RecorderTreeSelection s;
    if (!item)
        return s;
    s.role = item->role;
    s.text = item->text;
    s.parentPath = recorderTreePath(item->parent);
    s.hasChildren = !item->children.empty();
    s.firstTopItem = !model.topItems().empty() && model.topItems().front().get() == item;
    return s;
}

bool selectedRecorder(const RecorderTreeSelection& item, RecorderTreeKind kind, RecorderTreeResult& result)
{
    if (item.role != RecorderTreeRole::eRecorder)
        return false;
    // In a track tree a first top item "Rec" is accepted even with tracks below it; a second one
    // with tracks fails the hasChildren test.
    if (item.firstTopItem && kind != RecorderTreeKind::eCameras) {
        result.recorder = item.text;
        result.camera.clear();
        return true;
    }
    if (item.hasChildren)
        return false;
    // Parent path "A\B" and text "Rec" give back "A\B\Rec", the name InsertPath split.
    result.recorder = item.parentPath.empty() ? item.text : item.parentPath + "\\" + item.text;
    return true;
}

namespace {

bool selectedLeaf(const RecorderTreeSelection& item, RecorderTreeRole role, std::string& leafText,
                  RecorderTreeResult& result)
{
    // leafText refers to a field of result, so on refusal both keep what the caller put there.
    if (item.role != role || item.hasChildren)
        return false;
    result.recorder = item.parentPath;
    leafText = item.text;
    return true;
}

} // namespace

bool selectedCamera(const RecorderTreeSelection& item, RecorderTreeResult& result)
{
    // Cleared before the test, so a refused item leaves both names empty; result.track keeps its
    // earlier value.
    result.recorder.clear();
    result.camera.clear();
    return selectedLeaf(item, RecorderTreeRole::eCamera, result.camera, result);
}

bool selectedTrack(const RecorderTreeSelection& item, RecorderTreeResult& result)
{
    result.recorder.clear();
    result.track.clear();
    return selectedLeaf(item, RecorderTreeRole::eTrack, result.track, result);
}

} // namespace ox
