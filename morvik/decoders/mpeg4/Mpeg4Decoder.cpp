// The entries of the MPEG-4-kind decoder: create, free, the setters and the
// decode of one group into up to three pictures.
#include <cstdlib>
#include <cstring>
#include <new>

#include "morvik/decoders/mpeg4/Mpeg4Dec.h"
#include "morvik/decoders/mpeg4/Mpeg4Tables.h"

using namespace morvik::mpeg4;

namespace {

// Room before and after the planes for the SIMD kernels' reads.
constexpr size_t kSlotSpareBytes = 1024;
// The lead is taken out of the spare bytes, so at least 512 remain after the planes. As a multiple
// of 16 it keeps the luma plane on the 16-byte alignment of the allocation.
constexpr size_t kSlotLeadBytes = 512;
constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kBlackChroma = 128;

// Luma plus two quarter-size chroma planes: 640 x 480 gives 307200 * 3 / 2 = 460800 bytes.
size_t PictureBytes(const Mpeg4Decoder* d) { return size_t(d->width) * size_t(d->height) * 3 / 2; }

bool AllocateSlot(Mpeg4Slot* s, int32_t w, int32_t h)
{
    const size_t luma = size_t(w) * size_t(h);
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up to 16.
    const size_t bytes = (luma * 3 / 2 + kSlotSpareBytes + 15) / 16 * 16;
    s->memory = static_cast<uint8_t*>(std::aligned_alloc(16, bytes));
    if (!s->memory)
        return false;
    std::memset(s->memory, 0, bytes);
    // For a 16 x 16 picture luma is 256, so Cr starts at y + 256 and Cb at y + 320, although the
    // struct names cb first.
    uint8_t* y = s->memory + kSlotLeadBytes;
    // YV12 order: Y, then Cr, then Cb; cleared to black.
    s->planes = {y, y + luma * 5 / 4, y + luma, w, h};
    std::memset(y, kBlackLuma, luma);
    std::memset(y + luma, kBlackChroma, luma / 2);
    return true;
}

// Create also calls this on a half-built decoder. Freeing null does nothing, so a slot that was
// not reached must hold a null memory pointer.
void FreeDecoder(Mpeg4Decoder* d)
{
    for (Mpeg4Slot& s : d->slots)
        std::free(s.memory);
    std::free(d->bitstream);
    delete d;
}

// Built afresh for each frame, so changed quantiser indices, slot roles and bIndex take effect at
// the next one. Both references start as the ref slot; DecodeFrame replaces the forward one for B
// pictures.
Mpeg4PictureContext ContextOf(Mpeg4Decoder* d)
{
    Mpeg4PictureContext c{};
    c.kernels = &Mpeg4Kernels();
    c.inter = &InterLevelRuns();
    c.intra = &IntraLevelRuns();
    c.cur = &d->slots[d->cur].planes;
    c.fwd = &d->slots[d->ref].planes;
    c.bwd = &d->slots[d->ref].planes;
    c.qpI = d->qpI;
    c.qpInter = d->qpP;
    c.qpDeblock = d->qpI;
    c.deblock = true;
    c.quarterSampleSyntax = d->quarterSampleSyntax != 0;
    c.bIndex = d->bIndex;
    c.mbWidth = d->width / 16;
    c.mvX = d->mvX;
    c.mvY = d->mvY;
    return c;
}

enum class PictureKind { Intra, P, B };

// Next frame of the group at *pos: header and payload inside the input, the
// payload within the buffer's size. Starts the reader on a copy of it.
bool NextFrame(Mpeg4Decoder* d, const uint8_t* input, int32_t inputLength, int32_t* pos, Mpeg4BitReader* r)
{
    if (inputLength - *pos < kFrameHeaderBytes)
        return false;
    const uint8_t* h = input + *pos + kFramePayloadLengthAt;
    // Assembled byte by byte as little-endian, which needs no alignment of the input: bytes 10 02
    // 00 00 (hex) give 528.
    const int32_t length = int32_t(uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24);
    *pos += kFrameHeaderBytes;
    // A set top bit makes the length negative. The kMaxPayloadBytes limit is the size bitstream
    // was allocated with, so the copy below fits. On failure *pos has already moved past the
    // header.
    if (length < 0 || length > kMaxPayloadBytes || length > inputLength - *pos)
        return false;
    std::memcpy(d->bitstream, input + *pos, size_t(length));
    *pos += length;
    StartReader(r, d->bitstream, size_t(length));
    return true;
}

// Decodes into the cur slot, or into `into` (a picture no other picture refers to).
bool DecodeFrame(Mpeg4Decoder* d, const uint8_t* input, int32_t inputLength, int32_t* pos, PictureKind kind,
                 const Mpeg4Planes* into = nullptr)
{
    Mpeg4BitReader r;
    if (!NextFrame(d, input, inputLength, pos, &r))
        return false;
    Mpeg4PictureContext c = ContextOf(d);
    if (into)
        c.cur = into;
    switch (kind) {
    case PictureKind::Intra:
        c.qpDeblock = d->qpI;
        DecodeIntraPicture(&r, c);
        break;
    case PictureKind::P:
        c.qpInter = d->qpP;
        c.qpDeblock = d->qpP;
        DecodePPicture(&r, c);
        break;
    case PictureKind::B:
        // The caller has rotated the slots by now: old holds the earlier reference and ref, still
        // set as bwd, the anchor just decoded.
        c.fwd = &d->slots[d->old].planes;
        c.qpInter = d->qpB;
        c.qpDeblock = d->qpB;
        c.deblock = d->deblockB != 0;
        DecodeBPicture(&r, c);
        break;
    }
    return true;
}

// One copy takes the whole picture, because the three planes of a slot lie back to back from y.
void Emit(const Mpeg4Decoder* d, int32_t slot, uint8_t* out, int32_t index)
{
    std::memcpy(out + PictureBytes(d) * size_t(index), d->slots[slot].planes.y, PictureBytes(d));
}

// The planes of output picture `index`, in the slots' YV12 order.
Mpeg4Planes OutputPlanes(const Mpeg4Decoder* d, uint8_t* out, int32_t index)
{
    uint8_t* y = out + PictureBytes(d) * size_t(index);
    const size_t luma = size_t(d->width) * size_t(d->height);
    return {y, y + luma * 5 / 4, y + luma, d->width, d->height};
}

// Makes the picture just decoded the reference and frees the former one for overwriting; old is
// left alone.
void SwapCurRef(Mpeg4Decoder* d)
{
    const int32_t t = d->cur;
    d->cur = d->ref;
    d->ref = t;
}

// old takes ref's buffer, ref takes cur's, cur takes old's.
void Rotate(Mpeg4Decoder* d)
{
    // With cur 0, ref 1, old 2 the result is old 1, ref 0, cur 2; only indices move, no samples.
    const int32_t oldBuffer = d->old;
    d->old = d->ref;
    d->ref = d->cur;
    d->cur = oldBuffer;
}

} // namespace

void* Mpeg4Dec_Create(DecoderCreateParams* params)
{
    Mpeg4Kernels();
    BuildLevelRunTables();
    if (!params)
        return nullptr;
    int32_t w = params->words[DecoderCreateParams::kPaddedWidth];
    int32_t h = params->words[DecoderCreateParams::kPaddedHeight];
    // A size such as 1000 (remainder 8) is refused, while a negative or too large multiple of 16
    // passes here and is replaced by the default below.
    if (w % 16 || h % 16)
        return nullptr;
    auto* d = new (std::nothrow) Mpeg4Decoder;
    if (!d)
        return nullptr;
    d->width = w < 0 || w > kMaxWidth ? kDefaultWidth : w;
    d->height = h < 0 || h > kMaxHeight ? kDefaultHeight : h;
    d->qpI = ClampQp(params->words[kWordQpI]);
    d->qpP = ClampQp(params->words[kWordQpP]);
    d->qpB = ClampQp(params->words[kWordQpB]);
    d->quarterSampleSyntax = params->words[kWordQuarterSample];
    d->deblockB = params->words[kWordDeblockB];
    d->bPicturesPerGroup = 2;
    d->bitstream = static_cast<uint8_t*>(std::malloc(kMaxPayloadBytes));
    bool ok = d->bitstream != nullptr;
    // After the first failure the short circuit skips the remaining allocations, and FreeDecoder
    // releases what was obtained.
    for (Mpeg4Slot& s : d->slots)
        ok = ok && AllocateSlot(&s, d->width, d->height);
    if (!ok) {
        FreeDecoder(d);
        return nullptr;
    }
    return d;
}

void Mpeg4Dec_Free(void* decoder)
{
    if (decoder)
        FreeDecoder(static_cast<Mpeg4Decoder*>(decoder));
}

int32_t Mpeg4Dec_SetOutput(void* decoder, int32_t qpI, int32_t qpP, int32_t qpB)
{
    auto* d = static_cast<Mpeg4Decoder*>(decoder);
    if (!d)
        return 0;
    // Group headers may carry any value; the tables hold 32 entries.
    d->qpI = ClampQp(qpI);
    d->qpP = ClampQp(qpP);
    d->qpB = ClampQp(qpB);
    return 1;
}

// Any nonzero value turns deblocking on for B pictures; intra and P pictures are deblocked
// regardless.
int32_t Mpeg4Dec_SetOption(void* decoder, int32_t deblockB)
{
    auto* d = static_cast<Mpeg4Decoder*>(decoder);
    if (!d)
        return 0;
    d->deblockB = deblockB;
    return 1;
}

// The count matters only for kGroupAnchorTwoB groups. A value outside 0..2 returns 0 and keeps the
// previous count.
int32_t Mpeg4Dec_SetMode(void* decoder, int32_t count)
{
    auto* d = static_cast<Mpeg4Decoder*>(decoder);
    if (!d || count < 0 || count > 2)
        return 0;
    d->bPicturesPerGroup = count;
    return 1;
}

// Returns the number of pictures written back to back into output, or 0 on failure. A failure in a
// later frame of a group leaves the earlier slot changes and any pictures already written in
// place.
int32_t Mpeg4Dec_Decode(void* decoder, const uint8_t* input, int32_t inputLength, int32_t groupType, uint8_t* output)
{
    auto* d = static_cast<Mpeg4Decoder*>(decoder);
    if (!d)
        return 0;
    d->temporalDistance = kTemporalDistance;
    if (!input || !output || inputLength < 0)
        return 0;
    int32_t pos = 0;
    switch (groupType) {
    case morvik::kGroupKey:
        if (!DecodeFrame(d, input, inputLength, &pos, PictureKind::Intra))
            return 0;
        // The key picture must become ref, since the next P picture predicts from that slot.
        SwapCurRef(d);
        Emit(d, d->ref, output, 0);
        return 1;
    case morvik::kGroupKeyTriple:
        if (!DecodeFrame(d, input, inputLength, &pos, PictureKind::Intra))
            return 0;
        SwapCurRef(d);
        // Both further pictures are decoded into the same cur slot, so each has to be emitted
        // before the next overwrites it. The key picture comes first in the input but last in the
        // output.
        for (int32_t i = 0; i < 2; ++i) {
            if (!DecodeFrame(d, input, inputLength, &pos, PictureKind::Intra))
                return 0;
            Emit(d, d->cur, output, i);
        }
        Emit(d, d->ref, output, 2);
        return 3;
    case morvik::kGroupAnchor:
    case morvik::kGroupAnchorTwoB: {
        if (!DecodeFrame(d, input, inputLength, &pos, PictureKind::P))
            return 0;
        // Must precede the B pictures, which predict from old and ref.
        Rotate(d);
        const int32_t bCount = groupType == morvik::kGroupAnchorTwoB ? d->bPicturesPerGroup : 0;
        for (int32_t i = 1; i <= bCount; ++i) {
            // Set before DecodeFrame, which copies it into the context; it counts from 1 while
            // output places count from 0.
            d->bIndex = i;
            // B pictures are no reference: each is decoded straight into its output place.
            const Mpeg4Planes into = OutputPlanes(d, output, i - 1);
            if (!DecodeFrame(d, input, inputLength, &pos, PictureKind::B, &into))
                return 0;
        }
        // The anchor is decoded first but placed after its B pictures: with two of them it goes to
        // index 2 and 3 is returned.
        Emit(d, d->ref, output, bCount);
        return bCount + 1;
    }
    default: return 0;
    }
}
