// Fuzzes the language table reader: the input is one language's table; the
// second half of the input is loaded as the secondary language.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/text/TranslationTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::string_view primary = all.substr(0, size / 2 + size % 2);
    const std::string_view secondary = all.substr(primary.size());
    CTranslationTable table([&](const char* language, std::string_view& text) {
        text = std::strcmp(language, "A") == 0 ? primary : secondary;
        return true;
    });
    const bool ok = table.load("A", "B");
    const std::string error = table.errorText().str();
    // A failed load leaves an empty table and a message; a good one neither.
    if (ok != error.empty() || (!ok && table.size() != 0))
        __builtin_trap();
    // A look-up never fails, whatever was loaded.
    const char* probe = "Abbruch";
    if (!table.translate(probe))
        __builtin_trap();
    return 0;
}
