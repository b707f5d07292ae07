// Fuzzes the tree script scanner and builder, and the writer on what they
// build: a built tree written, read back and written again gives the same
// text.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/tree/DataTree.h"
#include "core/tree/TreeScriptReader.h"
#include "core/tree/TreeScriptWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    CDataTree tree;
    CTreeScriptReader reader;
    CTreeNode* root = reader.loadText(tree, reinterpret_cast<const char*>(data), size);
    if (!root)
        return 0;
    tree.setRoot(root);

    CTreeScriptWriter first;
    if (!first.writeNode(root))
        __builtin_trap();
    CTreeScriptReader again;
    CTreeNode* copy = again.loadText(tree, first.text(), static_cast<size_t>(first.length()));
    if (!copy)
        __builtin_trap();
    CTreeScriptWriter second;
    const bool written = second.writeNode(copy);
    delete copy;
    if (!written || first.length() != second.length() ||
        std::memcmp(first.text(), second.text(), static_cast<size_t>(first.length())) != 0)
        __builtin_trap();
    return 0;
}
