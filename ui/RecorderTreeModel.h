// What the recorder tree control shows, free of the toolkit: the recorders of
// Programm/RecorderList as folders (the backslash parts of their names),
// optionally with their active cameras or their tracks, and the rules that
// turn a selected item back into recorder, camera and track names.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CDataTree;
class CTreeNode;

namespace ox {

enum class RecorderTreeKind { eCameras = 0, eRecorders = 1, eTracks = 2 };
enum class RecorderTreeRole { eFolder, eRecorder, eCamera, eTrack };

// The role's text as item data: "Folder", "Recorder", "Kamera", "Track".
const char* recorderTreeRoleText(RecorderTreeRole role);
// The role of a role text; false for any other text.
bool recorderTreeRoleFromText(const std::string& text, RecorderTreeRole& role);
// Index of the role's image in the strip (normal and selected).
int recorderTreeImage(RecorderTreeRole role, bool selected);

// Decides which recorder entries the tree shows.
class IRecorderTreeFilter {
public:
    virtual ~IRecorderTreeFilter() = default;
    // entry is an item of Programm/RecorderList; the tree lock is held.
    virtual bool ShowRecorder(const CTreeNode* entry) = 0;
};

struct RecorderTreeItem {
    std::string text;
    RecorderTreeRole role = RecorderTreeRole::eFolder;
    RecorderTreeItem* parent = nullptr;
    std::vector<std::unique_ptr<RecorderTreeItem>> children;
};

// The joined texts from the top level down to item, with "\".
std::string recorderTreePath(const RecorderTreeItem* item);

class CRecorderTreeModel {
public:
    // Rebuilds the items from the tree (taking its lock). A leaf whose path
    // equals preselected becomes selectedItem(), and preselected is cleared.
    void Fill(CDataTree& tree, RecorderTreeKind kind, bool remoteServerOnly, IRecorderTreeFilter* filter,
              std::string& preselected);
    void Clear();

    const std::vector<std::unique_ptr<RecorderTreeItem>>& topItems() const { return m_root.children; }
    // The item the last fill selected, or null.
    const RecorderTreeItem* selectedItem() const { return m_selected; }

private:
    void InsertPath(const std::string& recorder, const std::string* leaf, RecorderTreeRole leafRole,
                    bool select, std::string& preselected);

    RecorderTreeItem m_root;
    RecorderTreeItem* m_selected = nullptr;
};

// What the getters need to know of the selected item.
struct RecorderTreeSelection {
    RecorderTreeRole role = RecorderTreeRole::eFolder;
    std::string text;   // the item's own text
    std::string parentPath; // empty at the top level
    bool hasChildren = false;
    bool firstTopItem = false;
};

// The results of the getters; the caller reads them after a true result.
struct RecorderTreeResult {
    std::string recorder;
    std::string camera;
    std::string track;
};

RecorderTreeSelection recorderTreeSelection(const RecorderTreeItem* item, const CRecorderTreeModel& model);

// A recorder item that is the first top item (kinds 1 and 2 only, its own
// text) or has no children (its path).
bool selectedRecorder(const RecorderTreeSelection& item, RecorderTreeKind kind, RecorderTreeResult& result);
// A camera leaf: the camera text and its parent's path as the recorder.
bool selectedCamera(const RecorderTreeSelection& item, RecorderTreeResult& result);
// A track leaf: the track text and its parent's path as the recorder.
bool selectedTrack(const RecorderTreeSelection& item, RecorderTreeResult& result);

} // namespace ox
