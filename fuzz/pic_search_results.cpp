// Fuzzes the picture search's result parts: the input is a run of parts,
// each a u16 length and that many bytes, read in turn by one result list
// (at most 64 parts, at most 2000 results); the list must stay consistent
// and every row must format.
#include <cstddef>
#include <cstdint>

#include "Panel/Tabs/OxP03PicSearchResults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 18))
        return 0;
    ox::CPicSearchResults list;
    list.Start();
    size_t at = 0;
    for (int parts = 0; parts < 64 && at + 2 <= size && list.Count() < 2000; ++parts) {
        size_t length = static_cast<size_t>(data[at] | (data[at + 1] << 8));
        at += 2;
        if (length > size - at)
            length = size - at;
        const ox::PicSearchPartFacts facts = list.ProcessResultPart(data + at, length);
        at += length;
        if (facts.added > 0 && !facts.readable)
            __builtin_trap();
        if (list.Count() > list.Capacity() || list.Capacity() % ox::CPicSearchResults::kGrowth != 0)
            __builtin_trap();
        if (list.Total() == -1 && list.Progress() != 0)
            __builtin_trap();
    }
    for (size_t i = 0; i < list.Count(); ++i)
        if (ox::CPicSearchResults::RowText(list.At(i)).empty())
            __builtin_trap();
    if (list.Count() > 0 && list.SelectForReference(0) < 0)
        __builtin_trap();
    return 0;
}
