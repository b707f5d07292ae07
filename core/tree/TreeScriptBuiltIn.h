// The built-in tree script: the settings schema compiled into the program,
// and the start-up step that builds the settings tree from it.
#pragma once

#include <string_view>

class CDataTree;

namespace ox {

// The script resource's bytes as compiled in.
std::string_view treeScriptResource();
// The text of a script resource: its bytes up to the first one that is
// neither printable nor a carriage return, line feed or tab.
std::string_view scriptResourceText(std::string_view resource);
// The text of the built-in script.
std::string_view builtInTreeScript();

// Builds the tree from the built-in script (replacing its root) and traces
// how many nodes were made. The number of nodes made, or -1 when the script
// could not be built (the tree is then without a root).
int loadBuiltInTreeScript(CDataTree& tree);

} // namespace ox
