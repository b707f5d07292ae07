// Result parts of the picture search as the recorder sends them, built with
// the protocol's list writer: status items, results with or without their
// values, and the outer list around them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/ParamList.h"

namespace picsearchtest {

inline void kindValue(CParamListWriter& w, uint16_t tag, uint16_t kind, const void* value, size_t bytes)
{
    std::vector<uint8_t> data(2 + bytes);
    data[0] = static_cast<uint8_t>(kind);
    data[1] = static_cast<uint8_t>(kind >> 8);
    std::memcpy(data.data() + 2, value, bytes);
    ASSERT_TRUE(w.add(tag, data.size(), data.data()));
}

inline void status(CParamListWriter& w, uint16_t kind, int32_t value)
{
    kindValue(w, 2143, kind, &value, 4);
}

struct Result {
    bool position = true, time = true, offset = true;
    int64_t positionValue = 0, timeValue = 0;
    int32_t offsetValue = 0;
};

inline void result(CParamListWriter& middle, const Result& r)
{
    CParamListWriter inner;
    if (r.position)
        kindValue(inner, 2183, 1, &r.positionValue, 8);
    if (r.time)
        kindValue(inner, 2183, 2, &r.timeValue, 8);
    if (r.offset)
        kindValue(inner, 2143, 4, &r.offsetValue, 4);
    ASSERT_TRUE(middle.addList(2020, inner));
}

inline std::vector<uint8_t> part(const CParamListWriter& middle)
{
    CParamListWriter outer;
    outer.addU32(77, 1); // another tag, skipped
    outer.addList(2020, middle);
    return {outer.getData(), outer.getData() + outer.getLength()};
}

} // namespace picsearchtest
