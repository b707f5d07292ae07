/*
 * Portable motion compensation: predicts blocks by copying reference samples or averaging them
 * with their right and lower neighbours, and in modes 4 and up averages that result with what the
 * destination already holds. The mode is a template argument, so the per-sample choice is settled
 * at compile time, and the shared driver receives the block loop as a template to instantiate. The
 * frame and top-field entries differ only in the pitches, line offsets and row count they hand to
 * the general one. The selectors return a function pointer for the given feature bits, with the
 * portable form among the candidates.
 */
#include "video/blocks/MotionCompensation.h"

#include <cstddef>

#include "video/blocks/MotionCompensationBlocks.h"
#include "video/SimdForms.h"

namespace {

inline int avg(int x, int y)
{
    // Halves round up: 1 and 2 give (1 + 2 + 1) >> 1 = 2.
    return (x + y + 1) >> 1;
}

template <int Mode>
inline uint8_t predict(const uint8_t* a, const uint8_t* c, int x, int D)
{
    // Bit 0 of the mode brings in the line at c, bit 1 the sample to the right, bit 2 the
    // destination. With bit 1 set, the last column reads one sample past the block's width.
    switch (Mode) {
    case 0:
        return a[x];
    case 1:
        return static_cast<uint8_t>(avg(a[x], c[x]));
    case 2:
        return static_cast<uint8_t>(avg(a[x], a[x + 1]));
    case 3:
        // One rounding over all four samples: 0, 0, 0, 1 give 3 >> 2 = 0, where nested avg calls
        // would round up twice and give 1.
        return static_cast<uint8_t>((a[x] + a[x + 1] + c[x] + c[x + 1] + 2) >> 2);
    case 4:
        return static_cast<uint8_t>(avg(a[x], D));
    case 5:
        return static_cast<uint8_t>(avg(avg(a[x], c[x]), D));
    case 6:
        return static_cast<uint8_t>(avg(avg(a[x], a[x + 1]), D));
    default:
        return static_cast<uint8_t>(avg((a[x] + a[x + 1] + c[x] + c[x + 1] + 2) >> 2, D));
    }
}

// One block of Width samples and rows rows; Rows > 0 fixes the count.
template <int Mode, int Width, int Rows>
void block(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int lineOffset, int rows)
{
    const int n = Rows > 0 ? Rows : rows;
#pragma GCC unroll 16
    for (int r = 0; r < n; ++r) {
        // Widened before multiplying, so the row offset is not computed in int.
        uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstPitch;
        const uint8_t* a = ref + static_cast<ptrdiff_t>(r) * refPitch;
        // The offset is separate from refPitch because field prediction steps two lines per row,
        // yet still averages with the line directly below.
        const uint8_t* c = a + lineOffset;
        for (int x = 0; x < Width; ++x)
            d[x] = predict<Mode>(a, c, x, d[x]);
    }
}

// The block form the shared driver picks by mode, width and row count.
template <int Mode, int Width, int Rows>
struct Block {
    static constexpr auto run = &block<Mode, Width, Rows>;
};

} // namespace

void MotionCompensateC(uint8_t* dstY, int dstYPitch, uint8_t* dstU, int dstUPitch, uint8_t* dstV, int dstVPitch,
                       const uint8_t* refY, int refYPitch, int yLineOffset, const uint8_t* refU, int refUPitch,
                       int uLineOffset, const uint8_t* refV, int refVPitch, int vLineOffset, int lumaMode,
                       int chromaMode, int rows)
{
    oxvideo::motionCompensateBlocks<Block>(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, refY, refYPitch,
                                           yLineOffset, refU, refUPitch, uLineOffset, refV, refVPitch, vLineOffset,
                                           lumaMode, chromaMode, rows);
}

void MotionCompensateFrameC(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refY, const uint8_t* refU,
                            const uint8_t* refV, int lumaPitch, int chromaPitch, int lumaMode, int chromaMode)
{
    MotionCompensateC(dstY, lumaPitch, dstU, chromaPitch, dstV, chromaPitch, refY, lumaPitch, lumaPitch, refU,
                      chromaPitch, chromaPitch, refV, chromaPitch, chromaPitch, lumaMode, chromaMode, 16);
}

void MotionCompensateTopFieldC(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refY,
                               const uint8_t* refU, const uint8_t* refV, int lumaPitch, int chromaPitch, int lumaMode,
                               int chromaMode)
{
    // At a luma pitch of 720, rows step 1440 bytes while the line offset stays 720. Callers pass
    // undoubled pitches.
    MotionCompensateC(dstY, 2 * lumaPitch, dstU, 2 * chromaPitch, dstV, 2 * chromaPitch, refY, 2 * lumaPitch,
                      lumaPitch, refU, 2 * chromaPitch, chromaPitch, refV, 2 * chromaPitch, chromaPitch, lumaMode,
                      chromaMode, 8);
}

MotionCompensateFrameFn SelectMotionCompensateTopField(uint32_t features)
{
    return oxvideo::pickForm<MotionCompensateFrameFn>(features, &MotionCompensateTopFieldC,
                                                      OX_SSE2_FORM(MotionCompensateTopFieldSse2),
                                                      OX_SSE2_FORM(MotionCompensateTopFieldAvx2));
}

MotionCompensateFrameFn SelectMotionCompensateFrame(uint32_t features)
{
    return oxvideo::pickForm<MotionCompensateFrameFn>(features, &MotionCompensateFrameC,
                                                      OX_SSE2_FORM(MotionCompensateFrameSse2),
                                                      OX_SSE2_FORM(MotionCompensateFrameAvx2));
}

MotionCompensateFn SelectMotionCompensate(uint32_t features)
{
    return oxvideo::pickForm<MotionCompensateFn>(features, &MotionCompensateC, OX_SSE2_FORM(MotionCompensateSse2));
}
