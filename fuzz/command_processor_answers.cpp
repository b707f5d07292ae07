// Fuzzes the recorder handler's scan of recorder answers: status values,
// pictures, track-open answers, filter answers (matching pictures, result
// chunks, no further match) and filtered pictures, with the navigation in
// any state. The requests it makes go to a communicator without a
// connection. Nothing may read outside a value's data.
// Input: byte 0 adjust (bits 0-1), direction (bits 2-4), useDB (bit 5),
// result-list mode (bit 6); byte 1 the galloping exponent; then values
// {u8 type, u8 id, u16 length, data}.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/QuietLogs.h"

#include "lib_communication/split/element/ComCommandProcessor.h"
#include "lib_communication/recorder/KestCommunicator.h"

namespace {
class FuzzProcessor : public CComCommandProcessor {
public:
    void bind(CKestCommunicator* communicator) { m_communicator = communicator; }
    using CComCommandProcessor::m_nav;
    using CComCommandProcessor::scanAnswer;
    using CComElementBase::m_answers;
    using CComElementBase::m_filter;
};

constexpr int32_t kTypes[] = {0, 1, 3, 14, 15, 2, 8};
constexpr int32_t kIds[] = {0, 2, 19, 20, 21, 23, 52, 70, 71, 9};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QuietLogs({"Quillo", "kestcommunicator", "basesocket"});
    if (size < 2 || size > 1 << 16)
        return 0;
    CKestCommunicator comm;
    CValueList answers;
    FuzzProcessor processor;
    processor.bind(&comm);
    processor.m_answers = &answers;
    processor.m_filter.setAdjust(data[0] & 3);
    processor.m_filter.direction = (data[0] >> 2) & 7;
    processor.m_filter.useDb = (data[0] >> 5) & 1;
    processor.m_nav.resultListMode = (data[0] >> 6) & 1;
    processor.m_nav.exponent = data[1];
    size_t at = 2;
    int values = 0;
    while (size - at >= 4 && values++ < 64) {
        const int32_t type = kTypes[data[at] % std::size(kTypes)];
        const int32_t id = data[at + 1] < 200 ? kIds[data[at + 1] % std::size(kIds)] : data[at + 1];
        size_t length = static_cast<size_t>(data[at + 2] | data[at + 3] << 8);
        at += 4;
        if (length > size - at)
            length = size - at;
        // The value's own copy, so reads past it are seen.
        std::vector<uint8_t> copy(data + at, data + at + length);
        processor.scanAnswer(type, id, copy.empty() ? nullptr : copy.data(), copy.size());
        at += length;
    }
    return 0;
}
