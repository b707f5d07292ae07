/*
 * Turns a GOP message into a description, a data buffer and a list of frame entries, and builds
 * such a message from the same parts. Reading works from the outside in: the outer chunk list is
 * walked first, then the "INFO" list, then each "PDAT" list inside it. Only when all lists have
 * parsed and the offsets have been checked is the payload copied, and lengths and display order
 * are worked out last. Writing goes from the inside out, because a chunk's length stands before
 * its data. Two helpers work out the byte span of a loaded GOP and a mean interval.
 */
#include "tracks/records/GopMessage.h"

#include <algorithm>
#include <string>

#include "core/data/ByteBuffer.h"
#include "core/data/ByteStream.h"
#include "core/text/Cp850.h"
#include "core/log/Trace.h"

namespace {

// Tags have to be compile-time constants because they also serve as case labels.
constexpr uint32_t kTagInfo = ox::fourCC("INFO");
constexpr uint32_t kTagData = ox::fourCC("DATA");
constexpr uint32_t kTagPdat = ox::fourCC("PDAT");

// A view only: `data` is not owned, so the message bytes must outlive every Chunk taken from them.
struct Chunk {
    uint32_t tag = 0;
    const uint8_t* data = nullptr;
    size_t length = 0;
};

// Walks a chunk list; trailing bytes too few for a chunk head are ignored.
class ChunkWalker {
public:
    ChunkWalker(const uint8_t* data, size_t length) : m_reader(data, length) {}

    // False at the end, or on a chunk whose length does not fit (then bad()).
    bool next(Chunk& chunk)
    {
        // Once a chunk has failed, the walk stays stopped. The end of the list and a bad chunk
        // both return false, so callers must ask bad() after their loop.
        if (m_bad || m_reader.remaining() < 8)
            return false;
        chunk.tag = m_reader.u32();
        const int32_t n = m_reader.i32();
        // The length is held against what is left after the 8-byte head: in a list of 20 bytes the
        // first chunk can hold at most 12.
        if (n < 0 || static_cast<size_t>(n) > m_reader.remaining()) {
            m_bad = true;
            return false;
        }
        chunk.length = static_cast<size_t>(n);
        chunk.data = m_reader.span(chunk.length);
        return true;
    }
    bool bad() const { return m_bad; }

private:
    ox::ByteReader m_reader;
    bool m_bad = false;
};

// On a wrong size `out` is left untouched. Callers that ignore the result rely on this to keep the
// field's default.
bool fixedU32(const Chunk& c, uint32_t& out)
{
    if (c.length != 4)
        return false;
    out = ox::ByteReader(c.data, 4).u32();
    return true;
}

bool fixedI64(const Chunk& c, int64_t& out)
{
    if (c.length != 8)
        return false;
    out = ox::ByteReader(c.data, 8).i64();
    return true;
}

// The text of a chunk up to its first NUL, as UTF-8.
CRefString textOf(const Chunk& c)
{
    // The chunk length also bounds the scan, so text without a NUL is taken whole and an empty
    // chunk gives empty text.
    size_t n = 0;
    while (n < c.length && c.data[n])
        ++n;
    return CRefString(ox::cp850ToUtf8(std::string_view(reinterpret_cast<const char*>(c.data), n)));
}

// Fields whose chunk is absent or of the wrong size stay zero, and a repeated tag overwrites the
// earlier value. Only a broken chunk list makes this fail.
bool parsePicture(const Chunk& pdat, GopFrameEntry& e)
{
    e = GopFrameEntry();
    bool extension = false;
    ChunkWalker walker(pdat.data, pdat.length);
    Chunk c;
    while (walker.next(c)) {
        uint32_t u = 0;
        switch (c.tag) {
        case ox::fourCC("TIME"): fixedI64(c, e.timeMs); break;
        case ox::fourCC("APNR"): fixedI64(c, e.frameNumber); break;
        case ox::fourCC("OFFS"):
            // Widened from unsigned, so an offset of 0x80000000 becomes 2147483648 and not a
            // negative position. Parse therefore only has to check the upper end.
            if (fixedU32(c, u))
                e.position = u;
            break;
        case ox::fourCC("FRTP"): fixedU32(c, e.kind); break;
        case ox::fourCC("PGOP"): fixedU32(c, e.index); break;
        case ox::fourCC("DTYP"): fixedU32(c, e.dataType); break;
        case ox::fourCC("FLDC"):
            // The block has a fixed size, so longer data is skipped whole here, whereas Build cuts
            // it. An empty chunk still counts as extension data and leaves a block of zeros.
            if (c.length <= CGopMessage::kMaxExtensionBytes) {
                // Clears what a longer "FLDC" earlier in the same list may have left behind the
                // new bytes.
                e.block.fill(0);
                std::copy(c.data, c.data + c.length, e.block.begin());
                extension = true;
            } else {
                Trace("GOP message: extension data of %zu bytes ignored\n", c.length);
            }
            break;
        default: break;
        }
    }
    if (walker.bad())
        return false;
    // The marker goes in low byte first, which tells "no extension data" apart from the zeros of
    // an empty "FLDC".
    if (!extension) {
        e.block.fill(0);
        e.block[0] = CGopMessage::kNoExtension & 0xFF;
        e.block[1] = CGopMessage::kNoExtension >> 8;
    }
    return true;
}

void addChunk(ox::ByteWriter& w, uint32_t tag, const void* data, size_t length)
{
    w.u32(tag);
    w.i32(static_cast<int32_t>(length));
    w.bytes(data, length);
}

void addU32(ox::ByteWriter& w, uint32_t tag, uint32_t value)
{
    w.u32(tag);
    w.i32(4);
    w.u32(value);
}

void addI64(ox::ByteWriter& w, uint32_t tag, int64_t value)
{
    w.u32(tag);
    w.i32(8);
    w.i64(value);
}

// The length written includes the closing NUL, so an empty text takes 9 bytes: tag, length and one
// zero.
void addText(ox::ByteWriter& w, uint32_t tag, const CRefString& text)
{
    const std::string bytes = ox::utf8ToCp850(text.view());
    w.u32(tag);
    w.i32(static_cast<int32_t>(bytes.size() + 1));
    w.bytes(bytes.data(), bytes.size());
    w.u8(0);
}

} // namespace

// On every failure `entries` ends up empty, but `d` may keep the "INFO" values read so far. The
// message must not lie inside `data`, which is cleared before the message is read.
int CGopMessage::Parse(const void* message, int32_t length, GopDescription& d, CByteBuffer& data,
                       std::vector<GopFrameEntry>& entries)
{
    data.clear();
    entries.clear();
    d = GopDescription();
    if (!message || length < 0)
        return eGopMessageBadChunks;

    Chunk info, payload;
    bool haveInfo = false;
    ChunkWalker outer(static_cast<const uint8_t*>(message), static_cast<size_t>(length));
    Chunk c;
    while (outer.next(c)) {
        // The chunks are only remembered here, so "DATA" may come before "INFO". If a tag is
        // repeated, the last one counts.
        if (c.tag == kTagInfo) {
            info = c;
            haveInfo = true;
        } else if (c.tag == kTagData) {
            payload = c;
        }
    }
    if (outer.bad())
        return eGopMessageBadChunks;
    if (!haveInfo)
        return eGopMessageNoInfo;

    ChunkWalker inner(info.data, info.length);
    while (inner.next(c)) {
        uint32_t u = 0;
        switch (c.tag) {
        case ox::fourCC("CMID"):
            if (fixedU32(c, u))
                d.cameraNumber = static_cast<int32_t>(u);
            break;
        case ox::fourCC("CMNM"): d.cameraName = textOf(c); break;
        case ox::fourCC("DVSN"): d.deviceName = textOf(c); break;
        case ox::fourCC("PTYP"):
            if (fixedU32(c, u))
                d.pictureType = static_cast<int32_t>(u);
            break;
        case ox::fourCC("VSTD"):
            if (fixedU32(c, u))
                d.isVariant0 = static_cast<int32_t>(u);
            break;
        case ox::fourCC("FPNR"): fixedI64(c, d.firstFrame); break;
        case ox::fourCC("LPNR"): fixedI64(c, d.lastFrame); break;
        case ox::fourCC("DTYP"): fixedU32(c, d.fourCC); break;
        case ox::fourCC("GPOF"): fixedU32(c, d.gopOffset); break;
        case kTagPdat: {
            GopFrameEntry e;
            if (!parsePicture(c, e)) {
                entries.clear();
                return eGopMessageBadPicture;
            }
            entries.push_back(e);
            break;
        }
        default: break;
        }
    }
    if (inner.bad()) {
        entries.clear();
        return eGopMessageBadChunks;
    }

    // Offsets inside "DATA" and in order, so every picture's span is real.
    const int64_t dataLength = static_cast<int64_t>(payload.length);
    // An offset equal to the data length, or to the previous offset, passes and gives a picture of
    // length 0. Without a "DATA" chunk the length is 0, so only offsets of 0 pass.
    for (size_t j = 0; j < entries.size(); ++j) {
        if (entries[j].position > dataLength) {
            Trace("GOP message: picture %zu starts at %lld, past the %lld bytes of data\n", j,
                  static_cast<long long>(entries[j].position), static_cast<long long>(dataLength));
            entries.clear();
            return eGopMessageOffsetPastData;
        }
        if (j > 0 && entries[j].position < entries[j - 1].position) {
            Trace("GOP message: picture %zu starts at %lld, before the picture ahead of it\n", j,
                  static_cast<long long>(entries[j].position));
            entries.clear();
            return eGopMessageOffsetBack;
        }
    }
    // Copied only after the offset checks, so a message they refuse leaves `data` empty.
    if (payload.length > 0 && data.append(payload.data, static_cast<int>(payload.length)) < 0) {
        entries.clear();
        return eGopMessageNoMemory;
    }
    // Has to wait until the whole "INFO" list is read, since its "DTYP" may follow the pictures.
    if (!entries.empty())
        entries[0].dataType = d.fourCC;
    for (size_t j = 0; j < entries.size(); ++j) {
        // Offsets 0, 100 and 250 in 400 bytes of data give lengths 100, 150 and 150. The checks
        // above keep the difference from going negative.
        const int64_t end = j + 1 < entries.size() ? entries[j + 1].position : dataLength;
        entries[j].length = static_cast<uint32_t>(end - entries[j].position);
    }
    SetDisplayOrder(entries);
    return eGopMessageOk;
}

// Inserts the entries one by one; after step j the first j + 1 entries hold the places 0 to j,
// each once. Times 0, 120, 40, 80 give 0, 1 after two steps, then 0, 2, 1, and finally 0, 3, 1, 2.
void CGopMessage::SetDisplayOrder(std::vector<GopFrameEntry>& entries)
{
    for (GopFrameEntry& e : entries)
        e.index = 0;
    for (size_t j = 0; j < entries.size(); ++j) {
        // Stays j, the last place so far, when no earlier entry has a later time.
        uint32_t order = static_cast<uint32_t>(j);
        bool found = false;
        for (size_t i = 0; i < j; ++i) {
            if (entries[i].timeMs > entries[j].timeMs) {
                if (!found || entries[i].index < order)
                    order = entries[i].index;
                found = true;
            }
        }
        // Makes room by moving the later-timed entries up one place. This must wait until the
        // search has found their lowest place.
        if (found)
            for (size_t i = 0; i < j; ++i)
                if (entries[i].timeMs > entries[j].timeMs)
                    ++entries[i].index;
        entries[j].index = order;
    }
}

// A message read back with Parse differs in two fields: `gopValue` gives way to the display order,
// and the first picture's data type to the description's `fourCC`. Offsets that go back or pass
// the data are written, but Parse refuses them.
std::vector<uint8_t> CGopMessage::Build(const GopDescription& d, const std::vector<GopMessagePicture>& pictures,
                                        const void* data, size_t length)
{
    std::vector<uint8_t> info;
    ox::ByteWriter iw(info);
    addU32(iw, ox::fourCC("CMID"), static_cast<uint32_t>(d.cameraNumber));
    addText(iw, ox::fourCC("CMNM"), d.cameraName);
    addText(iw, ox::fourCC("DVSN"), d.deviceName);
    addU32(iw, ox::fourCC("PTYP"), static_cast<uint32_t>(d.pictureType));
    addU32(iw, ox::fourCC("VSTD"), static_cast<uint32_t>(d.isVariant0));
    addI64(iw, ox::fourCC("FPNR"), d.firstFrame);
    addI64(iw, ox::fourCC("LPNR"), d.lastFrame);
    addU32(iw, ox::fourCC("DTYP"), d.fourCC);
    addU32(iw, ox::fourCC("GPOF"), d.gopOffset);
    for (const GopMessagePicture& p : pictures) {
        std::vector<uint8_t> pdat;
        ox::ByteWriter pw(pdat);
        addI64(pw, ox::fourCC("TIME"), p.timeMs);
        addI64(pw, ox::fourCC("APNR"), p.number);
        addU32(pw, ox::fourCC("OFFS"), p.offset);
        addU32(pw, ox::fourCC("FRTP"), p.kind);
        addU32(pw, ox::fourCC("PGOP"), p.gopValue);
        // An extension that is set but empty still writes a chunk of length 0, so the reader can
        // tell it from none.
        if (p.extension)
            addChunk(pw, ox::fourCC("FLDC"), p.extension->data(),
                     std::min(p.extension->size(), kMaxExtensionBytes));
        addU32(pw, ox::fourCC("DTYP"), p.dataType);
        addChunk(iw, kTagPdat, pdat.data(), pdat.size());
    }
    std::vector<uint8_t> out;
    ox::ByteWriter w(out);
    addChunk(w, kTagInfo, info.data(), info.size());
    // With null data an empty chunk is written whatever `length` says, so nothing is read through
    // the null pointer.
    addChunk(w, kTagData, data, data ? length : 0);
    return out;
}

// Entries at 100 (50 bytes) and 150 (30 bytes) give begin 100 and length 80. Gaps between pictures
// are allowed and count towards the length. On failure both results are 0.
bool GopDataSpan(const std::vector<GopFrameEntry>& entries, int64_t dataEnd, int64_t& begin, int64_t& length)
{
    begin = 0;
    length = 0;
    if (entries.empty() || dataEnd < 0)
        return false;
    const int64_t head = entries.front().position;
    // The position is checked before the subtraction, so `dataEnd - e.position` cannot overflow or
    // go negative. The sums below rely on this loop having passed.
    for (const GopFrameEntry& e : entries)
        if (e.position < head || e.position < 0 || e.position > dataEnd || int64_t(e.length) > dataEnd - e.position)
            return false;
    const int64_t end = entries.back().position + int64_t(entries.back().length);
    for (const GopFrameEntry& e : entries)
        if (e.position + int64_t(e.length) > end)
            return false;
    begin = head;
    length = end - head;
    return true;
}

int64_t GopMeanInterval(int64_t firstTime, int64_t lastTime, int64_t count)
{
    if (count <= 0)
        return 0;
    // Subtracted as unsigned because signed overflow is undefined. Times 1000 and 1120 with a
    // count of 3 give 40; the division drops any remainder.
    const uint64_t difference = static_cast<uint64_t>(lastTime) - static_cast<uint64_t>(firstTime);
    return static_cast<int64_t>(difference) / count;
}

// Returns string literals, so the result is never null and must not be freed.
const char* CGopMessage::ResultText(int result)
{
    switch (result) {
    case eGopMessageOk: return "ok";
    case eGopMessageBadChunks: return "chunk list does not parse";
    case eGopMessageNoInfo: return "no INFO chunk";
    case eGopMessageBadPicture: return "PDAT list does not parse";
    case eGopMessageOffsetPastData: return "picture offset past the data";
    case eGopMessageOffsetBack: return "picture offsets out of order";
    case eGopMessageNoMemory: return "out of memory";
    default: return "unknown";
    }
}
