// An "oxlen.xml" of arbitrary bytes: a database import is only chosen with
// a recorder statement of exactly one integer conversion.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dialogs/config/RecorderImportData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ox::ImportSettings settings;
    ox::ImportReport report;
    const int result = ox::ReadImportSettings(&text, settings, report);
    if (result < -1 || result > 1)
        __builtin_trap();
    if (result == 1) {
        if (settings.sourceKind != ox::eRI_FromDatabase || !ox::ValidRecorderStatement(settings.sql2))
            __builtin_trap();
        (void)ox::FillRecorderStatement(settings.sql2, -2147483647 - 1);
    }
    if (result == -1 && !report.syntax && report.missingKey.empty())
        __builtin_trap();
    return 0;
}
