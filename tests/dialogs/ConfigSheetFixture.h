// The settings tree of the configuration tests: the built-in script, a user
// with the rights the test gives, a data folder of its own and a recording
// presenter.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/security/Security.h"
#include "core/tree/TreeObserver.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "platform/kernel/Mutex.h"
#include "RecordingPresenter.h"
#include "support/TestSupport.h"

namespace configtest {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Does not lock: the caller holds a TreeLock for the lookup and for as long as it uses the node.
inline CTreeNode* node(const std::string& path)
{
    return findNodeByPath(CDataTree::instance().root(), path.c_str());
}

inline int32_t intAt(const std::string& path)
{
    TreeLock lock(CDataTree::instance());
    CTreeNode* n = node(path);
    // The odd number tells a missing node from a stored 0 and stands out in a failed comparison.
    return n != nullptr ? n->getInt() : -12345;
}

inline std::string textAt(const std::string& path)
{
    TreeLock lock(CDataTree::instance());
    CTreeNode* n = node(path);
    // The string is built before the lock is released, so the caller gets a copy that later
    // changes cannot touch.
    return n != nullptr ? n->getText() : "<missing>";
}

inline void setInt(const std::string& path, int32_t value)
{
    TreeLock lock(CDataTree::instance());
    // The path must exist, as the node is used without a check.
    node(path)->setInt(value);
}

inline void setText(const std::string& path, const std::string& value)
{
    TreeLock lock(CDataTree::instance());
    node(path)->setText(value.c_str());
}

// Writes the whole image under one lock, so it shows a single state of the tree and two images can
// be compared byte by byte.
inline std::vector<uint8_t> imageOf(const std::string& path)
{
    TreeLock lock(CDataTree::instance());
    std::vector<uint8_t> image;
    CDataTree::instance().writeImage(image, node(path));
    return image;
}

// Counts the deliveries to the nodes it watches.
class CountingObserver : public CTreeObserver {
public:
    explicit CountingObserver(const std::string& path, bool recursive = false)
    {
        TreeLock lock(CDataTree::instance());
        CDataTree::instance().addObserver(path.c_str(), this, recursive, nullptr, "test");
    }
    // Takes the observer out of the tree under the lock, so that no delivery can reach it once it
    // is gone.
    ~CountingObserver() override
    {
        TreeLock lock(CDataTree::instance());
        CDataTree::instance().removeInterface(this);
    }
    void valuesChanged() override
    {
        // Counted before the callback runs, so onChange already sees the current delivery in
        // count.
        ++count;
        if (onChange)
            onChange();
    }
    int count = 0;
    std::function<void()> onChange;
};

// Works on the one tree shared by the process, so the free functions above and the code under test
// see the same nodes. SetUp loads the script again for each test.
class ConfigTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        CDataTree& tree = CDataTree::instance();
        {
            // The inner block releases the lock before the security defaults are set.
            TreeLock lock(tree);
            ox::loadBuiltInTreeScript(tree);
        }
        CSecurity::instance().initDefaults();
    }
    // Gives the current user the right (and makes it known).
    static void grant(const char* right)
    {
        // The right is entered twice under one lock: in the general list and in that of the
        // current user.
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        tree.createChild(node("Programm/Security/RightsList"), right);
        tree.createChild(node("Runtime/CurrentUser/RightsList"), right);
    }
    // A recorder list entry with these values; its item name.
    static std::string addRecorder(const std::string& name, const std::string& ip = "", const std::string& user = "")
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        CTreeNode* list = node("Programm/RecorderList");
        // The child count becomes the number of the new item, which puts it at the end of the
        // list.
        CTreeNode* e = tree.createNumberedChild(list, list->childCount());
        e->findChild("Name")->setText(name.c_str());
        e->findChild("IP")->setText(ip.c_str());
        e->findChild("UserName")->setText(user.c_str());
        return e->name().str();
    }
    static int recorderCount()
    {
        TreeLock lock(CDataTree::instance());
        return node("Programm/RecorderList")->childCount();
    }
    // Members are constructed before SetUp runs, so the data folder is in place before the script
    // is loaded.
    oxtest::ScopedDataHome home;
    dialogtest::RecordingPresenter boxes;
};

} // namespace configtest
