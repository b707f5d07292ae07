// The settings tree of the main panel tests: the built-in tree without a
// transparent channel, a recorder "Rec" with cameras and one track, and
// split 0 connected to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/SplitTreeSupport.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"

namespace paneltest {

inline const std::string kRec = "Programm/RecorderList/Rec/";

inline void setI(const std::string& path, int value)
{
    ASSERT_TRUE(oxtest::SetTreeValue(path, value)) << path;
}

inline void setText(const std::string& path, const char* text)
{
    ASSERT_TRUE(oxtest::SetTreeText(path, text)) << path;
}

// As the communication thread leaves it at start: no transparent channel.
inline bool LoadTree()
{
    return oxtest::LoadTreeWithSplitFolders() && oxtest::SetTreeValue("Runtime/General/isTransChan", -1);
}

// Recorder "Rec" with `cameras` active cameras "Cam 1" ..., and track 5
// "Spur A" holding `trackCameras`.
inline void AddRecorder(int cameras, int trackCameras = 0)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* entry = tree.createChild(findNodeByPath(tree.root(), "Programm/RecorderList"), "Rec");
    entry->findChild("Name")->setText("Rec");
    for (int i = 0; i < cameras; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d", i);
        CTreeNode* c = tree.createChild(entry->findChild("CameraList"), name);
        std::snprintf(name, sizeof name, "Cam %d", i + 1);
        c->findChild("Name")->setText(name);
        c->findChild("Active")->setInt(1);
    }
    CTreeNode* t = tree.createChild(entry->findChild("TrackList"), "00");
    t->findChild("TrackID")->setInt(5);
    t->findChild("Name")->setText("Spur A");
    t->findChild("Cameras")->setInt(trackCameras);
}

// Split 0 shows "Rec" with track 5.
inline void Connect(int state, int mode, int cameras)
{
    using oxtest::SplitPath;
    setI(SplitPath(0, "State"), state);
    setI(SplitPath(0, "Mode"), mode);
    setI(SplitPath(0, "Cameras"), cameras);
    setI(SplitPath(0, "Connection/TrackID"), 5);
    setText(SplitPath(0, "Connection/Name"), "Rec");
}

} // namespace paneltest
