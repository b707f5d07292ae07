/*
 * Turns the script bytes linked into the program into the settings tree: the resource is cut to
 * its plain text, parsed by parseTreeScript, which also installs the root, and the nodes are
 * counted by comparing the tree's next id before and after.
 */
#include "core/tree/TreeScriptBuiltIn.h"

#include <cstddef>

#include "core/tree/DataTree.h"
#include "core/log/Trace.h"
#include "core/tree/TreeScriptReader.h"

namespace ox::resources {
// Made by the build from core/resources/TreeScript.txt.
extern const unsigned char kTreeScript[];
extern const size_t kTreeScriptSize;
} // namespace ox::resources

namespace ox {

std::string_view treeScriptResource()
{
    return {reinterpret_cast<const char*>(resources::kTreeScript), resources::kTreeScriptSize};
}

std::string_view scriptResourceText(std::string_view resource)
{
    size_t n = 0;
    for (; n < resource.size(); ++n) {
        const unsigned char c = static_cast<unsigned char>(resource[n]);
        const bool printable = c >= 0x20 && c <= 0x7E;
        // A NUL ends the text, and so does a byte above 0x7E such as 0xC3.
        if (!printable && c != '\r' && c != '\n' && c != '\t')
            break;
    }
    return resource.substr(0, n);
}

std::string_view builtInTreeScript()
{
    return scriptResourceText(treeScriptResource());
}

int loadBuiltInTreeScript(CDataTree& tree)
{
    const std::string_view text = builtInTreeScript();
    tree.lock();
    const int32_t firstId = tree.nextId();
    // Released before parsing, so that a script error is not shown while the lock is held.
    tree.unlock();
    if (!parseTreeScript(tree, text.data(), text.size())) {
        Trace("Settings tree: the built-in script could not be built\n");
        return -1;
    }
    tree.lock();
    const int made = static_cast<int>(tree.nextId() - firstId);
    tree.unlock();
    Trace("Settings tree: %d nodes built from the built-in script (%zu characters)\n", made, text.size());
    return made;
}

} // namespace ox
