// Fuzzes the parameter-list reader: attach with and without a tag list, walk
// every item and every nested list one level down.
#include <cstddef>
#include <cstdint>

#include "protocol/ParamList.h"

namespace {
size_t walk(const uint8_t* data, size_t size, const uint16_t* tags, int tagCount, int depth)
{
    CParamList list;
    list.attach(data, size, tags, tagCount);
    size_t sum = 0;
    for (int steps = 0; steps <= list.itemCount() + 1; ++steps) {
        const uint8_t* item = list.getItemData();
        uint16_t length = list.getItemLength();
        // Item data always lies inside the list.
        if (item && (item < data || length > data + size - item))
            __builtin_trap();
        if (!item && length)
            __builtin_trap();
        for (uint16_t i = 0; i < length; ++i)
            sum += item[i];
        if (depth == 0 && item)
            sum += walk(item, length, nullptr, 0, 1);
        if (!list.next())
            break;
    }
    if (list.position() > size)
        __builtin_trap();
    return sum;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 18)
        return 0;
    static const uint16_t tags[] = {2031, 2045, 2022, 2012};
    volatile size_t sink = walk(data, size, nullptr, 0, 0);
    sink = sink + walk(data, size, tags, 4, 0);
    (void)sink;
    return 0;
}
