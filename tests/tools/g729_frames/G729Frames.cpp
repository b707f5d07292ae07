/*
 * Converts G.729 frames between an array of eleven field values and two 10-byte packings, and
 * makes test frames. The Frame array is the hub: fromRfc and fromStream unpack into it, toRfc and
 * toStream pack from it, so a frame changes packing by passing through it. randomFrame fills it
 * from a generator, while encodeSpeech returns packed bytes that need fromRfc first. No state is
 * kept between calls.
 */
#include "G729Frames.h"

#ifdef OXLEN_HAVE_BCG729
extern "C" {
#include <bcg729/encoder.h>
}
#endif

namespace g729test {

Frame fromRfc(const Bytes& bytes)
{
    Frame f{};
    int bit = 0;
    for (int i = 0; i < kFields; ++i) {
        uint16_t v = 0;
        for (int b = 0; b < kFieldBits[i]; ++b, ++bit)
            v = static_cast<uint16_t>((v << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1));
        f[i] = v;
    }
    return f;
}

Bytes toRfc(const Frame& frame)
{
    Bytes out{};
    int bit = 0;
    for (int i = 0; i < kFields; ++i) {
        // Highest bit first. The field widths add up to 80, so bit ends exactly at the end of the
        // 10 bytes; bits above a field's width are dropped.
        for (int b = kFieldBits[i] - 1; b >= 0; --b, ++bit) {
            if ((frame[i] >> b) & 1)
                out[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        }
    }
    return out;
}

namespace {

uint16_t word(const Bytes& b, int first) { return static_cast<uint16_t>(b[first] | (b[first + 1] << 8)); }

void putWord(Bytes& b, int first, uint32_t w)
{
    b[first] = static_cast<uint8_t>(w & 0xff);
    b[first + 1] = static_cast<uint8_t>((w >> 8) & 0xff);
}

} // namespace

Frame fromStream(const Bytes& b)
{
    const uint16_t w1 = word(b, 2), w2 = word(b, 4), w3 = word(b, 6), w4 = word(b, 8);
    Frame f{};
    f[kP1] = b[0];
    f[kL01] = b[1];
    f[kL23] = static_cast<uint16_t>(w1 >> 6);
    f[kP0] = static_cast<uint16_t>((w1 >> 5) & 1);
    f[kP2] = static_cast<uint16_t>(w1 & 0x1f);
    f[kC1] = static_cast<uint16_t>(w2 >> 3);
    // S1 straddles two words: 5 in the low bits of w2 and 1 at the top of w3 give 11.
    f[kS1] = static_cast<uint16_t>(((w2 & 0x7) << 1) | (w3 >> 15));
    f[kG1] = static_cast<uint16_t>((w3 >> 8) & 0x7f);
    f[kC2] = static_cast<uint16_t>(((w3 & 0xff) << 5) | (w4 >> 11));
    f[kS2] = static_cast<uint16_t>((w4 >> 7) & 0xf);
    f[kG2] = static_cast<uint16_t>(w4 & 0x7f);
    return f;
}

Bytes toStream(const Frame& f)
{
    Bytes b{};
    b[0] = static_cast<uint8_t>(f[kP1]);
    b[1] = static_cast<uint8_t>(f[kL01]);
    putWord(b, 2, (uint32_t(f[kL23]) << 6) | (uint32_t(f[kP0] & 1) << 5) | (f[kP2] & 0x1f));
    putWord(b, 4, (uint32_t(f[kC1]) << 3) | ((f[kS1] >> 1) & 0x7));
    putWord(b, 6, (uint32_t(f[kS1] & 1) << 15) | (uint32_t(f[kG1] & 0x7f) << 8) | ((f[kC2] >> 5) & 0xff));
    putWord(b, 8, (uint32_t(f[kC2] & 0x1f) << 11) | (uint32_t(f[kS2] & 0xf) << 7) | (f[kG2] & 0x7f));
    return b;
}

uint16_t goodParity(uint16_t p1)
{
    // The check sums bits 7..2 of P1, P0 and 1; it holds when the sum is even.
    int ones = 0;
    for (int b = 2; b <= 7; ++b)
        ones += (p1 >> b) & 1;
    // P1 = 0x0c has two ones in bits 7..2, so P0 becomes 1 and 2 + 1 + 1 = 4 is even.
    return static_cast<uint16_t>((ones + 1) & 1);
}

Frame randomFrame(std::mt19937& rng)
{
    Frame f{};
    for (int i = 0; i < kFields; ++i)
        f[i] = static_cast<uint16_t>(rng() & ((1u << kFieldBits[i]) - 1));
    // Replaces the random P0, so it has to follow the loop that draws P1.
    f[kP0] = goodParity(f[kP1]);
    return f;
}

bool haveEncoder()
{
#ifdef OXLEN_HAVE_BCG729
    return true;
#else
    return false;
#endif
}

std::vector<Bytes> encodeSpeech(const std::vector<int16_t>& pcm)
{
    std::vector<Bytes> frames;
#ifdef OXLEN_HAVE_BCG729
    bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(0);
    if (enc == nullptr)
        return frames;
    // A partial last frame is left out: 200 samples give two frames.
    for (size_t at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples) {
        Bytes b{};
        uint8_t length = 0;
        bcg729Encoder(enc, pcm.data() + at, b.data(), &length);
        if (length != kFrameBytes)
            break;
        frames.push_back(b);
    }
    closeBcg729EncoderChannel(enc);
#else
    (void)pcm;
#endif
    return frames;
}

} // namespace g729test
