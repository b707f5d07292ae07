// The settings tree the window tests work on: the built-in tree with the 33
// split folders, and values read and written by path under the tree lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "platform/kernel/Mutex.h"

namespace oxtest {

// False when the tree or a split folder cannot be made.
inline bool LoadTreeWithSplitFolders()
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    if (ox::loadBuiltInTreeScript(tree) <= 0)
        return false;
    for (int i = 0; i <= 32; ++i)
        if (!tree.createNumberedChildByPath("Runtime/SplitList", i))
            return false;
    return true;
}

// "Runtime/SplitList/<split>/<rest>".
inline std::string SplitPath(int split, const char* rest)
{
    char name[16];
    std::snprintf(name, sizeof name, "%08d", split);
    return std::string("Runtime/SplitList/") + name + "/" + rest;
}

// The value at a path from the root; -999 when there is no such node.
inline int64_t TreeValue(const std::string& path, bool wide = false)
{
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    CTreeNode* n = findNodeByPath(CDataTree::instance().root(), path.c_str());
    return n ? (wide ? n->getInt64() : n->getInt()) : -999;
}

// False when there is no such node.
inline bool SetTreeValue(const std::string& path, int64_t value, bool wide = false)
{
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    CTreeNode* n = findNodeByPath(CDataTree::instance().root(), path.c_str());
    if (!n)
        return false;
    if (wide)
        n->setInt64(value);
    else
        n->setInt(static_cast<int32_t>(value));
    return true;
}

// The text at a path from the root; "<missing>" when there is no such node.
inline std::string TreeText(const std::string& path)
{
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    CTreeNode* n = findNodeByPath(CDataTree::instance().root(), path.c_str());
    return n ? n->getText() : "<missing>";
}

// False when there is no such node.
inline bool SetTreeText(const std::string& path, const char* text)
{
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    CTreeNode* n = findNodeByPath(CDataTree::instance().root(), path.c_str());
    if (!n)
        return false;
    n->setText(text);
    return true;
}

} // namespace oxtest
