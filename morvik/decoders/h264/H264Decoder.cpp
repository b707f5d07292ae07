// The H.264-kind decoder: creation inside the caller's block, group framing,
// frame headers, reference pictures and the picture loop.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "morvik/StreamCodes.h"
#include "morvik/decoders/h264/H264Dec.h"
#include "morvik/decoders/h264/H264Reconstruct.h"

using namespace morvik::h264;

namespace {

// Turns one group of frames into up to three output pictures, with the decoder's state and pools
// carved from the caller's block. H264Dec_Decode walks the frame headers, DecodeFrame settles
// picture type, reference marking and filter mode, and DecodePicture runs the macroblock loop, the
// loop filter and the reference update, once per frame or once per field. Reference pictures and
// the keep and phase marks carry over between calls, so the groups of a stream must arrive in
// order on one handle.
constexpr int32_t kFrameHeaderBytes = 20;
constexpr uint32_t kMaxPayloadBytes = 262144;
constexpr int32_t kFixedBytes = 1344;
constexpr uintptr_t kPoolAlign = 64;
constexpr int32_t kDefaultThrowLevel = 2;
constexpr int32_t kMaxIntraBytes23 = 5;
// The reader may run this many bytes past the payload before the loop stops.
constexpr size_t kEarlyEndBytes = 4;

// One set serves whole frames or first fields, a second one the second fields. Its pointers lead
// into the caller's block; swapping a and b exchanges pointers and moves no samples.
struct ReferenceSet {
    int8_t* forwardVectors;
    int8_t* availability;
    H264RefPicture a; // older
    H264RefPicture b; // newer
    uint8_t* previousLuma;
    uint16_t* deflashMap;
};

struct Decoder {
    H264ParseState ps; // picture type, quantiser, flags, sizes, counters, reader, per-macroblock arrays
    int32_t frameHeight;
    int32_t fieldPairs;
    int32_t intraSecondField; // set while the second field of an intra frame is decoded
    int32_t secondField;
    int32_t filterMode; // kFilterEarly, kFilterEdgeEarly or kFilterEdgeStandard
    int32_t keep;       // reference marking: keep flag and phase
    int32_t phase;
    int32_t option1;
    int32_t option2;
    int32_t throwLevel;
    int32_t userDataSwitch;
    int32_t lastQuantiser;
    H264Dequant dq;
    ReferenceSet sets[2];
    ReferenceSet* set;
    uint8_t* userData;
    int32_t userDataCapacity;
};

constexpr size_t RoundUp64(size_t n) { return (n + kPoolAlign - 1) / kPoolAlign * kPoolAlign; }
// The state, placed on the first 64-byte boundary above the block's address, fits the fixed part of the budget.
static_assert(kPoolAlign + RoundUp64(sizeof(Decoder)) <= size_t(kFixedBytes), "decoder state outgrows its budget");

// Unlike RoundUp64, this adds 64 bytes even to exact multiples: 63 gives 64, but 64 gives 128.
// MemSize and Carver::take must share it, or the budget no longer matches what is handed out.
int64_t Pool(int64_t n) { return n / 64 * 64 + 64; }

int64_t MemSize(int64_t w, int64_t h)
{
    // The terms follow the field-pair layout with c macroblocks per field: 8c for user data, 4c
    // for macroblock info, w * q / 4 = 16c for intra modes, and doubled entries for the two
    // reference sets. A pool added in H264Dec_Create or CarveSet needs its term here.
    const int64_t h2 = h / 2, c = (w / 16) * (h2 / 16), q = h2 / 4;
    return kFixedBytes + Pool(8 * c) + Pool(4 * c) + 4 * Pool(c) + 6 * Pool(2 * c) + Pool(w * q / 4) +
           2 * Pool(w * h2) + 2 * Pool(2 * (w / 4 + 2) * (q + 2)) + 4 * Pool((h2 + 32) * (w + 32)) +
           8 * Pool(((w + 32) / 2 * (h2 + 32)) / 2);
}

// Hands out pools from the block: each n bytes take floor(n / 64) x 64 + 64.
struct Carver {
    uint8_t* block;
    int64_t size;
    int64_t offset;
    bool failed = false;
    uint8_t* take(int64_t n)
    {
        // Failure sticks, so a caller can take several pools and test failed once afterwards. The
        // first offset lies on a 64-byte address and each step is a multiple of 64, which keeps
        // every pool aligned.
        const int64_t next = offset + Pool(n);
        if (failed || next >= size) {
            failed = true;
            return nullptr;
        }
        uint8_t* p = block + offset;
        offset = next;
        return p;
    }
};

// Assembled byte by byte in little-endian order, so p needs no alignment: bytes 1, 2, 0, 0 give
// 513.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool CarveSet(Carver& cv, ReferenceSet* s, int32_t w, int32_t h, int64_t c)
{
    s->forwardVectors = reinterpret_cast<int8_t*>(cv.take(2 * c));
    s->availability = reinterpret_cast<int8_t*>(cv.take(c));
    const int64_t luma = int64_t(w + 2 * kLumaBorder) * (h + 2 * kLumaBorder);
    uint8_t* lumaA = cv.take(luma);
    uint8_t* lumaB = cv.take(luma);
    // A quarter of the bordered luma area holds a chroma plane with its own border as long as
    // kChromaBorder is at most half of kLumaBorder.
    uint8_t* cbA = cv.take(luma / 4);
    uint8_t* crA = cv.take(luma / 4);
    uint8_t* cbB = cv.take(luma / 4);
    uint8_t* crB = cv.take(luma / 4);
    s->previousLuma = cv.take(int64_t(w) * h);
    const int64_t mapBytes = 2 * int64_t(w / 4 + 2) * (h / 4 + 2);
    s->deflashMap = reinterpret_cast<uint16_t*>(cv.take(mapBytes));
    if (cv.failed)
        return false;
    // Creation zeroes the block, but this map has to start with 0xFFFF in each entry. The fill
    // comes after the failed test because a refused take yields a null pointer.
    std::memset(s->deflashMap, 0xFF, size_t(mapBytes));
    const int32_t ls = w + 2 * kLumaBorder, cs = w / 2 + 2 * kChromaBorder;
    // The stored pointers address the first visible sample, past the border's rows and columns, so
    // small negative offsets still land inside the plane.
    s->a = {lumaA + kLumaBorder * ls + kLumaBorder, cbA + kChromaBorder * cs + kChromaBorder,
            crA + kChromaBorder * cs + kChromaBorder};
    s->b = {lumaB + kLumaBorder * ls + kLumaBorder, cbB + kChromaBorder * cs + kChromaBorder,
            crB + kChromaBorder * cs + kChromaBorder};
    return true;
}

// Output planes of one picture (or one field) of a slot.
struct Slot {
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
};

// Decodes one picture (a frame, or one field) from payload into out; false on failure.
bool DecodePicture(Decoder* d, const uint8_t* payload, size_t length, const Slot& out)
{
    H264ParseState& ps = d->ps;
    // The levels of the current macroblock.
    alignas(16) int16_t coefficients[kCoefficientCount];
    // This points at the local array above, so it holds only until the function returns and is set
    // again for each picture.
    ps.coefficients = coefficients;
    ReaderStart(&ps.reader, payload, length);
    ReferenceSet* set = &d->sets[d->secondField ? 1 : 0];
    d->set = set;
    // The intra frame's second field predicts from its own first field.
    H264RefPicture substitutedB{};
    const bool substitute = d->intraSecondField != 0;
    if (substitute) {
        substitutedB = set->b;
        set->b = d->sets[0].b;
    }
    // Has to run on every way out once the substitution is made; otherwise set 1 would keep
    // pointing at the first field's picture and lose its own buffer.
    auto endSubstitution = [&] {
        if (substitute)
            set->b = substitutedB;
        d->intraSecondField = 0;
    };

    if (!SelectDequant(ps.quantiser, ps.flags, &d->dq)) {
        endSubstitution();
        return false;
    }
    ps.forwardVectors = set->forwardVectors;
    ps.availability = set->availability;
    if (ps.pictureType == kPictureB) {
        if (!d->secondField)
            ++ps.bNumber;
    } else {
        ps.bNumber = 0;
        // In phase 1 a P picture sees the two references exchanged. The second field of an intra
        // frame is also typed P, but it must keep the substituted b in place.
        if (d->phase == 1 && ps.pictureType == kPictureP && !substitute)
            std::swap(set->a, set->b);
    }
    StartPictureArrays(&ps);

    H264ReconstructContext rc{&H264Kernels(), out.y, out.cb, out.cr, set->a, set->b, LumaRoutine(ps.flags), d->dq};
    const int32_t mbW = ps.width / 16, mbH = ps.height / 16;
    bool stop = false;
    for (int32_t row = 0; row < mbH && !stop; ++row)
        for (int32_t col = 0; col < mbW && !stop; ++col) {
            ps.mbRow = row;
            ps.mbCol = col;
            const int32_t result = ParseMacroblock(&ps);
            if (result == kParseError) {
                // Running out of payload ends a truncated picture early, like the
                // stop rule; an error inside the payload fails the picture.
                if (ReaderBitPosition(&ps.reader) >= 8 * length) {
                    // The picture still counts as decoded: it goes on to the filter and the
                    // reference update, and macroblocks not reached keep what the output buffer
                    // held.
                    stop = true;
                    break;
                }
                endSubstitution();
                return false;
            }
            ReconstructMacroblock(&ps, &rc, result);
            // Both sides carry the same 4 bytes, so this stops once position / 8 exceeds length:
            // with 100 bytes, bit 800 goes on and bit 808 stops. In P and B pictures an open skip
            // run holds the stop back.
            if (ReaderNextByte(&ps.reader) > length + kEarlyEndBytes &&
                (ps.pictureType == kPictureI || ps.skipRun <= 0))
                stop = true;
        }

    if (ps.pictureType != kPictureB || d->option1) {
        H264FilterPicture picture{out.y, out.cb, out.cr, ps.width, ps.height, &ComputeStrengths, &ps, {}, {}};
        SelectFilterThresholds(d->filterMode, ps.quantiser, &picture.luma, &picture.chroma);
        FilterPicture(H264Kernels(), d->filterMode, &picture);
    }
    // The set's own b must be back before the update below, or the second field would be stored
    // over the first field's reference.
    endSubstitution();

    if (ps.pictureType != kPictureB) {
        // Normally the older buffer is reused: with a = P1 and b = P2, storing P3 leaves a = P2
        // and b = P3. While keep is 1 the swap is left out except in phase 2, so a stays as it is
        // and b is overwritten.
        if (!(d->keep == 1 && d->phase != 2))
            std::swap(set->a, set->b);
        StoreReference(set->b, out.y, out.cb, out.cr, ps.width, ps.height);
    }
    return true;
}

// Decodes one frame (header and payload inside the group) into a slot.
bool DecodeFrame(Decoder* d, const uint8_t* header, const uint8_t* payload, const Slot& slot)
{
    // Header fields used here: type at byte 0, first field's length at 4, flags at 8, quantiser at
    // 12, filter mode at 13 and payload length at 16. The caller has already checked both lengths
    // against the group.
    H264ParseState& ps = d->ps;
    const int32_t frameType = U16(header);
    if (frameType == morvik::kFrameVideoKey) {
        if (U16(header + 2) > kMaxIntraBytes23)
            return false;
        ps.pictureType = kPictureI;
    } else if (frameType == morvik::kFrameVideoP) {
        ps.pictureType = kPictureP;
    } else if (frameType == morvik::kFrameVideoB) {
        ps.pictureType = kPictureB;
    } else {
        return false;
    }
    const int32_t flags = int32_t(U32(header + 8));
    if (flags & kFlagBareSlice)
        return false;
    // Direct vectors scale by the group size; none is known before the first group.
    if (ps.pictureType == kPictureB && ps.groupSize <= 0)
        return false;
    ps.quantiser = int8_t(header[12]);
    ps.flags = flags;
    d->lastQuantiser = ps.quantiser;

    if (ps.pictureType == kPictureI) {
        d->keep = (flags & kFlagKeepReference) ? 1 : 0;
        if (d->keep)
            d->phase = 1;
    } else if (ps.pictureType == kPictureP && d->keep == 1 && (flags & kFlagKeepReference)) {
        if (d->phase == 2)
            d->keep = d->phase = 0;
        else
            d->phase = 1;
    }

    // The mode persists between frames. A value outside the three known ones changes it only when
    // the standard edge filter was active.
    const int8_t mode = int8_t(header[13]);
    if (mode == kFilterEarly || mode == kFilterEdgeEarly || mode == kFilterEdgeStandard)
        d->filterMode = mode;
    else if (d->filterMode == kFilterEdgeStandard)
        d->filterMode = kFilterEdgeEarly; // keeps the routine, takes the tables of mode 1

    // The picture height was halved at creation for field pairs, so a frame of the other kind
    // would not fit the arrays and is refused.
    if (((flags & kFlagFieldPair) != 0) != (d->fieldPairs != 0))
        return false;

    const uint32_t total = U32(header + 16);
    bool ok;
    if (!d->fieldPairs) {
        ok = DecodePicture(d, payload, total, slot);
    } else {
        const uint32_t first = U32(header + 4);
        d->secondField = 0;
        ok = DecodePicture(d, payload, first, slot);
        if (ok) {
            const int32_t w = ps.width, h = ps.height;
            // Fields are stored one after the other in each plane, not interleaved. For a 720 x
            // 480 frame the second field starts 720 * 240 = 172800 bytes into luma and 360 * 120 =
            // 43200 into each chroma plane.
            const Slot second{slot.y + size_t(w) * size_t(h), slot.cb + size_t(w / 2) * size_t(h / 2),
                              slot.cr + size_t(w / 2) * size_t(h / 2)};
            d->secondField = 1;
            // Only the first field of an intra frame is coded as I. The second is decoded as P
            // from that first field, which DecodePicture has just stored in set 0.
            if (ps.pictureType == kPictureI) {
                d->intraSecondField = 1;
                ps.pictureType = kPictureP;
            }
            // The subtraction cannot wrap, because frameAt refuses a first length above the
            // payload length.
            ok = DecodePicture(d, payload + first, total - first, second);
            d->secondField = 0;
        }
    }
    // Stepped once per frame, after both fields, so the two see the same phase. B frames step it
    // too: 1 becomes 2, anything else 0.
    d->phase = d->phase == 1 ? 2 : 0;
    return ok;
}

Decoder* Handle(void* p) { return static_cast<Decoder*>(p); }

} // namespace

void H264Dec_GetMemSize(DecoderCreateParams* params)
{
    if (!params)
        return;
    const int64_t size = MemSize(params->words[DecoderCreateParams::kPaddedWidth],
                                 params->words[DecoderCreateParams::kPaddedHeight]);
    // The sizes are not checked yet at this point, so the result is clamped to what the 32-bit
    // word can hold.
    params->words[DecoderCreateParams::kMemorySize] = int32_t(std::clamp<int64_t>(size, 0, INT32_MAX));
}

void* H264Dec_Create(DecoderCreateParams* params)
{
    H264Kernels();
    if (!params)
        return nullptr;
    const int32_t w = params->words[DecoderCreateParams::kPaddedWidth];
    const int32_t h = params->words[DecoderCreateParams::kPaddedHeight];
    const bool fieldPairs = params->words[DecoderCreateParams::kFieldFlag] != 0;
    // Sizes are checked before anything is computed from them (at most 8192 on a side).
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192 || w % 16 || h % 16 || (fieldPairs && h < 480) ||
        !params->memory)
        return nullptr;
    const int64_t required = MemSize(w, h);
    const int32_t given = params->words[DecoderCreateParams::kMemorySize];
    if (given < required)
        return nullptr;
    params->words[DecoderCreateParams::kMemorySize] = given;
    uint8_t* block = static_cast<uint8_t*>(params->memory);
    std::memset(block, 0, size_t(given));

    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    // Moves up by 1 to 64 bytes, even from an aligned address: 4096 and 4097 both give 4160. The
    // static_assert on the budget counts the full 64.
    const uintptr_t stateAddress = (address + kPoolAlign) & ~(kPoolAlign - 1);
    Decoder* d = new (reinterpret_cast<void*>(stateAddress)) Decoder{};
    H264ParseState& ps = d->ps;
    ps.pictureType = kPictureI;
    ps.width = w;
    // From here on ps.height is the height of one decoded picture, a field for field pairs;
    // frameHeight keeps the full frame for the output layout.
    ps.height = fieldPairs ? h / 2 : h;
    d->frameHeight = h;
    d->fieldPairs = fieldPairs;
    d->option1 = params->words[DecoderCreateParams::kOption1];
    d->option2 = params->words[DecoderCreateParams::kOption2] & 1;
    d->userDataSwitch = params->words[kH264UserDataWord];
    d->throwLevel = kDefaultThrowLevel;
    // No frame has chosen a loop filter yet: the edge filter with the early tables.
    d->filterMode = kFilterEdgeEarly;

    // Pools start behind the rounded state, and the offset counts from the block's own address so
    // that it can be compared with the given size.
    Carver cv{block, given, int64_t(stateAddress - address) + int64_t(RoundUp64(sizeof(Decoder)))};
    const int64_t c = int64_t(w / 16) * (ps.height / 16);
    ps.mbInfo = reinterpret_cast<H264MacroblockInfo*>(cv.take(4 * c));
    ps.intraModes = reinterpret_cast<int8_t*>(cv.take(16 * c));
    ps.bForwardAvailability = reinterpret_cast<int8_t*>(cv.take(c));
    ps.bBackwardAvailability = reinterpret_cast<int8_t*>(cv.take(c));
    ps.directForward = reinterpret_cast<int8_t*>(cv.take(2 * c));
    ps.directBackward = reinterpret_cast<int8_t*>(cv.take(2 * c));
    ps.bForward = reinterpret_cast<int8_t*>(cv.take(2 * c));
    ps.bBackward = reinterpret_cast<int8_t*>(cv.take(2 * c));
    if (cv.failed || !CarveSet(cv, &d->sets[0], w, ps.height, c))
        return nullptr;
    // Without field pairs the second set stays null, which holds because secondField is then never
    // set.
    if (fieldPairs && !CarveSet(cv, &d->sets[1], w, ps.height, c))
        return nullptr;
    const int64_t userBytes = (fieldPairs ? 8 : 4) * c;
    d->userData = cv.take(userBytes);
    if (cv.failed)
        return nullptr;
    d->userDataCapacity = int32_t(userBytes);
    d->set = &d->sets[0];
    ps.forwardVectors = d->sets[0].forwardVectors;
    ps.availability = d->sets[0].availability;
    ps.userData = d->userData;
    ps.userDataCapacity = d->userDataCapacity;
    return d;
}

// State and pools lie in the caller's block, so nothing is freed here and the block stays the
// caller's.
void H264Dec_Destroy(void*) {}

int32_t H264Dec_Decode(void* decoder, const uint8_t* input, int32_t inputLength, int32_t groupType, uint8_t* output)
{
    Decoder* d = Handle(decoder);
    if (!d || !output || (reinterpret_cast<uintptr_t>(output) & 15) || !input || inputLength < 0)
        return 0;
    H264ParseState& ps = d->ps;
    const size_t b = size_t(ps.width) * size_t(d->frameHeight);
    // For 720 x 480, b is 345600: Cr starts at 345600, Cb at 432000 and the next picture at
    // 518400.
    auto slot = [&](int32_t k) {
        uint8_t* y = output + size_t(k) * (b * 3 / 2);
        return Slot{y, y + b + b / 4, y + b}; // Y, then Cr, then Cb
    };
    int32_t bFrames;
    switch (groupType) {
    case morvik::kGroupKey:
    case morvik::kGroupAnchor: bFrames = 0; break;
    case morvik::kGroupAnchorOneB: bFrames = 1; break;
    case morvik::kGroupAnchorTwoB: bFrames = 2; break;
    default: return 0;
    }
    // The throw level caps how many B frames are decoded: 0 leaves only the anchor, and the
    // default of 2 keeps them all.
    const int32_t n = std::min(d->throwLevel, bFrames);
    ps.userDataLength = 0;
    // Breaks the signature of an earlier group's block, so H264Dec_GetUserData cannot take it for
    // new data.
    d->userData[0] = 0;
    ps.collectUserData = d->userDataSwitch;

    // Every frame header and payload lies inside the group.
    const size_t length = size_t(inputLength);
    size_t offset = 0;
    auto frameAt = [&](const uint8_t** header, const uint8_t** payload) {
        // The order matters because the arithmetic is unsigned: 20 bytes must be known to remain
        // before they are subtracted below. A frame that passes ends inside the group, so offset
        // never exceeds length.
        if (length - offset < size_t(kFrameHeaderBytes))
            return false;
        const uint8_t* h = input + offset;
        const uint32_t payloadBytes = U32(h + 16);
        if (payloadBytes > kMaxPayloadBytes || payloadBytes > length - offset - kFrameHeaderBytes ||
            U32(h + 4) > payloadBytes)
            return false;
        *header = h;
        *payload = h + kFrameHeaderBytes;
        return true;
    };
    const uint8_t* header;
    const uint8_t* payload;
    // The anchor comes first in the stream but last in display order. With two B frames it goes to
    // slot 2 and they fill slots 0 and 1.
    if (!frameAt(&header, &payload) || !DecodeFrame(d, header, payload, slot(n)))
        return 0;
    // Uses the group's real B count, not n, so direct vectors scale the same when the throw level
    // drops frames.
    ps.groupSize = bFrames + 1;
    for (int32_t i = 0; i < n; ++i) {
        // The header still belongs to the frame just decoded, so its payload length leads to the
        // next one.
        offset += kFrameHeaderBytes + U32(header + 16);
        if (!frameAt(&header, &payload) || !DecodeFrame(d, header, payload, slot(i)))
            return 0;
    }
    // Runs after the whole group because it takes all n + 1 pictures together, each field with its
    // own set. n is at most 2, which luma[3] relies on.
    if (d->option2) {
        const int32_t fields = d->fieldPairs ? 2 : 1;
        for (int32_t f = 0; f < fields; ++f) {
            uint8_t* luma[3];
            for (int32_t k = 0; k <= n; ++k)
                luma[k] = slot(k).y + size_t(f) * size_t(ps.width) * size_t(ps.height);
            const ReferenceSet& s = d->sets[f];
            const H264DeflashState state{s.availability, s.forwardVectors, s.previousLuma, s.deflashMap};
            RunDeflash(H264Kernels(), luma, n + 1, ps.width, ps.width, ps.height, d->lastQuantiser,
                       groupType == morvik::kGroupKey, state);
        }
    }
    return n + 1;
}

int32_t H264Dec_SetOption1(void* decoder, int32_t value)
{
    if (!decoder)
        return 0;
    Handle(decoder)->option1 = value;
    return 1;
}

int32_t H264Dec_SetOption2(void* decoder, int32_t value)
{
    if (!decoder)
        return 0;
    Handle(decoder)->option2 = value != 0;
    return 1;
}

int32_t H264Dec_SetThrowLevel(void* decoder, int32_t level)
{
    if (!decoder)
        return 0;
    // Negative levels become 0. No upper limit is needed, since decoding takes the smaller of this
    // and the group's B count.
    Handle(decoder)->throwLevel = std::max(level, 0);
    return 1;
}

int32_t H264Dec_EnableUserData(void* decoder, int32_t on)
{
    if (!decoder)
        return 0;
    Handle(decoder)->userDataSwitch = on;
    return 1;
}

int32_t H264Dec_GetUserData(void* decoder, const uint8_t** block)
{
    // The returned address points into the decoder's own buffer, so its contents last only until
    // the next decode call.
    Decoder* d = Handle(decoder);
    if (!d || !block || !d->userDataSwitch)
        return 0;
    constexpr int32_t kHead = 6; // "VWMI" and a 16-bit length
    const int32_t collected = d->ps.userDataLength;
    if (collected < kHead || std::memcmp(d->userData, "VWMI", 4) != 0)
        return 0;
    const int32_t length = U16(d->userData + 4);
    // Four bytes per macroblock of one picture, less 8: 720 x 480 without field pairs gives 1350 *
    // 4 - 8 = 5392. The stored length must also fit within what was actually collected.
    const int32_t limit = (d->ps.width * d->ps.height / 256) * 4 - 8;
    if (length > limit || kHead + length > collected)
        return 0;
    *block = d->userData + kHead;
    return length;
}
