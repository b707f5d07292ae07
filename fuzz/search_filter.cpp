// Fuzzes the search filter's matching of event records and parameter lists,
// and the device description's reading of CP850 texts and sensor blocks.
//
// Input: u8 criterion count (at most 24), per criterion {u16 identifier,
// i32 offset, i32 width, u8 text length, text}, then the event bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/data/ByteStream.h"
#include "protocol/RecorderDeviceInfo.h"
#include "protocol/SearchFilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    ox::ByteReader in(data, size);
    const int count = in.u8() % 25;
    std::vector<CSearchItem> rows;
    std::vector<std::string> texts;
    for (int i = 0; i < count && in.ok(); ++i) {
        const uint16_t identifier = in.u16();
        const int32_t offset = in.i32();
        const int32_t width = in.i32();
        const size_t length = std::min<size_t>(in.u8(), in.remaining());
        const uint8_t* text = in.span(length);
        rows.emplace_back(identifier, offset, width, 0, "");
        texts.emplace_back(text ? reinterpret_cast<const char*>(text) : "", text ? length : 0);
    }
    const uint8_t* event = in.current();
    const size_t eventSize = in.remaining();

    CSearchFilter filter;
    filter.bindFieldArray(static_cast<int>(rows.size()), rows.data());
    for (size_t i = 0; i < texts.size(); ++i)
        filter.setCriterion(static_cast<int>(i), !texts[i].empty(), texts[i]);
    // A criterion never holds more than 30 CP850 bytes.
    for (int i = 0; i < filter.criterionCount(); ++i)
        if (filter.criterionTextCp850(i).size() > CSearchFilter::kMaxCriterionChars)
            __builtin_trap();
    filter.matchRecord(event, eventSize);
    filter.matchParamList(event, eventSize);

    CSearchFilter copy;
    copy.assign(filter);
    if (!copy.equals(filter))
        __builtin_trap();

    CRecorderDeviceInfo info;
    info.AddSearchItem(1, 0, 1, 0, event, eventSize);
    info.SetSerialNumber(event, eventSize);
    CSensorConfig sensor;
    ox::ByteReader sensorIn(event, eventSize);
    sensor.ReadFrom(sensorIn);
    return 0;
}
