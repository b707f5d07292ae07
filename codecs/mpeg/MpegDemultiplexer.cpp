/*
 * Walks a multiplexed MPEG stream from start code to start code and stops at each packet whose
 * payload the caller may want. NextPacket drives it: startCode finds the next code, packHeader
 * updates the clock state, and mpeg1Header or mpeg2Header takes the time stamps and reduces the
 * payload length by what the header uses. The clock state set by packHeader (m_scr, m_timeBase,
 * m_timeOffset) is what convert and the lag checks rely on, so a pack must come before the first
 * packet. NextPacket leaves the buffer behind the payload, so Rewind has to come before Read or
 * ReadByte.
 */
#include "codecs/mpeg/MpegDemultiplexer.h"

#include "codecs/base/DecoderExceptions.h"
#include "codecs/base/StreamBuffer.h"
#include "core/log/Trace.h"

namespace {

// Only kPackStartCode is the full 32-bit code, as the first search compares whole words. The
// others are the last byte alone, which is what startCode returns.
enum : uint32_t {
    kPackStartCode = 0x000001BA,
    kEndCode = 0xB9,
    kPackHeader = 0xBA,
    kSystemHeader = 0xBB,
    kPrivateStream1 = 0xBD,
};

constexpr int64_t kClockWrap = (int64_t{1} << 33) * 300; // the 33-bit 90 kHz clock in 27 MHz ticks

// Packets that carry no elementary-stream data for us.
bool skippedStream(uint32_t id)
{
    switch (id) {
    case kSystemHeader:
    case 0xBC: // program stream map
    case 0xBE: // padding
    case 0xBF: // private stream 2
    case 0xF0: // ECM
    case 0xF1: // EMM
    case 0xF2: // DSM-CC
    case 0xF8: // ITU-T H.222.1 type E
    case 0xFF: // program stream directory
        return true;
    default:
        return false;
    }
}

// The noreturn mark lets startCode end in a catch block without returning a value.
[[noreturn]] void fail(int32_t code, const char* trace)
{
    Trace("%s", trace);
    throw DemuxExcept(code);
}

} // namespace

void CMpegDemultiplexer::Attach(CStreamBuffer* input)
{
    m_input = input;
    m_mpeg2 = false;
    Reset(input ? input->nextPosition() : 0);
}

// Does not move the buffer: the next Rewind or NextPacket seeks to the position stored here. The
// mux rate starts at 1 because packHeader divides by it.
void CMpegDemultiplexer::Reset(int64_t position)
{
    m_startPosition = position;
    m_packPosition = 0;
    m_muxRate = 1;
    m_scr = 0;
    m_timeBase = 0;
    m_timeOffset = 0;
    m_searching = true;
}

void CMpegDemultiplexer::Rewind()
{
    if (m_input)
        m_input->Seek(m_searching ? m_startPosition : m_readPosition);
}

uint32_t CMpegDemultiplexer::startCode()
{
    // Until a pack has been parsed, everything else is passed over byte by byte, packets included,
    // since their stamps could not be placed without a clock reference.
    if (m_searching) {
        try {
            uint32_t code = m_input->GetBits(32);
            while (code != kPackStartCode)
                code = (code << 8) | m_input->GetBits(8);
        } catch (const DemuxExcept& e) {
            if (e.code == DemuxExcept::kEndOfStream)
                fail(DemuxExcept::kNoProgramStream, "t10\n");
            Trace("t11\n");
            throw;
        }
        try {
            // The two bits after the pack start code tell the formats apart: 01 opens an MPEG-2
            // pack, while an MPEG-1 pack begins with 0010. They are only peeked at, as packHeader
            // reads them again.
            m_mpeg2 = m_input->PeekBits(2) == 1;
        } catch (const DemuxExcept&) {
            fail(DemuxExcept::kEndOfStream, "t4\n");
        }
        return kPackHeader;
    }
    try {
        uint32_t code = m_input->GetBits(32);
        while ((code & 0xFFFFFF00u) != 0x00000100u)
            code = (code << 8) | m_input->GetBits(8);
        return code & 0xFF;
    } catch (const DemuxExcept&) {
        fail(DemuxExcept::kEndOfStream, "t2\n");
    }
}

// A 33-bit stamp in three parts of 3, 15 and 15 bits, each followed by a
// marker bit, as 27 MHz ticks.
int64_t CMpegDemultiplexer::readStamp()
{
    // The parts are 64-bit because the top one is shifted by 30 and the sum times 300 exceeds 32
    // bits. The 36 bits read here and the 4-bit prefix taken by the caller make the 5 bytes of a
    // stamp.
    const int64_t high = m_input->GetBits(3);
    m_input->GetBits(1);
    const int64_t middle = m_input->GetBits(15);
    m_input->GetBits(1);
    const int64_t low = m_input->GetBits(15);
    m_input->GetBits(1);
    return ((high << 30) | (middle << 15) | low) * 300;
}

// A presentation time more than 5 s below the pack's clock reference; the
// distance is taken modulo the 33-bit clock, so the clock wrap is no lag.
void CMpegDemultiplexer::checkLag(int64_t pts27, const char* trace)
{
    // The result lies within half a wrap of zero, and a negative one means the stamp is ahead.
    // With the clock at 1 s and a stamp 1 s below the wrap, the raw difference is 2 s minus a
    // wrap, which becomes a lag of 2 s and passes.
    int64_t lag = (m_scr - pts27) % kClockWrap;
    if (lag < 0)
        lag += kClockWrap;
    if (lag > kClockWrap / 2)
        lag -= kClockWrap;
    if (lag > kMaxPtsLag)
        fail(DemuxExcept::kTimestampUnderflow, trace);
}

// Takes header bytes off the payload length, which may reach 0 but not go below it.
void CMpegDemultiplexer::payloadShrinks(int32_t bytes, const char* field)
{
    m_payloadLength -= bytes;
    if (m_payloadLength < 0) {
        Trace("Demultiplexer: %s runs past the packet of stream 0x%02X\n", field, m_streamId);
        throw DemuxExcept(DemuxExcept::kSyntaxError);
    }
}

void CMpegDemultiplexer::packHeader()
{
    int64_t estimate = 0;
    // Predicts the output time at this pack from the bytes since the last reference. The mux rate
    // counts 50 bytes per second, hence 27000000 / 50 = 540000: at rate 25200, 2048 bytes add
    // 43885 ticks. This must come before the parsing below, which overwrites m_packPosition.
    if (!m_searching) {
        const int64_t at = m_input->nextPosition() - 4;
        estimate = (at - m_packPosition) * 540000 / m_muxRate + m_scr - m_timeBase + m_timeOffset;
    }
    int64_t scr = 0;
    int32_t muxRate = 0;
    try {
        m_input->GetBits(m_mpeg2 ? 2 : 4);
        int64_t high = m_input->GetBits(3);
        m_input->GetBits(1);
        const int64_t middle = m_input->GetBits(15);
        m_input->GetBits(1);
        const int64_t low = m_input->GetBits(15);
        m_packPosition = m_input->nextPosition();
        m_input->GetBits(1);
        int64_t clock = (high << 30) | (middle << 15) | low;
        // A clock whose top 13 bits are all set lies within 2^20 ticks (about 11.7 s) of the wrap
        // and is taken as a time before zero: 0x1FFFFFFFF becomes -1.
        const bool negative = (clock & 0x1FFF00000) == 0x1FFF00000;
        if (negative)
            clock -= int64_t{1} << 33;
        scr = clock * 300;
        if (m_mpeg2) {
            const int64_t extension = m_input->GetBits(9);
            m_input->GetBits(1);
            scr += negative ? -extension : extension;
        }
        muxRate = static_cast<int32_t>(m_input->GetBits(22));
        if (m_mpeg2) {
            m_input->GetBits(2 + 5);
            const int stuffing = static_cast<int>(m_input->GetBits(3));
            m_input->Skip(stuffing);
        } else {
            m_input->GetBits(1);
        }
    } catch (const DemuxExcept&) {
        fail(DemuxExcept::kEndOfStream, "t4\n");
    }
    // Compares with the previous reference, so it must run before m_scr is replaced. After it, a
    // stamp equal to the new clock converts to the estimate, and one 2700000 ticks later to the
    // estimate plus 2700000. A forward jump is not evened out.
    if (!m_searching && scr < m_scr) {
        // The clock went back: stamps go on from the estimated clock.
        m_timeBase = scr;
        m_timeOffset = estimate;
    }
    m_scr = scr;
    if (muxRate == 0)
        fail(DemuxExcept::kMuxRateZero, "t11\n");
    m_muxRate = muxRate;
    m_input->AlignToByte();
    m_searching = false;
}

void CMpegDemultiplexer::mpeg1Header(int32_t length)
{
    m_payloadLength = length;
    // Stuffing bytes have the top bit set, which none of the fields that may follow has. The
    // length check also ends the loop when stuffing fills the whole packet.
    while (m_input->PeekBits(8) & 0x80) {
        m_input->GetBits(8);
        payloadShrinks(1, "stuffing");
    }
    if (m_input->PeekBits(2) == 1) {
        m_input->GetBits(16);
        payloadShrinks(2, "buffer size field");
    }
    const uint32_t marker = m_input->PeekBits(4);
    if (marker == 2) {
        m_input->GetBits(4);
        m_pts = convert(readStamp());
        m_ptsDtsFlags = kPtsOnly;
        payloadShrinks(5, "time stamp");
    } else if (marker == 3) {
        m_input->GetBits(4);
        const int64_t pts27 = readStamp();
        m_input->GetBits(4);
        const int64_t dts27 = readStamp();
        // The same wrapped distance as in checkLag, but here a late stamp is only traced and the
        // packet is still delivered. Values above half a wrap are stamps ahead of the clock.
        int64_t lag = (m_scr - pts27) % kClockWrap;
        if (lag < 0)
            lag += kClockWrap;
        if (lag > kMaxPtsLag && lag <= kClockWrap / 2)
            Trace("t16\n");
        m_pts = convert(pts27);
        m_dts = convert(dts27);
        m_ptsDtsFlags = kPtsAndDts;
        payloadShrinks(10, "time stamps");
    } else {
        if (m_input->GetBits(8) != 0x0F)
            fail(DemuxExcept::kSyntaxError, "t17\n");
        m_ptsDtsFlags = kNoStamps;
        payloadShrinks(1, "header end byte");
    }
}

void CMpegDemultiplexer::mpeg2Header(int32_t length)
{
    m_input->GetBits(8);
    m_ptsDtsFlags = static_cast<int32_t>(m_input->GetBits(2));
    m_input->GetBits(6);
    const int32_t headerBytes = static_cast<int32_t>(m_input->GetBits(8));
    // Three fixed bytes precede the optional fields. With length 2028 and 10 header bytes, 2015
    // remain as payload. A length below 3 goes negative here and is refused by the next call.
    m_payloadLength = length - 3;
    payloadShrinks(headerBytes, "header data length");
    switch (m_ptsDtsFlags) {
    case kNoStamps:
        m_input->Skip(headerBytes);
        break;
    case kPtsOnly: {
        if (headerBytes < 5) {
            Trace("Demultiplexer: header data length %d holds no time stamp\n", headerBytes);
            throw DemuxExcept(DemuxExcept::kSyntaxError);
        }
        m_input->GetBits(4);
        const int64_t pts27 = readStamp();
        checkLag(pts27, "t12\n");
        m_pts = convert(pts27);
        // Skips the other optional fields and the stuffing, so that the payload starts where the
        // header length says, whatever else was present.
        m_input->Skip(headerBytes - 5);
        break;
    }
    case kPtsAndDts: {
        if (headerBytes < 10) {
            Trace("Demultiplexer: header data length %d holds no time stamps\n", headerBytes);
            throw DemuxExcept(DemuxExcept::kSyntaxError);
        }
        m_input->GetBits(4);
        const int64_t pts27 = readStamp();
        checkLag(pts27, "t13\n");
        m_input->GetBits(4);
        const int64_t dts27 = readStamp();
        m_pts = convert(pts27);
        m_dts = convert(dts27);
        m_input->Skip(headerBytes - 10);
        break;
    }
    default:
        fail(DemuxExcept::kSyntaxError, "t14\n");
    }
}

// The id byte and any sub-header are taken off the payload, so Read starts behind them. Ids
// outside the three ranges lose just the id byte. The frame count and access unit fields keep
// their old values unless the id's range sets them.
void CMpegDemultiplexer::privateStreamHeader()
{
    payloadShrinks(1, "sub-stream id");
    m_subStreamId = static_cast<int32_t>(m_input->GetBits(8));
    if (m_subStreamId >= 0x80 && m_subStreamId <= 0x87) {
        payloadShrinks(3, "sub-stream header");
        m_frameCount = static_cast<int32_t>(m_input->GetBits(8));
        m_firstAccessUnit = static_cast<int32_t>(m_input->GetBits(16));
    } else if (m_subStreamId >= 0xA0 && m_subStreamId <= 0xA7) {
        payloadShrinks(6, "sub-stream header");
        m_frameCount = static_cast<int32_t>(m_input->GetBits(8));
        m_firstAccessUnit = static_cast<int32_t>(m_input->GetBits(16));
        m_input->GetBits(8);
        m_lpcmInfo = static_cast<int32_t>(m_input->GetBits(16));
    } else if (m_subStreamId >= 0x88 && m_subStreamId <= 0x8F) {
        payloadShrinks(3, "sub-stream header");
        m_input->Skip(3);
    }
}

void CMpegDemultiplexer::NextPacket()
{
    if (!m_input)
        throw DemuxExcept(DemuxExcept::kEndOfStream);
    // Goes on from the end of the last payload, however much of it the caller has read.
    m_input->Seek(m_searching ? m_startPosition : m_payloadStart + m_payloadLength);
    for (;;) {
        const uint32_t id = startCode();
        m_streamId = static_cast<int32_t>(id);
        if (id == kEndCode)
            fail(DemuxExcept::kEndOfStream, "t12\n");
        if (id == kPackHeader) {
            packHeader();
            continue;
        }
        const int32_t length = static_cast<int32_t>(m_input->GetBits(16));
        if (skippedStream(id)) {
            m_input->Skip(length);
            continue;
        }
        if (m_mpeg2)
            mpeg2Header(length);
        else
            mpeg1Header(length);
        if (id == kPrivateStream1)
            privateStreamHeader();
        // A header skip that ran into the end of the data: the packet is cut off.
        if (m_input->position() >= m_input->end())
            fail(DemuxExcept::kEndOfStream, "t2\n");
        m_payloadStart = m_readPosition = m_input->nextPosition();
        m_input->Skip(m_payloadLength);
        return;
    }
}

// Reads at the buffer's own position, so the buffer must still stand where Rewind or the previous
// read left it. A request larger than the rest leaves the destination untouched and gives no
// error.
void CMpegDemultiplexer::Read(uint8_t* destination, int32_t n)
{
    if (!m_input || n <= 0 || m_payloadStart + m_payloadLength - m_readPosition < n)
        return;
    m_input->Read(destination, n);
    m_readPosition += n;
}

uint8_t CMpegDemultiplexer::ReadByte()
{
    // This 0 looks like a data byte; only readPosition, which then stands still, shows that the
    // payload has ended.
    if (!m_input || m_readPosition >= m_payloadStart + m_payloadLength)
        return 0;
    const uint8_t byte = m_input->ReadByte();
    ++m_readPosition;
    return byte;
}
