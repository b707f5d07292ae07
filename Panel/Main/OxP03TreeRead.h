// Reading values below a node by a slash path; the caller holds the tree
// lock. A missing node reads as the fallback.
#pragma once

#include <string>

#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"

namespace ox {

inline CTreeNode* nodeAt(const CTreeNode* node, const char* path)
{
    return node ? findNodeByPath(const_cast<CTreeNode*>(node), path) : nullptr;
}

inline int intAt(const CTreeNode* node, const char* path, int fallback = 0)
{
    CTreeNode* n = nodeAt(node, path);
    return n ? n->getInt() : fallback;
}

inline std::string textAt(const CTreeNode* node, const char* path)
{
    CTreeNode* n = nodeAt(node, path);
    return n ? std::string(n->getText()) : std::string();
}

} // namespace ox
