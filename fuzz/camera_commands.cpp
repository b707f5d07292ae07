// A camera command file of arbitrary bytes: every command name the file
// names is read twice with both command sets; cleaned text holds hex digits only.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzFolder.h"
#include "core/files/CameraCommandFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 14)
        return 0;
    static FuzzFolder folder;
    if (!folder.ok())
        return 0;
    const std::string path = folder.file("camera.ini");
    FuzzFolder::write(path, data, size);
    ox::CCameraCommandFile file;
    for (int set : {0, 2}) {
        file.SetFile(path, set);
        for (const char* name : {"Up", "ChosePreset3", "CommandInit", "Home", "Up"}) {
            const uint8_t* bytes = nullptr;
            const int n = file.GetCommand(name, bytes);
            if (n < 0 || (n > 0 && !bytes))
                __builtin_trap();
            // Every byte is readable (ASan checks it).
            volatile uint8_t sum = 0;
            for (int i = 0; i < n; ++i)
                sum = static_cast<uint8_t>(sum + bytes[i]);
        }
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    const int digits = ox::CCameraCommandFile::CleanHexText(text);
    if (digits != static_cast<int>(text.size()))
        __builtin_trap();
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            __builtin_trap();
    return 0;
}
