/*
 * Turns a raw MPEG-2 or MPEG-4 elementary stream into input for the track tests. Start codes are
 * located first; split then gathers them into picture units and the units into GOPs that open with
 * an intra picture, and buildMessage packs one such GOP into a message. Extension data depend on
 * nothing but the GOP and picture index, so a test can compute them again after reading instead of
 * keeping them.
 */
#include "MpegTrackStreams.h"

#include "core/data/ByteStream.h"
#include "tracks/records/GopMessage.h"

namespace mpegstream {

namespace {

struct Code {
    size_t begin; // the 00 00 01 of the start code
    uint8_t value;
};

std::vector<Code> startCodes(const std::vector<uint8_t>& s)
{
    std::vector<Code> codes;
    // The bound leaves room for the value byte, so a 00 00 01 at the very end is not reported.
    // After a hit the scan resumes at the value byte, which may be the first zero of the next
    // code.
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            codes.push_back({i, s[i + 3]});
            i += 2;
        }
    }
    return codes;
}

} // namespace

bool split(const std::vector<uint8_t>& s, Codec codec, std::vector<Gop>& gops, std::string& error)
{
    gops.clear();
    const std::vector<Code> codes = startCodes(s);
    // Picture units: from the first start code after the previous picture's
    // data to the next such start code.
    struct Unit {
        size_t begin = 0, end = 0;
        uint32_t kind = 0, display = 0;
        bool hasPicture = false;
    };
    std::vector<Unit> units;
    Unit current;
    bool inPictureData = false;
    for (const Code& c : codes) {
        const uint8_t v = c.value;
        const bool pictureStart = codec == Codec::Mpeg2 ? v == 0x00 : v == 0xB6;
        const bool pictureData = codec == Codec::Mpeg2 ? (v >= 0x01 && v <= 0xAF) : v == 0xB6;
        const bool extension = codec == Codec::Mpeg2 && v == 0xB5;
        // Headers behind picture data open the next unit, so they travel with the picture they
        // precede; MPEG-2 extensions and 0xB7 stay with the current one.
        if (inPictureData && (pictureStart || (!pictureData && !extension && v != 0xB7))) {
            current.end = c.begin;
            units.push_back(current);
            current = Unit();
            current.begin = c.begin;
            inPictureData = false;
        }
        if (pictureStart) {
            if (c.begin + 6 > s.size()) {
                error = "picture header cut short";
                return false;
            }
            const uint8_t* p = s.data() + c.begin + 4;
            uint32_t type = 0;
            if (codec == Codec::Mpeg2) {
                // Bytes 00 8F give display 0 << 2 | 2 = 2 and type 17 & 7 = 1, an intra picture.
                current.display = (uint32_t(p[0]) << 2) | (p[1] >> 6);
                type = (p[1] >> 3) & 7; // 1 I, 2 P, 3 B
                current.kind = type == 1 ? 1 : type == 2 ? 2 : 4;
            } else {
                type = p[0] >> 6; // 0 I, 1 P, 2 B
                current.kind = type == 0 ? 1 : type == 1 ? 2 : 4;
            }
            current.hasPicture = true;
            if (codec == Codec::Mpeg4)
                inPictureData = true;
        }
        if (codec == Codec::Mpeg2 && pictureData && current.hasPicture)
            inPictureData = true;
    }
    if (current.hasPicture) {
        current.end = s.size();
        units.push_back(current);
    } else if (!units.empty()) {
        // Codes left over without a picture go back to the last unit: a closing MPEG-4 0xB1 opens
        // a new unit above and is returned here.
        units.back().end = s.size();
    }
    uint32_t decodeIndex = 0;
    for (const Unit& u : units) {
        if (u.kind == 1) {
            gops.emplace_back();
            decodeIndex = 0;
        } else if (gops.empty()) {
            error = "the stream does not start with an intra picture";
            return false;
        }
        Picture p;
        p.bytes.assign(s.begin() + static_cast<std::ptrdiff_t>(u.begin), s.begin() + static_cast<std::ptrdiff_t>(u.end));
        p.kind = u.kind;
        // No display place is read for MPEG-4, so decoding order is used, which fits streams
        // without bidirectional pictures.
        p.display = codec == Codec::Mpeg2 ? u.display : decodeIndex;
        ++decodeIndex;
        gops.back().pictures.push_back(std::move(p));
    }
    if (gops.empty()) {
        error = "no pictures in the stream";
        return false;
    }
    return true;
}

bool hasExtension(uint32_t gop, uint32_t picture)
{
    return (gop + picture) % 3 != 1;
}

std::vector<uint8_t> extensionOf(uint32_t gop, uint32_t picture)
{
    // GOP 1, picture 3 gets 20 + 46 = 66 bytes.
    const size_t length = picture == 2 ? 182 : 20 + (gop * 7 + picture * 13) % 100;
    std::vector<uint8_t> ext(length);
    for (size_t i = 0; i < length; ++i)
        ext[i] = static_cast<uint8_t>(0x40 + gop * 17 + picture * 5 + i);
    return ext;
}

std::vector<uint8_t> buildMessage(const Gop& gop, uint32_t g, int64_t first, Codec codec)
{
    GopDescription d;
    d.cameraNumber = 3;
    // The literal is split because the hex escape would otherwise take the d as a further digit.
    d.cameraName = "Kamera S\xC3\xBC" "d";
    d.deviceName = "Rekorder 7";
    d.pictureType = 2;
    d.isVariant0 = 1;
    d.firstFrame = 0;
    d.lastFrame = 999;
    d.fourCC = ox::fourCC(codec == Codec::Mpeg2 ? "MPG2" : "MPG4");
    d.gopOffset = g;
    std::vector<GopMessagePicture> pictures;
    std::vector<uint8_t> data;
    for (uint32_t i = 0; i < gop.pictures.size(); ++i) {
        const Picture& p = gop.pictures[i];
        GopMessagePicture m;
        // Time follows display order and number decoding order, so times need not rise with the
        // numbers.
        m.timeMs = kBaseTimeMs + (first + p.display) * kFrameMs;
        m.number = first + i;
        m.offset = static_cast<uint32_t>(data.size());
        m.kind = p.kind;
        m.gopValue = g;
        m.dataType = d.fourCC;
        if (hasExtension(g, i))
            m.extension = extensionOf(g, i);
        pictures.push_back(m);
        data.insert(data.end(), p.bytes.begin(), p.bytes.end());
    }
    return CGopMessage::Build(d, pictures, data.data(), data.size());
}

} // namespace mpegstream
