/*
 * Cuts elementary streams into GOPs and writes a GOP in two wire forms, as a chunk message or as a
 * record of fixed layout. cutMpeg2 and cutMpeg4 find the GOP starts by their start codes and leave
 * the walk over the pictures to cutAt; plainGops makes up the same structure without a stream.
 * gopRecord takes a cut GOP as it is, while gopMessage wants pictures that the caller has numbered
 * and timed. The little-endian writers append to the buffer they are given, so the order of the
 * calls is the layout on the wire.
 */
#include "peers/recorder/playback/StreamGops.h"

#include "tracks/PictureInfoRecords.h"

namespace oxpeer {

namespace {
// The record's header block: the frame table lies at 512, the data at 8192.
constexpr size_t kRecordHeaderBytes = 8192;
constexpr uint16_t kTableOffset = 512;
constexpr uint8_t kTableRecordBytes = 36;

// The code byte at i + 3 has to lie inside the buffer too, so a start code cut off by the end does
// not match.
bool startCodeAt(const Bytes& b, size_t i, uint8_t code)
{
    return i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code;
}

// Cuts at `starts` (ascending, each a GOP's first byte) and finds the
// pictures (start code `pictureCode`) inside each GOP; `describe` gives a
// picture's kind and display index from the bytes after its start code.
template <typename Describe>
std::vector<CutGop> cutAt(const Bytes& es, std::vector<size_t> starts, uint8_t pictureCode, Describe describe)
{
    // The end of the stream closes the last GOP. Without a start this is the only entry, the loop
    // does not run and the result is empty. Bytes before the first start belong to no GOP.
    starts.push_back(es.size());
    std::vector<CutGop> gops;
    for (size_t g = 0; g + 1 < starts.size(); ++g) {
        CutGop gop;
        gop.bytes.assign(es.begin() + static_cast<long>(starts[g]), es.begin() + static_cast<long>(starts[g + 1]));
        // Stops early enough that the two bytes `describe` reads, at i + 4 and i + 5, exist.
        for (size_t i = 0; i + 6 < gop.bytes.size(); ++i) {
            if (!startCodeAt(gop.bytes, i, pictureCode))
                continue;
            uint32_t kind = 0;
            int64_t display = 0;
            describe(gop.bytes.data() + i + 4, static_cast<int64_t>(gop.offsets.size()), kind, display);
            // The first picture's span begins at 0 and not at its start code, which keeps the
            // GOP's headers with it: start codes at 30 and 500 give the offsets 0 and 500.
            gop.offsets.push_back(gop.offsets.empty() ? 0 : static_cast<uint32_t>(i));
            gop.kinds.push_back(kind);
            gop.displayIndex.push_back(display);
        }
        // A stretch without a picture is dropped with its bytes; the next base then counts on from
        // the last GOP kept.
        if (gop.offsets.empty())
            continue;
        if (!gops.empty())
            gop.base = gops.back().base + static_cast<int64_t>(gops.back().offsets.size());
        gops.push_back(std::move(gop));
    }
    return gops;
}
}  // namespace

void putLe32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Shifts the unsigned form, so a negative value goes out in two's complement: -1 becomes eight
// bytes of 0xFF.
void putLe64(Bytes& b, int64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
}

// Puts the first character into the lowest byte, so that putLe32 writes the four in reading order.
// `t` must have four readable bytes.
uint32_t chunkTag(const char* t)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) | static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24;
}

// The length counts the body alone, without the eight bytes of tag and length.
void putChunk(Bytes& out, const char* t, const Bytes& body)
{
    putLe32(out, chunkTag(t));
    putLe32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

Bytes gopMessage(const GopAnswer& g)
{
    auto le32 = [](uint32_t v) {
        Bytes b;
        putLe32(b, v);
        return b;
    };
    auto le64 = [](int64_t v) {
        Bytes b;
        putLe64(b, v);
        return b;
    };
    Bytes info;
    putChunk(info, "CMID", le32(g.camera));
    if (!g.cameraName.empty()) {
        Bytes name(g.cameraName.begin(), g.cameraName.end());
        name.push_back(0);
        putChunk(info, "CMNM", name);
    }
    putChunk(info, "FPNR", le64(g.first));
    putChunk(info, "LPNR", le64(g.last));
    putChunk(info, "DTYP", le32(chunkTag(g.type.c_str())));
    putChunk(info, "GPOF", le32(static_cast<uint32_t>(g.gpof)));
    for (const GopPicture& p : g.pictures) {
        Bytes pdat;
        Bytes time = le64(p.time);
        // Cuts or zero-fills the eight bytes; the chunk length follows the new size, so the chunk
        // list itself stays readable.
        time.resize(p.timeBytes);
        putChunk(pdat, "TIME", time);
        putChunk(pdat, "APNR", le64(p.number));
        putChunk(pdat, "OFFS", le32(p.offset));
        putChunk(pdat, "FRTP", le32(p.kind));
        putChunk(pdat, "PGOP", le32(0));
        if (p.fldc)
            putChunk(pdat, "FLDC", Bytes(*p.fldc, 0x5A));
        putChunk(info, "PDAT", pdat);
    }
    Bytes out;
    putChunk(out, "INFO", info);
    putChunk(out, "DATA", g.data);
    return out;
}

std::vector<CutGop> cutMpeg2(const Bytes& es)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < es.size(); ++i)
        if (startCodeAt(es, i, 0xB3))
            starts.push_back(i);
    // Ten bits of temporal reference, then three bits of picture type. The bytes 0x00 0x50 give
    // display index 1 and type 2, a P picture; type 3 (B) becomes kind 4.
    return cutAt(es, starts, 0x00, [](const uint8_t* p, int64_t, uint32_t& kind, int64_t& display) {
        const int type = (p[1] >> 3) & 7;
        kind = type == 3 ? 4 : static_cast<uint32_t>(type);
        display = (p[0] << 2) | (p[1] >> 6);
    });
}

std::vector<CutGop> cutMpeg4(const Bytes& es)
{
    // A GOP begins at a VOS, or at a GOV once a VOP came since the last
    // start: the VOS and VOL that ffmpeg writes before a GOV stay with it.
    std::vector<size_t> starts;
    bool vopSince = false;
    for (size_t i = 0; i + 4 < es.size(); ++i) {
        // With the codes B0 B3 B6 B6 B3 B6 the cuts fall at the B0 and at the second B3; the first
        // B3 has no VOP since the B0 and stays inside.
        if (startCodeAt(es, i, 0xB0) || (startCodeAt(es, i, 0xB3) && (starts.empty() || vopSince))) {
            starts.push_back(i);
            vopSince = false;
        } else if (startCodeAt(es, i, 0xB6)) {
            vopSince = true;
        }
    }
    return cutAt(es, starts, 0xB6, [](const uint8_t* p, int64_t index, uint32_t& kind, int64_t& display) {
        // Indexed by the two bits of the VOP coding type: I, P, B and sprite, the last counted as
        // P.
        static constexpr uint32_t kKinds[] = {1, 2, 4, 2};
        kind = kKinds[p[0] >> 6];
        display = index;
    });
}

std::vector<CutGop> plainGops(int count, int pictures, size_t bytesPerPicture)
{
    std::vector<CutGop> gops;
    for (int g = 0; g < count; ++g) {
        CutGop gop;
        gop.base = static_cast<int64_t>(g) * pictures;
        for (int i = 0; i < pictures; ++i) {
            gop.offsets.push_back(static_cast<uint32_t>(i * bytesPerPicture));
            gop.kinds.push_back(i == 0 ? 1 : 2);
            gop.displayIndex.push_back(i);
        }
        gop.bytes.resize(bytesPerPicture * static_cast<size_t>(pictures));
        // The GOP number goes into the pattern, so neighbouring GOPs differ: byte 0 is 1 in GOP 0
        // and 2 in GOP 1.
        for (size_t i = 0; i < gop.bytes.size(); ++i)
            gop.bytes[i] = static_cast<uint8_t>(i * 7 + 1 + g);
        gops.push_back(std::move(gop));
    }
    return gops;
}

Bytes gopRecord(const CutGop& gop, const GopRecordSpec& shape)
{
    const uint32_t frames = static_cast<uint32_t>(gop.offsets.size());
    uint32_t keyMask = 0;
    Bytes table;
    for (uint32_t i = 0; i < frames; ++i) {
        // A picture reaches to the next one's offset, the last one to the end of the data.
        const uint32_t end = i + 1 < frames ? gop.offsets[i + 1] : static_cast<uint32_t>(gop.bytes.size());
        putLe32(table, gop.offsets[i]);
        // Number and time count on from GOP 0 on the footing that the GOPs before had as many
        // pictures as this one. Frame 3 of GOP 2 with 10 frames is number 23, 920 ms after the
        // start at 40 ms apart.
        putLe32(table, shape.gopNumber * frames + i);  // sequence number
        putLe32(table, end - gop.offsets[i]);
        putLe64(table, static_cast<int64_t>(shape.startMs1970) +
                           static_cast<int64_t>(shape.gopNumber * frames + i) * shape.intervalMs);
        table.insert(table.end(), 12, 0);
        table.push_back(static_cast<uint8_t>(gop.kinds[i]));
        table.push_back(0);
        // The fields before this take 34 bytes (4 + 4 + 4 + 8 + 12 + 1 + 1); the rest fills the
        // entry up to the size the header names.
        table.insert(table.end(), kTableRecordBytes - 34, 0);
        if (gop.kinds[i] == 1 && i < 32)
            keyMask |= 1u << i;
    }
    recwrite::ExtHeader h;
    h.formatCode = static_cast<uint8_t>(shape.formatCode);
    h.dataOffset = static_cast<uint16_t>(kRecordHeaderBytes);
    h.tableOffset = kTableOffset;
    h.listOffset = static_cast<uint16_t>(kTableOffset + table.size());
    h.listLength = 0;
    h.timeMs1970 = shape.startMs1970 + uint64_t{shape.gopNumber} * frames * shape.intervalMs;
    h.sourceValue = shape.identifier;
    h.frameCount = frames;
    h.pictureNumber = shape.gopNumber;
    h.gopPosition = shape.gopNumber;
    h.firstNumber = 0;
    h.lastNumber = shape.gopCount > 0 ? shape.gopCount - 1 : 0;
    h.dataLength = static_cast<uint32_t>(gop.bytes.size());
    h.recordSize = kTableRecordBytes;
    h.frameMask = shape.keyMask ? *shape.keyMask : keyMask;
    Bytes record = recwrite::writeExtHeader(h);
    record.insert(record.end(), table.begin(), table.end());
    // The table was appended directly, so the header has to be 512 bytes long for it to lie at its
    // offset. The resize pads up to the data, but would cut a table of more than 213 entries (7680
    // / 36).
    record.resize(kRecordHeaderBytes, 0);
    record.insert(record.end(), gop.bytes.begin(), gop.bytes.end());
    return record;
}

}  // namespace oxpeer
