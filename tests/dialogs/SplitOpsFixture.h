// A settings tree with split folders and a recording stand-in for the split
// container's operations.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/tree/SplitFolders.h"
#include "core/tree/TreeNode.h"
#include "ui/SplitOperations.h"
#include "platform/kernel/Mutex.h"
#include "support/RecorderTreeFixture.h"

namespace dialogtest {

// Records the commands, seeks and connections sent to the split container, so that a test can
// compare them afterwards, and returns values the test has set beforehand. The folders are real:
// they work on the fixture's tree, and SelectSplit both records the index and makes it current
// there. The fixture below creates numbered splits in that tree and reads or writes values by a
// path relative to one split, holding the tree lock for each access. Create the splits with
// makeSplits before using the value helpers on them.
class RecordingSplitOperations : public ox::ISplitOperations {
public:
    explicit RecordingSplitOperations(CDataTree& tree) : splitFolders(tree) {}
    ISplitFolders& folders() override { return splitFolders; }
    bool SendCommandSelected(int32_t command, int32_t flag) override
    {
        commands.emplace_back(command, flag);
        return true;
    }
    bool SendCommandCurrent(int32_t command, int32_t flag) override
    {
        currentCommands.emplace_back(command, flag);
        return true;
    }
    void SeekSelected(int64_t timeMs, int32_t flag) override { seeks.emplace_back(timeMs, flag); }
    // Succeeds even with the initial range 0 to 0; a test sets rangeStart and rangeEnd to get
    // another one.
    bool selectedTimeRange(int64_t& startMs, int64_t& endMs) override
    {
        startMs = rangeStart;
        endMs = rangeEnd;
        return true;
    }
    void SelectSplit(int index) override
    {
        selected.push_back(index);
        // Moves the current index too, so code that asks the folders after a selection sees the
        // new split.
        splitFolders.SetCurrentIndex(index);
    }
    bool ConnectSplit(int index, const std::string& recorder) override
    {
        // The attempt is recorded before connectResult is returned, so a refused connection
        // appears in the list as well.
        connects.emplace_back(index, recorder);
        return connectResult;
    }
    void DisconnectSplit(int index) override { disconnects.push_back(index); }
    QRect currentSplitRect() override { return {}; }
    QWidget* createLayoutPicker(QWidget* parent) override { return new QWidget(parent); }
    // The answer does not depend on the picker widget: it is -1 until the test sets picked.
    int pickedSplit(const QWidget*) override { return picked; }

    CTreeSplitFolders splitFolders;
    std::vector<std::pair<int32_t, int32_t>> commands;
    std::vector<std::pair<int64_t, int32_t>> seeks;
    std::vector<std::pair<int32_t, int32_t>> currentCommands;
    int picked = -1;
    std::vector<int> selected;
    std::vector<std::pair<int, std::string>> connects;
    std::vector<int> disconnects;
    bool connectResult = true;
    int64_t rangeStart = 0;
    int64_t rangeEnd = 0;
};

// Splits 0..count-1 made from the tree's template.
class SplitTreeFixture : public RecorderTreeFixture {
protected:
    void makeSplits(int count)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        for (int i = 0; i < count; ++i)
            ASSERT_NE(tree.createNumberedChildByPath("Runtime/SplitList", i), nullptr);
    }
    // Takes no lock itself. The callers hold it, because they go on using the returned node.
    CTreeNode* splitValue(int split, const char* path)
    {
        return findNodeByPath(ops.splitFolders.GetSplitNode(split), path);
    }
    // A failed ASSERT leaves this helper but not the calling test, which carries on with the value
    // unset.
    void setSplitInt(int split, const char* path, int32_t value)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* node = splitValue(split, path);
        ASSERT_NE(node, nullptr) << path;
        node->setInt(value);
    }
    void setSplitInt64(int split, const char* path, int64_t value)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* node = splitValue(split, path);
        ASSERT_NE(node, nullptr) << path;
        node->setInt64(value);
    }
    void setSplitText(int split, const char* path, const char* value)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* node = splitValue(split, path);
        ASSERT_NE(node, nullptr) << path;
        node->setText(value);
    }
    int32_t splitInt(int split, const char* path)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* node = splitValue(split, path);
        // A missing path gives -12345, so a comparison fails instead of a null node being used.
        return node ? node->getInt() : -12345;
    }
    std::string splitText(int split, const char* path)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* node = splitValue(split, path);
        // The text becomes a std::string before the lock is released, so the caller holds its own
        // copy.
        return node ? node->getText() : "<none>";
    }
    // A numbered item in a list of the split ("SearchFilter", ...), with a
    // text key set.
    void addSplitItem(int split, const char* list, int number, const char* key, const char* text)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* folder = splitValue(split, list);
        ASSERT_NE(folder, nullptr) << list;
        CTreeNode* item = tree.createNumberedChild(folder, number);
        ASSERT_NE(item, nullptr);
        // The key must already come with the new item; it is not created here.
        ASSERT_NE(item->child(key), nullptr) << key;
        item->child(key)->setText(text);
    }

    // The tree belongs to the base class and is therefore built before this member uses it.
    RecordingSplitOperations ops{tree};
};

} // namespace dialogtest
