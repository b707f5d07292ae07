// Reading settings that may be missing: a node itself, a slash path below a
// node ("View/PictureMode", looked up as findNodeByPath does: an empty part
// or a trailing "/" finds nothing), or a list of child names ({"View",
// "PictureMode"}, each looked up with findChild). A missing node reads as the
// fallback or the empty text. The caller holds the tree lock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"

namespace ox {

// ---- the node itself ----

inline int32_t intOf(const CTreeNode* node, int32_t fallback = 0)
{
    return node ? node->getInt() : fallback;
}

inline int64_t int64Of(const CTreeNode* node, int64_t fallback = 0)
{
    return node ? node->getInt64() : fallback;
}

inline std::string textOf(const CTreeNode* node)
{
    return node ? std::string(node->getText()) : std::string();
}

// ---- a list of child names ----

inline CTreeNode* childPath(const CTreeNode* node, std::initializer_list<const char*> parts)
{
    CTreeNode* n = const_cast<CTreeNode*>(node);
    for (const char* part : parts) {
        if (!n)
            return nullptr;
        n = n->findChild(part);
    }
    return n;
}

inline int32_t intAt(const CTreeNode* node, std::initializer_list<const char*> parts, int32_t fallback = 0)
{
    return intOf(childPath(node, parts), fallback);
}

inline int64_t int64At(const CTreeNode* node, std::initializer_list<const char*> parts, int64_t fallback = 0)
{
    return int64Of(childPath(node, parts), fallback);
}

inline std::string textAt(const CTreeNode* node, std::initializer_list<const char*> parts)
{
    return textOf(childPath(node, parts));
}

// ---- a slash path ----

inline CTreeNode* nodeAt(const CTreeNode* node, const char* path)
{
    return node ? findNodeByPath(const_cast<CTreeNode*>(node), path) : nullptr;
}

inline int32_t intAt(const CTreeNode* node, const char* path, int32_t fallback = 0)
{
    return intOf(nodeAt(node, path), fallback);
}

inline int64_t int64At(const CTreeNode* node, const char* path, int64_t fallback = 0)
{
    return int64Of(nodeAt(node, path), fallback);
}

inline std::string textAt(const CTreeNode* node, const char* path)
{
    return textOf(nodeAt(node, path));
}

} // namespace ox
