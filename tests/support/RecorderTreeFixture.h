// A settings tree from the built-in script with recorder entries made by the
// tests: a name, cameras (name, active) and tracks (name, id, sort).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "core/tree/DataTree.h"
#include "core/tree/RecorderEntry.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"

// Gives each test a settings tree of its own, separate from CDataTree::instance(), and helpers
// that add recorders, cameras and tracks to it. SetUp fills the tree first, since the helpers
// write into children that must already exist.
class RecorderTreeFixture : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running on an empty tree.
    void SetUp() override { ASSERT_GT(ox::loadBuiltInTreeScript(tree), 0); }

    // The returned entry belongs to the tree; pass it to track() or setInt() to extend it.
    CTreeNode* recorder(const char* name, std::initializer_list<std::pair<const char*, int>> cameras = {})
    {
        tree.lock();
        CTreeNode* entry = ox::createRecorderEntry(tree);
        entry->child("Name")->setText(name);
        for (const auto& [camera, active] : cameras) {
            CTreeNode* item = tree.createNumberedChild(entry->child("CameraList"), 0);
            item->child("Name")->setText(camera);
            item->child("Active")->setInt(active);
        }
        tree.unlock();
        return entry;
    }

    void track(CTreeNode* entry, const char* name, int32_t id, int32_t sort = 0)
    {
        tree.lock();
        CTreeNode* item = tree.createNumberedChild(entry->child("TrackList"), 0);
        item->child("Name")->setText(name);
        item->child("TrackID")->setInt(id);
        item->child("Sort")->setInt(sort);
        tree.unlock();
    }

    void setInt(CTreeNode* entry, const char* key, int32_t value)
    {
        tree.lock();
        entry->child(key)->setInt(value);
        tree.unlock();
    }

    // The helpers take its lock themselves.
    CDataTree tree;
};
