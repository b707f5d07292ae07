/*
 * Turns encoded test streams into GOPs and drives a decoder command queue with them, next to a
 * clock that moves only when it is told to. A stream is cut into GOPs first; audio can then be
 * appended to them, or their video wrapped as program streams, both by rewriting the GOP bytes in
 * place. A feeder registers its queue on construction, writes GOPs straight into the queue's slots
 * and posts commands that name a slot only by number, so a slot has to be filled before the
 * command that adds it.
 */
#include "StreamFeeder.h"

#include <algorithm>
#include <cstring>

#include "MpegVideoTestSupport.h"

namespace streamfeed {

void FakeMpegClock::sleepMs(int64_t ms)
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_sleeps.push_back(ms);
    }
    // A negative sleep is still recorded above, but it must not turn the clock back.
    m_now.fetch_add(ms > 0 ? ms : 0);
}

std::vector<int64_t> FakeMpegClock::sleeps()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_sleeps;
}

void FakeMpegClock::clearSleeps()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_sleeps.clear();
}

std::vector<Gop> cutVideoGops(const std::vector<uint8_t>& es)
{
    std::vector<Gop> gops;
    for (oxtest::CutGop& cut : oxtest::cutGops(es)) {
        Gop gop;
        static_cast<oxtest::CutGop&>(gop) = std::move(cut);
        // Taken before any audio is appended, so it keeps marking where the video ends.
        gop.videoLength = static_cast<int32_t>(gop.bytes.size());
        gops.push_back(std::move(gop));
    }
    return gops;
}

void appendAudio(std::vector<Gop>& gops, const std::vector<uint8_t>& mp2, int frameBytes, int frameMs, int pictureMs)
{
    // The division drops an incomplete frame at the end of the audio.
    const size_t frames = mp2.size() / static_cast<size_t>(frameBytes);
    for (size_t k = 0; k < frames; ++k) {
        const int64_t startMs = static_cast<int64_t>(k) * frameMs;
        size_t g = 0;
        // Finds the last GOP starting at or before the frame. With bases 0 and 12 and 40 ms
        // pictures, the second GOP starts at 480 ms: a frame at 456 ms goes to the first, one at
        // 480 ms to the second. Frames past the end stay with the last GOP.
        while (g + 1 < gops.size() && gops[g + 1].base * pictureMs <= startMs)
            ++g;
        const uint8_t* f = mp2.data() + k * static_cast<size_t>(frameBytes);
        gops[g].bytes.insert(gops[g].bytes.end(), f, f + frameBytes);
    }
}

void wrapProgramStream(std::vector<Gop>& gops)
{
    constexpr size_t kChunk = 2000;
    // A packet starts a little before its picture, so that the picture's
    // start code lies inside the packet that carries its stamp.
    constexpr size_t kLead = 8;
    for (Gop& gop : gops) {
        std::vector<std::vector<uint8_t>> chunks;
        std::vector<int64_t> pts;
        const size_t pictures = gop.offsets.size();
        for (size_t k = 0; k < pictures; ++k) {
            // The maximum comes before the subtraction because the offsets are unsigned: offset 3
            // gives 0 instead of wrapping. The first picture starts at 0 to keep the headers
            // before it.
            const size_t begin = k == 0 ? 0 : std::max<size_t>(gop.offsets[k], kLead) - kLead;
            // Same formula as the next picture's begin, so no byte is lost or sent twice.
            const size_t end = k + 1 < pictures ? std::max<size_t>(gop.offsets[k + 1], kLead) - kLead : gop.bytes.size();
            const int64_t display = gop.base + (k < gop.displayIndex.size() ? gop.displayIndex[k] : int64_t(k));
            for (size_t at = begin; at < end; at += kChunk) {
                const size_t n = std::min(kChunk, end - at);
                chunks.emplace_back(gop.bytes.begin() + static_cast<long>(at),
                                    gop.bytes.begin() + static_cast<long>(at + n));
                // Stamps count at 90 kHz, so 3600 is 40 ms and display number 10 gives 126000.
                // Only a picture's first chunk is stamped: 4500 bytes become chunks of 2000, 2000
                // and 500, the last two with -1.
                pts.push_back(at == begin ? 90000 + display * 3600 : -1);
            }
        }
        gop.bytes = oxtest::programStream(chunks, pts);
        gop.videoLength = 0;
        // Entry offsets point into the video; a program stream is read whole.
        for (uint32_t& o : gop.offsets)
            o = 0;
    }
}

Feeder::Feeder(int split) : queue(std::make_shared<CDecoderCommandQueue>())
{
    handle = CDecoderQueueRegistry::instance().add(split, queue);
}

Feeder::~Feeder()
{
    CDecoderQueueRegistry::instance().remove(handle);
}

std::array<uint8_t, kDecoderAttachFrameSize> Feeder::attachFrame(int32_t kind) const
{
    // "MPEG", "SCOM", kind and handle, little-endian.
    std::array<uint8_t, kDecoderAttachFrameSize> f{};
    std::memcpy(f.data(), "MPEGSCOM", 8);
    // Lowest byte first: handle 0x01020304 is stored as 04 03 02 01 in bytes 12 to 15.
    for (int i = 0; i < 4; ++i) {
        f[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(static_cast<uint32_t>(kind) >> (8 * i));
        f[static_cast<size_t>(12 + i)] = static_cast<uint8_t>(handle >> (8 * i));
    }
    return f;
}

void Feeder::fill(int slot, const Gop& gop, const char* fourCC, int64_t firstTimeMs)
{
    CDecoderCommandQueue::Slot& s = queue->slot(slot);
    s.entry.Clear();
    s.entry.data.assign(gop.bytes.data(), static_cast<int>(gop.bytes.size()));
    // Offsets and display indexes are read in step with the kinds, so both must be at least as
    // long.
    for (size_t i = 0; i < gop.kinds.size(); ++i) {
        GopFrameEntry e;
        e.kind = gop.kinds[i];
        e.index = static_cast<uint32_t>(i);
        // Times follow display order while entries keep stream order, so they can go backwards
        // where B pictures occur. Base 12, display index 2 and a first time of 1000 give 1560.
        e.timeMs = firstTimeMs + 40 * (gop.base + gop.displayIndex[i]);
        e.frameNumber = gop.base + gop.displayIndex[i];
        e.position = gop.offsets[i];
        s.entry.entries.push_back(e);
    }
    // Copies exactly four characters, without a terminator.
    std::memcpy(&s.entry.description.fourCC, fourCC, 4);
    s.entry.videoLength = gop.videoLength;
    s.entry.loaded = 1;
    s.index = slot;
    queue->setInUse(slot, true);
}

void Feeder::fillTimes(int slot, const std::vector<int64_t>& timesMs, const char* fourCC)
{
    CDecoderCommandQueue::Slot& s = queue->slot(slot);
    // Clearing first keeps data and entries of an earlier fill out of this GOP, which gets neither
    // bytes nor the loaded mark.
    s.entry.Clear();
    for (size_t i = 0; i < timesMs.size(); ++i) {
        GopFrameEntry e;
        e.kind = GopFrameEntry::kKey;
        e.index = static_cast<uint32_t>(i);
        e.timeMs = timesMs[i];
        s.entry.entries.push_back(e);
    }
    std::memcpy(&s.entry.description.fourCC, fourCC, 4);
    s.index = slot;
    queue->setInUse(slot, true);
}

CDecoderCommand Feeder::command(int32_t code)
{
    CDecoderCommand c;
    c.code = code;
    return c;
}

void Feeder::open(int32_t mode, uint8_t network, int32_t videoPort, int32_t audioPort, const std::string& address)
{
    CDecoderCommand c = command(0);
    c.openMode = mode;
    c.network = network;
    c.videoPort = videoPort;
    // The audio port travels in the general option field, which stop uses for its keep-picture
    // flag.
    c.option = audioPort;
    c.address = address;
    post(c);
}

void Feeder::add(int slot, bool append, bool flush)
{
    CDecoderCommand c = command(4);
    c.slot = slot;
    c.append = append ? 1 : 0;
    c.flush = flush ? 1 : 0;
    post(c);
}

void Feeder::position(int64_t index, bool coalescing)
{
    CDecoderCommand c = command(coalescing ? 9 : 1);
    c.index = index;
    post(c);
}

void Feeder::play(bool forward)
{
    CDecoderCommand c = command(2);
    c.forward = forward ? 1 : 0;
    post(c);
}

void Feeder::stop(bool keepPicture)
{
    CDecoderCommand c = command(3);
    c.option = keepPicture ? 1 : 0;
    post(c);
}

void Feeder::close()
{
    post(command(5));
}

void Feeder::startNow()
{
    post(command(8));
}

} // namespace streamfeed
