// Fuzzes the recorder handler's stream receive path: GOP answers through
// the chunk path and, for search tracks, the GOP index path, held-back GOPs
// and their release, answer kinds and stream answers, in any stream state,
// with slots taken and given back in between. Nothing may read outside a
// value's data, and every stored picture must lie inside its slot's data.
// Input: byte 0 bit 0 search-track mode, bits 1-3 the stream state, bit 4
// running, bit 5 forward; then values {u8 type, u8 id, u16 length, data}.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "QuietLogs.h"
#include "lib_communication/split/element/ComCommandProcessor.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace {
class FuzzProcessor : public CComCommandProcessor {
public:
    void bind(CKestCommunicator* communicator, CValueList* answers)
    {
        m_communicator = communicator;
        m_answers = answers;
    }
    using CComCommandProcessor::receiveStep;
    using CComCommandProcessor::setRunning;
    using CComCommandProcessor::setStreamState;
    using CComCommandProcessor::m_stream;
    using CComElementBase::m_sTrackMode;
};

constexpr int32_t kTypes[] = {1, 1, 1, 20, 19, 21, 12, 0};
constexpr int32_t kIds[] = {2000, 2001, 2002, 2005, 9, 0, 3102, 3103};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QuietLogs({"Quillo", "kestcommunicator", "basesocket"});
    if (size < 1 || size > 1 << 16)
        return 0;
    CKestCommunicator comm;
    CValueList answers;
    FuzzProcessor processor;
    processor.setUnit(1);
    processor.bind(&comm, &answers);
    processor.m_sTrackMode = data[0] & 1;
    processor.setStreamState((data[0] >> 1) % 7);
    processor.setRunning((data[0] >> 4) & 1);
    processor.m_stream.direction = (data[0] >> 5) & 1 ? 5 : 4;
    CDecoderCommandQueue& channel = processor.channel();
    auto report = channel.report();
    report.enabled = 1;
    channel.setReport(report);

    size_t at = 1;
    int values = 0;
    while (size - at >= 4 && values++ < 48) {
        const int32_t type = kTypes[data[at] % std::size(kTypes)];
        const int32_t id = kIds[data[at + 1] % std::size(kIds)];
        size_t length = static_cast<size_t>(data[at + 2] | data[at + 3] << 8);
        at += 4;
        if (length > size - at)
            length = size - at;
        comm.streamList().add(type, id, static_cast<int32_t>(length), data + at);
        at += length;
        if ((values & 3) == 0) {
            processor.receiveStep();
            // The consumer takes the messages and gives a slot back now and then.
            channel.take();
            if (values & 4)
                channel.setInUse(values % CDecoderCommandQueue::kSlotCount, false);
        }
    }
    processor.receiveStep();
    for (int i = 0; i < CDecoderCommandQueue::kSlotCount; ++i) {
        const CResultEntry& e = channel.slot(i).entry;
        for (const GopFrameEntry& p : e.entries)
            if (p.position < 0 || p.position + static_cast<int64_t>(p.length) > e.data.length())
                std::abort();
    }
    processor.close();
    return 0;
}
