// An import file of arbitrary bytes read as the dialog reads it: parsed
// once, XML or text decided, within the limits of a parse. The records
// read are as many as the count says and pass the editor's checks; the
// lines of refusals stand on lines of the text, in order; a refused XML
// file keeps nothing.
#include <algorithm>
#include <atomic>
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
    const auto lines = 1 + std::count(text.begin(), text.end(), '\n');
    std::atomic<bool> stop{false};
    for (bool groups : {false, true}) {
        ox::ImportList list;
        const ox::ImportFileRead read = ox::ReadImportFileText(list, text, groups, &stop);
        if (read.count >= 0 && read.count != static_cast<int>(list.size()))
            __builtin_trap();
        if (read.count < 0 && (!list.empty() || read.sourceKind != ox::eRI_FromXmlFile ||
                               (read.count != -1 && read.count != ox::kImportXmlTooLarge &&
                                read.count != ox::kImportTooManyRecords)))
            __builtin_trap();
        if (read.errorLine < 0 || read.errorLine > lines)
            __builtin_trap();
        if (read.refusedLines.size() > static_cast<size_t>(read.refused) ||
            read.refusedLines.size() > ox::kImportRefusedLinesKept ||
            !std::is_sorted(read.refusedLines.begin(), read.refusedLines.end()))
            __builtin_trap();
        if (read.sourceKind == ox::eRI_FromFile)
            for (int line : read.refusedLines)
                if (line < 1 || line > lines)
                    __builtin_trap();
        for (const ox::CImportRecorder& r : list)
            if (!ox::AcceptableRecorderName(r.name) || ox::AcceptableRecorderAddress(r.ip) != r.ip)
                __builtin_trap();
    }
    return 0;
}
