// Where the program keeps its files.
#pragma once

#include <string>
#include <system_error>

namespace oxp {

// The data folder: $OXLEN_HOME, else $XDG_DATA_HOME/OxlenME, else
// ~/.local/share/OxlenME. Created on first use, private to the user (0700).
std::string dataFolder();

// Creates the folder and its missing parents with mode 0700, whatever the
// umask; folders that exist keep their mode. False, with the error, when the
// folder is not there afterwards.
bool makePrivateFolders(const std::string& path, std::error_code& error);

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
