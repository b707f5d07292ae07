// A recorder import text file of arbitrary bytes: every record has a name
// the list can hold and an address as the recorder editor stores it (a
// dotted address in plain form or a host name); every line with a ';' is
// either one record or one refusal, so nothing of a refused line is read
// again; the password stays within its field; the list stays in descending
// order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dialogs/config/RecorderChecks.h"
#include "dialogs/config/RecorderImportData.h"

namespace {

// Lines that hold a ';' (lines end at '\n').
int linesWithFields(const std::string& text)
{
    int lines = 0;
    bool fields = false;
    for (char c : text) {
        if (c == ';')
            fields = true;
        if (c == '\n') {
            lines += fields ? 1 : 0;
            fields = false;
        }
    }
    return lines + (fields ? 1 : 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string text = ox::ImportFileText(std::string(reinterpret_cast<const char*>(data), size));
    ox::ImportList list;
    int refused = 0;
    const int count = ox::ReadImportTextFile(list, text, ox::eRI_Add, &refused);
    if (count == ox::kImportTooManyRecords)
        return 0;
    if (count != static_cast<int>(list.size()) || count + refused != linesWithFields(text))
        __builtin_trap();
    std::vector<bool> indexSeen(list.size(), false);
    for (size_t i = 0; i < list.size(); ++i) {
        const ox::CImportRecorder& r = list[i];
        if (!ox::AcceptableRecorderName(r.name) || ox::TrimRecorderText(r.name) != r.name ||
            ox::AcceptableRecorderAddress(r.ip) != r.ip)
            __builtin_trap();
        if (r.password.find_first_of(";\n") != std::string::npos || r.pelcoDome > 1 || r.action != ox::eRI_Add)
            __builtin_trap();
        if (r.index < 0 || r.index >= count || indexSeen[static_cast<size_t>(r.index)])
            __builtin_trap();
        indexSeen[static_cast<size_t>(r.index)] = true;
        if (i > 0 && (list[i - 1].ip < r.ip || (list[i - 1].ip == r.ip && list[i - 1].name < r.name)))
            __builtin_trap();
    }
    ox::ImportCounters counters;
    ox::DiffImportRecords(list, counters, true, false);
    (void)ox::ImportDumpText(list);
    return 0;
}
