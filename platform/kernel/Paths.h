// Where the program keeps its files.
#pragma once

#include <string>

namespace oxp {

// The data folder: $OXLEN_HOME, else $XDG_DATA_HOME/OxlenME, else
// ~/.local/share/OxlenME. Created on first use.
std::string dataFolder();

// Folder of the running executable.
std::string programFolder();

// Full path of a file in the data folder.
std::string dataFile(const std::string& name);

// A read-only file: the data folder first, then beside the program. Empty when
// neither exists.
std::string findReadOnlyFile(const std::string& name);
// The same for a folder.
std::string findReadOnlyFolder(const std::string& name);

} // namespace oxp
