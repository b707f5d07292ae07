#include "core/data/AlignedMemory.h"

#include <cstdlib>

void* AllocAligned(size_t size, size_t alignment)
{
    if (alignment == 0 || alignment > 128 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    if (size > SIZE_MAX - alignment)
        return nullptr;
    auto* start = static_cast<uint8_t*>(std::malloc(size + alignment));
    if (!start)
        return nullptr;
    const auto address = reinterpret_cast<uintptr_t>(start);
    // Round up; an already aligned start moves on by a whole alignment so
    // that the distance byte has room.
    size_t distance = alignment - (address & (alignment - 1));
    uint8_t* result = start + distance;
    result[-1] = static_cast<uint8_t>(distance);
    return result;
}

void FreeAligned(void* p)
{
    if (!p)
        return;
    auto* result = static_cast<uint8_t*>(p);
    std::free(result - result[-1]);
}
