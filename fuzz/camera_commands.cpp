// A camera command file of arbitrary bytes: every command name the file
// names is read with both command sets; bytes come only in pairs of digits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzFolder.h"
#include "core/CameraCommandReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 14)
        return 0;
    static FuzzFolder folder;
    if (!folder.ok())
        return 0;
    const std::string path = folder.file("camera.ini");
    FuzzFolder::write(path, data, size);
    ox::CCameraCommandReader reader;
    for (int set : {0, 2}) {
        reader.SetFile(path, set);
        for (const char* name : {"Up", "ChosePreset3", "CommandInit", "Home"}) {
            const std::vector<uint8_t> bytes = reader.GetCommand(name);
            (void)bytes;
        }
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    const int digits = ox::CCameraCommandReader::CleanHexText(text);
    if (digits != static_cast<int>(text.size()))
        __builtin_trap();
    const std::vector<uint8_t> bytes = ox::CCameraCommandReader::HexBytes(text);
    if (!bytes.empty() && bytes.size() * 2 != text.size())
        __builtin_trap();
    return 0;
}
