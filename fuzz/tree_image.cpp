// Fuzzes the tree image reader: the input is merged into a small settings
// tree with fixed folders, values of every kind and nested lists. The first
// byte chooses how the top record is placed. Afterwards the tree's own image
// must read back cleanly and unchanged.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/tree/DataTree.h"

namespace {

// A null parent leaves the node unattached, as the root needs; otherwise the node goes under its
// parent at once.
CTreeNode* add(CDataTree& tree, CTreeNode* parent, TreeKind kind, const char* name)
{
    CTreeNode* n = tree.newNode(kind, name);
    if (parent)
        parent->addChild(n);
    return n;
}

// Returns the template, not the list, so what callers add next describes the list's entries. The
// template gets its parent set by hand because it is attached through setTemplate and not as a
// child.
CTreeNode* list(CDataTree& tree, CTreeNode* parent, const char* name)
{
    CTreeNode* l = add(tree, parent, TreeKind::eFolder, name);
    CTreeNode* t = tree.newNode(TreeKind::eFolder, "TEMPLATE");
    t->setParent(l);
    l->setTemplate(t);
    return t;
}

// UserList, GroupList and Sub nest, each inside the template of the one before, so an image can
// reach lists three deep.
void build(CDataTree& tree)
{
    CTreeNode* root = add(tree, nullptr, TreeKind::eFolder, "Root");
    tree.setRoot(root);
    CTreeNode* local = add(tree, root, TreeKind::eFolder, "Local");
    CTreeNode* client = add(tree, local, TreeKind::eFolder, "ClientInternal");
    add(tree, client, TreeKind::eString, "InstanceID")->setText("");
    add(tree, local, TreeKind::eInt64, "Stamp")->setInt64(1);
    CTreeNode* programm = add(tree, root, TreeKind::eFolder, "Programm");
    add(tree, programm, TreeKind::eDouble, "Scale")->setDouble(1.5);
    add(tree, programm, TreeKind::eRaw, "Blob");
    CTreeNode* user = list(tree, programm, "UserList");
    add(tree, user, TreeKind::eString, "Password")->setText("");
    add(tree, user, TreeKind::eInteger, "UserGroups")->setInt(-1);
    CTreeNode* group = list(tree, user, "GroupList");
    add(tree, group, TreeKind::eInteger, "Rights")->setInt(0);
    CTreeNode* inner = list(tree, group, "Sub");
    add(tree, inner, TreeKind::eInteger, "a")->setInt(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    CDataTree tree;
    build(tree);
    // Bit 0 chooses the root or no target, bit 1 sets the flag and bit 2 passes the candidates:
    // mode 5 means root, flag off, candidates given. Empty input counts as mode 0.
    const uint8_t mode = size ? data[0] : 0;
    const uint8_t* image = size ? data + 1 : data;
    const size_t length = size ? size - 1 : 0;
    std::vector<CTreeNode*> candidates{tree.rootChild("Local"), tree.rootChild("Programm")};
    CTreeNode* target = (mode & 1) ? tree.root() : nullptr;
    // The result is ignored because a refused image is a normal outcome; the checks below apply to
    // whatever tree is left, whether or not the read succeeded.
    tree.readImage(image, length, target, (mode & 2) != 0, (mode & 4) ? &candidates : nullptr);

    std::vector<uint8_t> first;
    if (!tree.writeImage(first, nullptr))
        __builtin_trap();
    // Reads the tree's own image back over the same tree, with the root as target, and here a
    // refusal is an error.
    if (!tree.readImage(first.data(), first.size(), tree.root(), true, nullptr))
        __builtin_trap();
    std::vector<uint8_t> second;
    // Comparing bytes shows that the read changed nothing that the image records.
    if (!tree.writeImage(second, nullptr) || second != first)
        __builtin_trap();
    return 0;
}
