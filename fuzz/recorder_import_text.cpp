// A recorder import text file of arbitrary bytes: every record has an
// address that passes the check and a name the list can hold, and the list
// stays in descending order.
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
    ox::ImportList list;
    const int count = ox::ReadImportTextFile(list, text, ox::eRI_Add);
    if (count != static_cast<int>(list.size()))
        __builtin_trap();
    for (size_t i = 0; i < list.size(); ++i) {
        if (!ox::isDottedNumber(list[i].ip) || !ox::AcceptableRecorderName(list[i].name))
            __builtin_trap();
        if (i > 0 && (list[i - 1].ip < list[i].ip || (list[i - 1].ip == list[i].ip && list[i - 1].name < list[i].name)))
            __builtin_trap();
    }
    ox::ImportCounters counters;
    ox::DiffImportRecords(list, counters, true, false);
    (void)ox::ImportDumpText(list);
    return 0;
}
