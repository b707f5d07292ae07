// Qt's own texts (file and print dialogs, standard buttons of message boxes)
// in the program's language.
#pragma once

#include <string>

namespace ox {

// German installs Qt's German catalogue, any other language removes it.
// False when German's catalogue cannot be loaded.
bool ApplyToolkitLanguage(const std::string& language);

} // namespace ox
