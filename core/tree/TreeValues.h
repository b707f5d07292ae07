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
// node, when its value holds no value of the asked type, and when its number
// lies outside the asked type's range. A node holds bytes: its kind is what
// the script declared, and a writer may store another type in it (a tour's
// LastCommand holds a step number or a command line), so the bytes decide:
// - a Double node's 8 bytes are a double; any other 8-byte value but a
//   text's is a 64-bit integer (a folder's or raw node's either); any other
//   value of at least 4 bytes is a 32-bit integer; a shorter one holds no
//   number.
// - integers and bool: a double is none; a 64-bit integer outside the asked
//   range (negative for unsigned) reads as the fallback; a 32-bit integer's
//   bits read as unsigned too (masks and colours are kept that way); bool is
//   an integer other than 0.
// - double: a double, or an integer converted.
// - text: the bytes of any non-empty value up to the first NUL.
// The caller holds the tree lock.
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

enum class Held { eNone, eInt32, eInt64, eDouble };

// What the node's value bytes hold, by the rule above.
inline Held heldBy(const CTreeNode* node, bool wantDouble)
{
    const TreeKind kind = node->kind();
    const int32_t length = node->valueLength();
    if (length >= 8 && kind == TreeKind::eInt64)
        return Held::eInt64;
    if (length >= 8 && kind == TreeKind::eDouble)
        return Held::eDouble;
    if (length == 8 && kind != TreeKind::eString)
        return wantDouble && (kind == TreeKind::eFolder || kind == TreeKind::eRaw) ? Held::eDouble : Held::eInt64;
    return length >= 4 ? Held::eInt32 : Held::eNone;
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
        return node->valueLength() > 0 ? std::string(node->getText()) : fallback;
    } else if constexpr (std::is_same_v<T, double>) {
        switch (tree_detail::heldBy(node, true)) {
        case tree_detail::Held::eDouble: return node->getDouble();
        case tree_detail::Held::eInt64: return static_cast<double>(node->getInt64());
        case tree_detail::Held::eInt32: return node->getInt();
        case tree_detail::Held::eNone: break;
        }
        return fallback;
    } else {
        const tree_detail::Held held = tree_detail::heldBy(node, false);
        if (held == tree_detail::Held::eInt32) {
            const int32_t value = node->getInt();
            if constexpr (std::is_same_v<T, bool>)
                return value != 0;
            else if constexpr (std::is_same_v<T, uint32_t>)
                return static_cast<uint32_t>(value);
            else
                return value;
        }
        if (held != tree_detail::Held::eInt64)
            return fallback;
        const int64_t value = node->getInt64();
        if constexpr (std::is_same_v<T, bool>)
            return value != 0;
        else if constexpr (std::is_same_v<T, uint32_t>)
            return value < 0 || value > int64_t{std::numeric_limits<uint32_t>::max()} ? fallback
                                                                                      : static_cast<uint32_t>(value);
        else if constexpr (std::is_same_v<T, int32_t>)
            return value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()
                       ? fallback
                       : static_cast<int32_t>(value);
        else
            return value;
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
