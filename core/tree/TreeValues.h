// Reading settings below a node by a path of child names; the caller holds
// the tree lock.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/tree/TreeNode.h"

namespace ox {

inline CTreeNode* childPath(CTreeNode* node, std::initializer_list<const char*> parts)
{
    for (const char* part : parts) {
        if (!node)
            return nullptr;
        node = node->findChild(part);
    }
    return node;
}

inline int32_t intAt(CTreeNode* node, std::initializer_list<const char*> parts, int32_t fallback = 0)
{
    CTreeNode* n = childPath(node, parts);
    return n ? n->getInt() : fallback;
}

inline int64_t int64At(CTreeNode* node, std::initializer_list<const char*> parts, int64_t fallback = 0)
{
    CTreeNode* n = childPath(node, parts);
    return n ? n->getInt64() : fallback;
}

} // namespace ox
