// A recorder import XML file of arbitrary bytes: read with and without user
// groups (or refused beyond the limits of a parse), every record has a name the list can hold and an address, every
// camera number on a record is in range, a refused character reference is
// placed on a line of the text; then merged and dumped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "dialogs/config/RecorderChecks.h"
#include "dialogs/config/RecorderImportData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string text = ox::ImportFileText(std::string(reinterpret_cast<const char*>(data), size));
    for (bool groups : {false, true}) {
        ox::ImportList list;
        int badReferenceLine = 0;
        const int count = ox::ReadImportXmlFile(list, text, groups, nullptr, &badReferenceLine);
        if ((count < -1 && count != ox::kImportXmlTooLarge) || (count >= 0 && count != static_cast<int>(list.size())))
            __builtin_trap();
        // A refused character reference stands on a line of the text.
        const auto lines = 1 + std::count(text.begin(), text.end(), '\n');
        if (badReferenceLine < 0 || badReferenceLine > lines || (badReferenceLine > 0 && count != -1))
            __builtin_trap();
        for (const ox::CImportRecorder& r : list) {
            if (!ox::AcceptableRecorderName(r.name) || r.ip.empty())
                __builtin_trap();
            for (const ox::CImportCamera& c : r.cameras)
                if (c.number < 1 || c.number > ox::kMaxImportCameraNumber)
                    __builtin_trap();
        }
        ox::ImportCounters counters;
        ox::DiffImportRecords(list, counters, false, groups);
        (void)ox::ImportDumpText(list);
    }
    return 0;
}
