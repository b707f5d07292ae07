// The H.261 codec object: RTP header, byte windows and the decoder.
#include "codecs/h261/H261Codec.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {
// Payload bytes of the current second, shared by every codec of the program.
std::atomic<uint32_t> g_secondBytes{0};
std::atomic<int64_t> g_secondStartMs{INT64_MIN};
} // namespace

// m_clock is declared before m_decoder in the class and is therefore set first; the decoder copies
// the finished clock, including the steady one put in for an empty argument.
CH261Codec::CH261Codec(H261ClockMs clock)
    : m_clock(clock ? std::move(clock) : H261SteadyClock()), m_decoder(m_clock)
{
    m_windowStartMs = m_clock();
}

void CH261Codec::StorePacket(const uint8_t* bytes, int length)
{
    if (!bytes || length < 0)
        length = 0;
    const size_t need = size_t(length) + kTailBytes;
    if (m_buffer.size() < need)
        m_buffer.resize(need);
    if (length > 0)
        std::memcpy(m_buffer.data(), bytes, size_t(length));
    // The buffer is reused, so bytes of a longer earlier packet may lie here; the tail is zeroed
    // again for each packet.
    std::memset(m_buffer.data() + length, 0, kTailBytes);
    m_length = length;
}

void CH261Codec::ClearPicture()
{
    std::memset(m_decoder.Renderer().Picture(), 0, CBlockRgbRenderer::kStoreBytes);
}

bool CH261Codec::Process()
{
    const uint8_t* p = m_buffer.data();
    if (m_length < kRtpFixedHeaderBytes) {
        return false;
    }
    if ((p[1] & 0x7F) != kPayloadTypeH261) {
        m_windowBytes = 0;
        return false;
    }
    CRtpHeader h;
    h.version = p[0] >> 6;
    h.padding = (p[0] & 0x20) != 0;
    h.extension = (p[0] & 0x10) != 0;
    h.csrcCount = p[0] & 0x0F;
    h.marker = (p[1] & 0x80) != 0;
    h.payloadType = p[1] & 0x7F;
    h.sequence = uint16_t(p[2] << 8 | p[3]);
    h.timestamp = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
    h.ssrc = uint32_t(p[8]) << 24 | uint32_t(p[9]) << 16 | uint32_t(p[10]) << 8 | p[11];
    if (h.version != 2)
        return false;
    // The CSRC count has 4 bits, so this is at most 12 + 4 * 15 = 72. It is checked against the
    // length before the list is read.
    int start = kRtpFixedHeaderBytes + 4 * h.csrcCount;
    int end = m_length;
    if (start > end)
        return false;
    for (int i = 0; i < h.csrcCount; ++i) {
        const uint8_t* c = p + kRtpFixedHeaderBytes + 4 * i;
        h.csrc[i] = uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3];
    }
    if (h.extension) {
        // Header extension: 16-bit profile, 16-bit length in 32-bit words.
        if (4 > end - start)
            return false;
        const int words = p[start + 2] << 8 | p[start + 3];
        if (4 + 4 * words > end - start)
            return false;
        start += 4 + 4 * words;
    }
    if (h.padding) {
        // The last byte counts the padding including itself. If nothing follows the headers, this
        // reads a header byte, but zero and anything above end - start are both refused.
        const int pad = p[end - 1];
        if (pad == 0 || pad > end - start)
            return false;
        end -= pad;
    }
    const int dataLength = end - start - kPayloadHeaderBytes;
    if (dataLength < 1)
        return false;
    // Padding removed from the payload: zeros behind the data again.
    if (end < m_length)
        std::memset(m_buffer.data() + end, 0, size_t(m_length - end));
    // Stored once all checks have passed, so a refused packet leaves the header of the last
    // accepted one.
    m_rtp = h;

    const int64_t now = m_clock();
    g_secondBytes += uint32_t(dataLength);
    int64_t secondStart = g_secondStartMs.load();
    if (secondStart == INT64_MIN) {
        // Several codecs may get here at once. The exchange lets one of them close the second and
        // take the shared total, which already includes this packet's bytes; for the others the
        // exchange fails and their m_lastOneSecondBytes stays.
        g_secondStartMs.compare_exchange_strong(secondStart, now);
    } else if (now - secondStart >= 1000 && g_secondStartMs.compare_exchange_strong(secondStart, now)) {
        m_lastOneSecondBytes = g_secondBytes.exchange(0);
    }
    m_windowBytes += uint32_t(dataLength);
    m_decoder.Receive(m_buffer.data() + start, dataLength, m_rtp);
    if (now - m_windowStartMs >= 5000) {
        // The window closes at the first accepted packet 5000 ms or more after its start, and the
        // divisor is fixed: 640000 bytes give 125.
        m_bitRate = m_windowBytes / 5120;
        m_windowBytes = 0;
        m_windowStartMs = now;
    }
    return true;
}

CH261Codec* CreateH261Codec(H261ClockMs clock)
{
    try {
        return new CH261Codec(std::move(clock));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void DestroyH261Codec(CH261Codec* codec) { delete codec; }
