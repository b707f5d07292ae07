// For the stream mode tests: GOP messages as a streaming recorder sends
// them, written by the recorder peer's own writer (a chunk list {u32 tag,
// i32 length, data} with "INFO", the GOP's description and one "PDAT" per
// picture, and "DATA"); and the recorder handler with its stream state open, bound to a communicator
// and an answer list with a consumer attached to its channel, or opening a
// track as the communication element does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib_communication/split/element/ComCommandProcessor.h"
#include "protocol/ValueList.h"
#include "peers/recorder/playback/StreamRecorder.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace streamtest {

using Bytes = std::vector<uint8_t>;
using Pic = oxpeer::GopPicture;
using Gop = oxpeer::GopAnswer;

inline void put32(Bytes& b, uint32_t v)
{
    oxpeer::putLe32(b, v);
}

inline void put64(Bytes& b, int64_t v)
{
    oxpeer::putLe64(b, v);
}

inline uint32_t tag(const char* t)
{
    return oxpeer::chunkTag(t);
}

inline void chunk(Bytes& out, const char* t, const Bytes& body)
{
    oxpeer::putChunk(out, t, body);
}

inline Bytes message(const Gop& g)
{
    return oxpeer::gopMessage(g);
}

// The status codes posted to an answer list, in order.
inline std::vector<int32_t> statusCodes(const CValueList& answers)
{
    std::vector<int32_t> out;
    for (int i = 0; i < answers.count(); ++i)
        if (answers.valueAt(i)->type == 0)
            out.push_back(answers.valueAt(i)->id);
    return out;
}

// A GOP of n pictures of 10 bytes each, 40 ms apart, numbers from `number`.
inline Gop plainGop(int n, int64_t number = 1100, int32_t gpof = 0)
{
    Gop g;
    for (int i = 0; i < n; ++i)
        g.pictures.push_back({1'700'000'000'000 + 40 * i, number + i, static_cast<uint32_t>(10 * i), i == 0 ? 1u : 2u, 8,
                              std::nullopt});
    g.data.resize(static_cast<size_t>(10 * n));
    for (size_t i = 0; i < g.data.size(); ++i)
        g.data[i] = static_cast<uint8_t>(i * 7 + 1);
    g.gpof = gpof;
    return g;
}


// The recorder peer's description with one more track: a search track of
// this number, which the recorder streams.
inline oxpeer::DeviceDescription withSearchTrack(uint32_t number)
{
    return oxpeer::withSearchTrack(oxpeer::RecorderDevice::defaultDescription(), number);
}

class StreamProcessor : public CComCommandProcessor {
public:
    using CComCommandProcessor::evaluateStreamAnswer;
    using CComCommandProcessor::executeStreamCommand;
    using CComCommandProcessor::m_stream;
    using CComCommandProcessor::paceRequests;
    using CComCommandProcessor::receiveStep;
    using CComCommandProcessor::setRunning;
    using CComCommandProcessor::streamCommandStep;
    using CComElementBase::m_pending;

    ~StreamProcessor() override { m_communicator = nullptr; }
    void bind(int unit, CKestCommunicator* communicator, CValueList* answers, bool trackOpen)
    {
        setUnit(unit);
        m_communicator = communicator;
        m_answers = answers;
        m_trackOpen = trackOpen;
        attach(true);
    }
    void attach(bool on)
    {
        auto report = channel().report();
        report.enabled = on ? 1 : 0;
        report.currentGop = -1;
        channel().setReport(report);
    }
    // Opens the track as the communication element does, then attaches a
    // consumer to the channel.
    bool openAttached(int unit, int32_t track, CKestCommunicator* communicator, CValueList* answers)
    {
        setUnit(unit);
        if (!openTrack(track, communicator, answers))
            return false;
        attach(true);
        return true;
    }
    void setState(int32_t state) { setStreamState(state); }
    using CComCommandProcessor::setStreamMode;
    void setSearchTrack(bool on) { m_sTrackMode = on; }
};

}  // namespace streamtest
