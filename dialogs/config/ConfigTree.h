// Reading and writing settings by slash path for the configuration pages.
// The caller holds the tree lock.
#pragma once

#include <cstdint>
#include <string>

#include "core/tree/DataTree.h"
#include "core/tree/TreeValues.h"

namespace ox::config {

inline CTreeNode* node(const std::string& path)
{
    return findNodeByPath(CDataTree::instance().root(), path.c_str());
}

inline int32_t intAt(const std::string& path, int32_t fallback = 0)
{
    return ox::intOf(node(path), fallback);
}

inline std::string textAt(const std::string& path)
{
    return ox::textOf(node(path));
}

inline int32_t intIn(CTreeNode* parent, const char* key, int32_t fallback = 0)
{
    return ox::intAt(parent, {key}, fallback);
}

inline std::string textIn(CTreeNode* parent, const char* key)
{
    return ox::textAt(parent, {key});
}

inline void setIntIn(CTreeNode* parent, const char* key, int32_t value, bool notify = false)
{
    if (CTreeNode* n = parent != nullptr ? parent->findChild(key) : nullptr)
        notify ? n->setIntNotify(value) : n->setInt(value);
}

inline void setTextIn(CTreeNode* parent, const char* key, const std::string& value, bool notify = false)
{
    if (CTreeNode* n = parent != nullptr ? parent->findChild(key) : nullptr)
        notify ? n->setTextNotify(value.c_str()) : n->setText(value.c_str());
}

inline void setIntAt(const std::string& path, int32_t value, bool notify = false)
{
    if (CTreeNode* n = node(path))
        notify ? n->setIntNotify(value) : n->setInt(value);
}

} // namespace ox::config
