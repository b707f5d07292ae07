/*
 * Cuts an elementary stream into groups of pictures and packs one group into a picture record for
 * the GOP index to parse. findUnits splits the bytes at start codes, and the splitter for the
 * codec sorts the units into stream headers and frame data, which it feeds to a GopCollector. The
 * collector closes a frame once a unit of the next one shows up, and opens a new GOP at a key
 * frame. buildRecord then lays out frame table, tagged list and frame data behind the extended
 * header, with offsets worked out beforehand.
 */
#include "GopIndexStreams.h"

#include "PictureInfoRecords.h"
#include "core/data/ByteStream.h"
#include "core/data/Crc.h"

namespace gopstream {

namespace {

// Largest set-up block finishFrame accepts; longer stream headers refuse the whole split and are
// not cut.
constexpr size_t kSetupMax = 72;

// Offsets into the stream. A unit ends where the next one begins, so units follow each other
// without a gap.
struct Unit {
    size_t begin; // first byte of the start code
    size_t code;  // first byte after 00 00 01
    size_t end;
};

// Units from one start code (00 00 01, with a leading 00 taken along) to the next.
std::vector<Unit> findUnits(const std::vector<uint8_t>& s)
{
    std::vector<Unit> units;
    size_t n = s.size();
    // Written as i + 3 <= n because n - 3 would wrap for streams shorter than three bytes.
    for (size_t i = 0; i + 3 <= n; ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            // For 00 00 00 01 at offsets 10 to 13 the match is at 11, begin is 10 and code is 14.
            // The extra zero thus goes to the new unit, not to the end of the one before.
            size_t begin = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
            if (!units.empty())
                units.back().end = begin;
            // The end is preset to the stream's end and corrected when another start code turns
            // up.
            units.push_back({begin, i + 3, n});
            i += 2;
        }
    }
    return units;
}

// Exp-Golomb reader over the first bytes of a slice header (no emulation
// prevention bytes occur this early in the headers the tests make).
class BitCursor {
public:
    BitCursor(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    bool ok() const { return m_ok; }
    unsigned bit()
    {
        // Reading past the end returns 0 and clears ok for good, so a caller can read several
        // values and check once.
        if (m_bit >= m_n * 8) {
            m_ok = false;
            return 0;
        }
        unsigned b = (m_p[m_bit / 8] >> (7 - m_bit % 8)) & 1;
        ++m_bit;
        return b;
    }
    uint32_t ue()
    {
        int zeros = 0;
        while (m_ok && bit() == 0)
            if (++zeros > 31) {
                // More than 31 leading zeros would need a shift by 32 or more below.
                m_ok = false;
                return 0;
            }
        uint32_t v = 0;
        for (int i = 0; i < zeros; ++i)
            v = (v << 1) | bit();
        // Bits 00110: two zeros, the 1 that ends the count, then 10 as v = 2, giving 3 + 2 = 5.
        return (1u << zeros) - 1 + v;
    }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_bit = 0;
    bool m_ok = true;
};

// Holds the frame being collected and the stream headers seen since the last finished frame. It
// writes straight into the caller's GOP list and error text, so both have to outlive it, and GOPs
// cut before a failure stay in the list.
class GopCollector {
public:
    GopCollector(std::vector<Gop>& gops, std::string& error) : m_gops(gops), m_error(error) {}

    void addSetup(const uint8_t* p, size_t n)
    {
        m_pendingSetup.insert(m_pendingSetup.end(), p, p + n);
    }
    void addToFrame(const uint8_t* p, size_t n) { m_frame.bytes.insert(m_frame.bytes.end(), p, p + n); }
    bool frameHasPicture() const { return m_hasPicture; }
    void setPicture(uint16_t kindCode)
    {
        m_hasPicture = true;
        m_frame.kindCode = kindCode;
    }

    // Ends the frame being collected; false on a stream that cannot be cut.
    bool finishFrame(uint16_t keyCode)
    {
        // Without a picture nothing is closed: bytes collected so far stay in m_frame and become
        // the front of the next picture.
        if (!m_hasPicture)
            return true;
        if (m_frame.kindCode == keyCode) {
            Gop gop;
            // A key frame without headers of its own reuses the last set, so each GOP carries a
            // set-up block.
            if (!m_pendingSetup.empty())
                m_lastSetup = m_pendingSetup;
            if (m_lastSetup.empty())
                return fail("no stream headers in front of the first key frame");
            if (m_lastSetup.size() > kSetupMax)
                return fail("stream headers of " + std::to_string(m_lastSetup.size()) + " bytes do not fit the set-up block");
            gop.setup = m_lastSetup;
            m_gops.push_back(std::move(gop));
        } else {
            if (m_gops.empty())
                return fail("the stream does not start with a key frame");
            // Only a key frame can take new headers, as the set-up block is stored per GOP.
            if (!m_pendingSetup.empty())
                return fail("stream headers inside a group of pictures");
        }
        m_pendingSetup.clear();
        m_gops.back().frames.push_back(std::move(m_frame));
        // Gives the moved-from frame a defined empty state and sets its kind code back to 0.
        m_frame = Frame();
        m_hasPicture = false;
        return true;
    }

private:
    bool fail(const std::string& why)
    {
        m_error = why;
        return false;
    }

    std::vector<Gop>& m_gops;
    std::string& m_error;
    std::vector<uint8_t> m_pendingSetup;
    std::vector<uint8_t> m_lastSetup;
    Frame m_frame;
    bool m_hasPicture = false;
};

bool splitH264(const std::vector<uint8_t>& s, std::vector<Gop>& gops, std::string& error)
{
    const KindCodes codes = kindCodesFor(Codec::H264);
    GopCollector c(gops, error);
    for (const Unit& u : findUnits(s)) {
        // Two start codes in a row leave a unit without a type byte.
        if (u.code >= u.end)
            continue;
        const uint8_t* p = s.data() + u.begin;
        size_t n = u.end - u.begin;
        int type = s[u.code] & 0x1F;
        // Sequence and picture parameter sets. The open frame is finished before addSetup; the
        // other way round, its own finishFrame would find pending headers and fail or take the
        // wrong set.
        if (type == 7 || type == 8) {
            if (c.frameHasPicture() && !c.finishFrame(codes.key))
                return false;
            c.addSetup(p, n);
        } else if (type == 6 || type == 9) {
            // Supplemental information and access unit delimiters come in front of a picture, so
            // they end the open frame and belong to the next.
            if (c.frameHasPicture() && !c.finishFrame(codes.key))
                return false;
            c.addToFrame(p, n);
        } else if (type == 1 || type == 5) {
            BitCursor bits(s.data() + u.code + 1, u.end - u.code - 1);
            uint32_t firstMb = bits.ue();
            uint32_t sliceType = bits.ue();
            if (!bits.ok()) {
                error = "slice header cut short";
                return false;
            }
            // A slice starting at macroblock 0 opens a new picture; later slices of the same
            // picture are appended to it.
            if (firstMb == 0) {
                if (c.frameHasPicture() && !c.finishFrame(codes.key))
                    return false;
                uint16_t kind = type == 5 ? codes.key : (sliceType % 5 == 1 ? codes.bidirectional : codes.predicted);
                c.setPicture(kind);
            }
            c.addToFrame(p, n);
        } else {
            c.addToFrame(p, n);
        }
    }
    // No further unit follows to close the last frame.
    if (!c.finishFrame(codes.key))
        return false;
    if (gops.empty()) {
        error = "no pictures in the stream";
        return false;
    }
    return true;
}

bool splitMpeg4(const std::vector<uint8_t>& s, std::vector<Gop>& gops, std::string& error)
{
    const KindCodes codes = kindCodesFor(Codec::Mpeg4);
    GopCollector c(gops, error);
    for (const Unit& u : findUnits(s)) {
        if (u.code >= u.end)
            continue;
        const uint8_t* p = s.data() + u.begin;
        size_t n = u.end - u.begin;
        uint8_t code = s[u.code];
        // Sequence, visual object, user data, video object and layer headers. User data in front
        // of a picture that is not a key frame therefore makes the split fail.
        bool header = code == 0xB0 || code == 0xB5 || code == 0xB2 || code <= 0x2F;
        if (header) {
            if (c.frameHasPicture() && !c.finishFrame(codes.key))
                return false;
            c.addSetup(p, n);
        } else if (code == 0xB3) {
            // The group header stays with the picture behind it and is not put in the set-up
            // block.
            if (c.frameHasPicture() && !c.finishFrame(codes.key))
                return false;
            c.addToFrame(p, n);
        } else if (code == 0xB6) {
            if (u.code + 1 >= u.end) {
                error = "picture header cut short";
                return false;
            }
            if (c.frameHasPicture() && !c.finishFrame(codes.key))
                return false;
            // The top two bits are the picture coding type: 0 is I, 1 is P, 2 is B; type 3 is
            // counted as predicted.
            int type = s[u.code + 1] >> 6;
            c.setPicture(type == 0 ? codes.key : (type == 2 ? codes.bidirectional : codes.predicted));
            c.addToFrame(p, n);
        } else {
            c.addToFrame(p, n);
        }
    }
    if (!c.finishFrame(codes.key))
        return false;
    if (gops.empty()) {
        error = "no pictures in the stream";
        return false;
    }
    return true;
}

} // namespace

KindCodes kindCodesFor(Codec codec)
{
    if (codec == Codec::H264)
        return {1, 2, 3};
    return {1024, 2048, 3};
}

bool splitStream(const std::vector<uint8_t>& stream, Codec codec, std::vector<Gop>& gops, std::string& error)
{
    gops.clear();
    return codec == Codec::H264 ? splitH264(stream, gops, error) : splitMpeg4(stream, gops, error);
}

std::string blockText(uint32_t gopNumber, uint32_t frameIndex)
{
    return "gop " + std::to_string(gopNumber) + " frame " + std::to_string(frameIndex);
}

std::vector<uint8_t> buildRecord(const Gop& gop, uint32_t gopNumber, uint32_t firstSequence,
                                 const RecordOptions& o, std::string& error)
{
    // Has to match the place where withData puts the first byte of rest, because the list and data
    // offsets are counted from here.
    constexpr size_t kTableOffset = 516;
    const size_t frames = gop.frames.size();

    recwrite::ListWriter list;
    if (o.withBlocks) {
        // At the top level this item carries the GOP number; inside a 2020 item the same tag names
        // the frame.
        list.addU16(2042, static_cast<uint16_t>(gopNumber));
        for (uint32_t i = 0; i < frames; ++i) {
            recwrite::ListWriter item;
            item.addU16(2042, static_cast<uint16_t>(i));
            item.addText(10020, blockText(gopNumber, i));
            item.addText(10000, "dropped");
            item.addCodeText(2173, static_cast<uint16_t>(i + 1), "field");
            list.addList(2020, item);
        }
    }
    std::vector<uint8_t> listBytes = list.bytes();

    size_t listOffset = kTableOffset + frames * o.recordSize;
    size_t dataOffset = listOffset + listBytes.size();
    // Checked before the casts to 16 bits below, which would silently drop the high bits. Twelve
    // 36-byte entries put the list at 516 + 432 = 948.
    if (dataOffset > 0xFFFF || listBytes.size() > 0xFFFF) {
        error = "frame table and tagged list do not fit 16-bit offsets";
        return {};
    }

    std::vector<uint8_t> data;
    std::vector<uint8_t> table;
    ox::ByteWriter t(table);
    for (uint32_t i = 0; i < frames; ++i) {
        const Frame& f = gop.frames[i];
        // Taken before the frame's bytes are appended, so it is the frame's start within the data.
        t.u32(static_cast<uint32_t>(data.size()));
        t.u32(firstSequence + i);
        t.u32(static_cast<uint32_t>(f.bytes.size()));
        t.u64(o.startTimeMs1970 + uint64_t(firstSequence + i) * o.frameMs);
        t.zeros(12);
        t.u16(f.kindCode);
        // The fields above take 4 + 4 + 4 + 8 + 12 + 2 = 34 bytes. A smaller recordSize would make
        // the computed list offset too low.
        t.zeros(o.recordSize > 34 ? o.recordSize - 34 : 0);
        data.insert(data.end(), f.bytes.begin(), f.bytes.end());
    }

    recwrite::ExtHeader h;
    h.version = o.version;
    h.formatCode = o.codec == Codec::H264 ? 'h' : '4';
    h.dataOffset = static_cast<uint16_t>(dataOffset);
    h.tableOffset = kTableOffset;
    h.listOffset = static_cast<uint16_t>(listOffset);
    h.listLength = static_cast<uint16_t>(listBytes.size());
    h.timeMs1970 = o.startTimeMs1970 + uint64_t(firstSequence) * o.frameMs;
    h.frameCount = static_cast<uint32_t>(frames);
    h.pictureNumber = gopNumber;
    h.gopPosition = gopNumber;
    h.firstNumber = 0;
    h.lastNumber = o.lastGopNumber;
    h.dataLength = static_cast<uint32_t>(data.size());
    h.dataCrc = CCrc32().compute(data.data(), data.size());
    h.setup = gop.setup;
    h.zoneSeconds = o.zoneSeconds;
    h.recordSize = o.recordSize;
    // One bit per frame, 12 frames giving 0xFFF. The case of 32 and more is separate because
    // shifting a 32-bit value by 32 is undefined.
    h.frameMask = frames >= 32 ? 0xFFFFFFFFu : ((1u << frames) - 1);

    // The order table, list, data has to stay the same as in the offset sums above.
    std::vector<uint8_t> rest = table;
    rest.insert(rest.end(), listBytes.begin(), listBytes.end());
    rest.insert(rest.end(), data.begin(), data.end());
    return recwrite::withData(recwrite::writeExtHeader(h), rest);
}

} // namespace gopstream
