// Finding and writing settings by slash path for the configuration pages
// (they read them with the accessors of TreeValues.h). The caller holds the
// tree lock.
#pragma once

#include <cstdint>
#include <string>

#include "core/tree/DataTree.h"
#include "core/tree/TreeValues.h"

namespace ox::config {

inline CTreeNode* root()
{
    return CDataTree::instance().root();
}

inline CTreeNode* node(const std::string& path)
{
    return nodeAt(root(), path);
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
