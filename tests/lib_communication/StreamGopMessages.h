// For the stream mode tests: GOP messages as a streaming recorder sends
// them, written byte by byte (a chunk list {u32 tag, i32 length, data} with
// "INFO", the GOP's description and one "PDAT" per picture, and "DATA"); and
// the recorder handler with its stream state open, bound to a communicator
// and an answer list with a consumer attached to its channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib_communication/ComCommandProcessor.h"
#include "tracks/DecoderCommandQueue.h"

namespace streamtest {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void put64(Bytes& b, int64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
}

inline uint32_t tag(const char* t)
{
    return static_cast<uint32_t>(t[0]) | static_cast<uint32_t>(t[1]) << 8 | static_cast<uint32_t>(t[2]) << 16 |
           static_cast<uint32_t>(t[3]) << 24;
}

inline void chunk(Bytes& out, const char* t, const Bytes& body)
{
    put32(out, tag(t));
    put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

inline Bytes le32(uint32_t v)
{
    Bytes b;
    put32(b, v);
    return b;
}

inline Bytes le64(int64_t v)
{
    Bytes b;
    put64(b, v);
    return b;
}

struct Pic {
    int64_t time;
    int64_t number;
    uint32_t offset;
    uint32_t kind = 2;
    size_t timeBytes = 8;          // a "TIME" of another size is malformed
    std::optional<size_t> fldc;    // extension bytes
};

struct Gop {
    std::string type = "MPG2";
    std::vector<Pic> pictures;
    Bytes data;
    int32_t gpof = 0;
    int64_t first = 1000;
    int64_t last = 1999;
};

inline Bytes message(const Gop& g)
{
    Bytes info;
    chunk(info, "CMID", le32(3));
    chunk(info, "FPNR", le64(g.first));
    chunk(info, "LPNR", le64(g.last));
    chunk(info, "DTYP", le32(tag(g.type.c_str())));
    chunk(info, "GPOF", le32(static_cast<uint32_t>(g.gpof)));
    for (const Pic& p : g.pictures) {
        Bytes pdat;
        Bytes time = le64(p.time);
        time.resize(p.timeBytes);
        chunk(pdat, "TIME", time);
        chunk(pdat, "APNR", le64(p.number));
        chunk(pdat, "OFFS", le32(p.offset));
        chunk(pdat, "FRTP", le32(p.kind));
        chunk(pdat, "PGOP", le32(0));
        if (p.fldc)
            chunk(pdat, "FLDC", Bytes(*p.fldc, 0x5A));
        chunk(info, "PDAT", pdat);
    }
    Bytes out;
    chunk(out, "INFO", info);
    chunk(out, "DATA", g.data);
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


class StreamProcessor : public CComCommandProcessor {
public:
    using CComCommandProcessor::evaluateStreamAnswer;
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
    void setState(int32_t state) { setStreamState(state); }
    void setSearchTrack(bool on) { m_sTrackMode = on; }
};

}  // namespace streamtest
