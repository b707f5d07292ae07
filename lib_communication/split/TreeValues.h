// Reading split keys that may be missing: an absent node reads as the
// fallback or the empty text.
#pragma once

#include <cstdint>
#include <string>

#include "core/tree/TreeNode.h"

inline int32_t intOf(const CTreeNode* n, int32_t fallback = 0)
{
    return n ? n->getInt() : fallback;
}

inline std::string textOf(const CTreeNode* n)
{
    return n ? std::string(n->getText()) : std::string();
}
