// Fuzzes the event log's line index and field split over outside bytes (a
// log file as it may be found): the offsets rise and stay inside the input,
// every line splits into at most kLogLineBytes bytes of fields, and the time
// rule reads any field pair without harm.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/eventlog/ProtocolFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    ox::CLogLineIndex index;
    // Fed in two pieces, as the snapshot reads it in blocks.
    index.feed(bytes, size / 2);
    index.feed(bytes + size / 2, size - size / 2);
    static CTextCodec codec;
    for (int64_t line = 0; line < index.lineCount(); ++line) {
        const uint64_t begin = index.offset(line);
        const uint64_t end = index.offset(line + 1);
        if (begin >= end || end > size || bytes[end - 1] != '\n')
            __builtin_trap();
        std::string fields[ox::kLogFieldCount];
        ox::SplitLogLine(std::string_view(bytes + begin, end - 1 - begin), codec, fields);
        size_t total = 0;
        for (const std::string& f : fields)
            total += f.size();
        if (total > ox::kLogLineBytes && bytes[begin] != '#')
            __builtin_trap();
        (void)ox::LogLineTime(fields[ox::kLogDate], fields[ox::kLogTime]);
    }
    return 0;
}
