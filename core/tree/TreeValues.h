// Reading settings, the one way: the value of a node itself, of a slash path
// below a node ("View/PictureMode", looked up as findNodeByPath does: an
// empty part or a trailing "/" finds nothing), or of a list of child names
// ({"View", "PictureMode"}, each looked up with findChild), as one of the
// types the tree holds, with a fallback:
//
//   valueOf<T>(node, fallback)   valueAt<T>(node, path or parts, fallback)
//   intOf / intAt       int32_t      int64Of / int64At   int64_t
//   uintOf / uintAt     uint32_t     boolOf / boolAt     bool (integer != 0)
//   doubleOf / doubleAt double       textOf / textAt     std::string
//
// The rule, the same for every type: the fallback is read when there is no
// node, when the node holds a value of another kind, and when its number lies
// outside the asked type's range. Numbers: an Integer or Int64 node is read
// as an integer, bool or double; a Double node only as a double. An
// Integer's 32 bits read as unsigned too (masks and colours are kept that
// way); an Int64 outside the asked range, or negative for unsigned, reads as
// the fallback. Texts: only a String node. A folder or raw node has no value
// kind of its own: its bytes are read as the asked type when they are long
// enough (4 bytes an integer, 8 a 64-bit integer or a double, any text),
// else it reads as the fallback. The caller holds the tree lock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"

namespace ox {

namespace tree_detail {

// The integer the node holds; false when it holds none.
inline bool integerOf(const CTreeNode* node, int64_t& value, bool& is32)
{
    const TreeKind kind = node->kind();
    const bool untyped = kind == TreeKind::eFolder || kind == TreeKind::eRaw;
    const int32_t length = node->valueLength();
    if ((kind == TreeKind::eInteger || (untyped && length == 4)) && length >= 4) {
        value = node->getInt();
        is32 = true;
        return true;
    }
    if ((kind == TreeKind::eInt64 || (untyped && length == 8)) && length >= 8) {
        value = node->getInt64();
        is32 = false;
        return true;
    }
    return false;
}

template <class T>
inline constexpr bool kIsInteger = std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> ||
                                   std::is_same_v<T, uint32_t>;

} // namespace tree_detail

// ---- the node itself ----

template <class T>
T valueOf(const CTreeNode* node, T fallback = T())
{
    static_assert(tree_detail::kIsInteger<T> || std::is_same_v<T, bool> || std::is_same_v<T, double> ||
                      std::is_same_v<T, std::string>,
                  "the tree holds integers, bools, doubles and texts");
    if (!node)
        return fallback;
    if constexpr (std::is_same_v<T, std::string>) {
        const TreeKind kind = node->kind();
        const bool text = kind == TreeKind::eString ||
                          ((kind == TreeKind::eFolder || kind == TreeKind::eRaw) && node->valueLength() > 0);
        return text ? std::string(node->getText()) : fallback;
    } else if constexpr (std::is_same_v<T, double>) {
        const TreeKind kind = node->kind();
        const bool untyped = kind == TreeKind::eFolder || kind == TreeKind::eRaw;
        if ((kind == TreeKind::eDouble || untyped) && node->valueLength() >= 8)
            return node->getDouble();
        int64_t value = 0;
        bool is32 = false;
        if (!untyped && tree_detail::integerOf(node, value, is32))
            return static_cast<double>(value);
        return fallback;
    } else {
        int64_t value = 0;
        bool is32 = false;
        if (!tree_detail::integerOf(node, value, is32))
            return fallback;
        if constexpr (std::is_same_v<T, bool>) {
            return value != 0;
        } else if constexpr (std::is_same_v<T, uint32_t>) {
            if (is32)
                return static_cast<uint32_t>(static_cast<int32_t>(value));
            return value < 0 || value > std::numeric_limits<uint32_t>::max() ? fallback : static_cast<uint32_t>(value);
        } else {
            if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
                return fallback;
            return static_cast<T>(value);
        }
    }
}

inline int32_t intOf(const CTreeNode* node, int32_t fallback = 0)
{
    return valueOf<int32_t>(node, fallback);
}

inline int64_t int64Of(const CTreeNode* node, int64_t fallback = 0)
{
    return valueOf<int64_t>(node, fallback);
}

inline uint32_t uintOf(const CTreeNode* node, uint32_t fallback = 0)
{
    return valueOf<uint32_t>(node, fallback);
}

inline bool boolOf(const CTreeNode* node, bool fallback = false)
{
    return valueOf<bool>(node, fallback);
}

inline double doubleOf(const CTreeNode* node, double fallback = 0.0)
{
    return valueOf<double>(node, fallback);
}

inline std::string textOf(const CTreeNode* node, const std::string& fallback = std::string())
{
    return valueOf<std::string>(node, fallback);
}

// ---- finding the node ----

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

inline CTreeNode* nodeAt(const CTreeNode* node, const char* path)
{
    return node ? findNodeByPath(const_cast<CTreeNode*>(node), path) : nullptr;
}

inline CTreeNode* nodeAt(const CTreeNode* node, const std::string& path)
{
    return nodeAt(node, path.c_str());
}

// ---- a slash path or a list of child names ----

template <class T>
T valueAt(const CTreeNode* node, const char* path, T fallback = T())
{
    return valueOf<T>(nodeAt(node, path), std::move(fallback));
}

template <class T>
T valueAt(const CTreeNode* node, const std::string& path, T fallback = T())
{
    return valueOf<T>(nodeAt(node, path.c_str()), std::move(fallback));
}

template <class T>
T valueAt(const CTreeNode* node, std::initializer_list<const char*> parts, T fallback = T())
{
    return valueOf<T>(childPath(node, parts), std::move(fallback));
}

#define OX_TREE_VALUE_AT(name, T, defaultValue)                                                                      \
    inline T name(const CTreeNode* node, const char* path, T fallback = defaultValue)                                \
    {                                                                                                                \
        return valueAt<T>(node, path, fallback);                                                                     \
    }                                                                                                                \
    inline T name(const CTreeNode* node, const std::string& path, T fallback = defaultValue)                         \
    {                                                                                                                \
        return valueAt<T>(node, path.c_str(), fallback);                                                             \
    }                                                                                                                \
    inline T name(const CTreeNode* node, std::initializer_list<const char*> parts, T fallback = defaultValue)        \
    {                                                                                                                \
        return valueAt<T>(node, parts, fallback);                                                                    \
    }

OX_TREE_VALUE_AT(intAt, int32_t, 0)
OX_TREE_VALUE_AT(int64At, int64_t, 0)
OX_TREE_VALUE_AT(uintAt, uint32_t, 0)
OX_TREE_VALUE_AT(boolAt, bool, false)
OX_TREE_VALUE_AT(doubleAt, double, 0.0)
OX_TREE_VALUE_AT(textAt, std::string, std::string())

#undef OX_TREE_VALUE_AT

} // namespace ox
