// Qt's own texts (file and print dialogs, standard buttons of message boxes)
// in the program's language.
#pragma once

#include <string>

namespace ox {

// German installs Qt's German catalogue, any other language removes it;
// the toolkit's locale (month and weekday names) becomes the language's,
// the system's for an empty or unknown one. False when German's catalogue
// cannot be loaded.
bool ApplyToolkitLanguage(const std::string& language);

} // namespace ox
