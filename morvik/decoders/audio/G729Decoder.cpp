// G.729 speech decoder: LSP dequantisation, adaptive and fixed codebooks,
// gain decoding, synthesis, post-filter and post-processing, in the codec's
// saturating fixed-point arithmetic.
#include "morvik/decoders/audio/G729Decoder.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "morvik/decoders/audio/FixedPoint.h"
#include "morvik/decoders/audio/G729Tables.h"

namespace g729 {

using namespace fixedpoint;

// 2^(exponent.fraction) and log2 through their tables.
Word32 Pow2(Word16 exponent, Word16 fraction);
void Log2(Word32 value, Word16* exponent, Word16* fraction);

namespace {

constexpr int kLpSize = kOrder + 1;

// LSF limits and minimum distances (Q13).
constexpr Word16 kLsfLow = 40;
constexpr Word16 kLsfHigh = 25681;
constexpr Word16 kLsfGap1 = 10;
constexpr Word16 kLsfGap2 = 5;
constexpr Word16 kLsfGap3 = 321;

// Pitch sharpening bounds (Q14).
constexpr Word16 kSharpMax = 13017;
constexpr Word16 kSharpMin = 3277;

// Post-filter constants (Q15).
constexpr Word16 kGammaDen = 22938;      // 0.70, short-term denominator
constexpr Word16 kGammaNum = 18022;      // 0.55, short-term numerator
constexpr Word16 kTiltPlus = 6554;       // 0.2, tilt factor for a positive parcor
constexpr Word16 kTiltMinus = 29491;     // 0.9, tilt factor for a negative parcor
constexpr Word16 kMinHarmonicGain = 21845; // 1/1.5, harmonic gain at full correlation
constexpr Word16 kAgcFactor = 32358;     // 0.9875, gain smoothing
constexpr Word16 kAgcComplement = 32767 - kAgcFactor;

constexpr int kInterpStep = 3;           // adaptive codebook resolution 1/3
constexpr int kInterpTaps = 10;          // half length of its interpolation filter

void weightAz(const Word16* a, Word16 gamma, Word16* ap)
{
    ap[0] = a[0];
    Word16 fac = gamma;
    for (int i = 1; i < kOrder; ++i) {
        ap[i] = round16(L_mult(a[i], fac));
        fac = round16(L_mult(fac, gamma));
    }
    ap[kOrder] = round16(L_mult(a[kOrder], fac));
}

// True when no partial sum of a filter with these kOrder + 1 coefficients
// over 16-bit samples can leave 32 bits: sum |a[j]| x 32768 x 2 < 2^31. The
// saturating chain then gives the plain integer sum.
bool sumsFit(const Word16* a)
{
    int total = 0;
    for (int j = 0; j <= kOrder; ++j)
        total += a[j] < 0 ? -a[j] : a[j];
    return total < 32768;
}

// Prediction error filter A(z) over lg samples; x has kOrder samples of history.
void residu(const Word16* a, const Word16* x, Word16* y, int lg)
{
    if (lg <= kSubframeSamples && sumsFit(a)) {
        // Tap by tap across the samples, so the sums run side by side.
        Word32 sums[kSubframeSamples] = {};
        for (int j = 0; j <= kOrder; ++j) {
            const Word32 aj = a[j];
            for (int i = 0; i < lg; ++i)
                sums[i] += aj * x[i - j];
        }
        for (int i = 0; i < lg; ++i)
            y[i] = round16(L_shl(sums[i] * 2, 3));
        return;
    }
    for (int i = 0; i < lg; ++i) {
        Word32 s = L_mult(x[i], a[0]);
        for (int j = 1; j <= kOrder; ++j)
            s = L_mac(s, a[j], x[i - j]);
        s = L_shl(s, 3);
        y[i] = round16(s);
    }
}

// Synthesis filter 1/A(z); x and y may be the same buffer.
void synFilt(const Word16* a, const Word16* x, Word16* y, int lg, Word16* mem, bool update)
{
    Word16 tmp[kOrder + 100];
    std::memcpy(tmp, mem, kOrder * sizeof(Word16));
    Word16* yy = tmp + kOrder;
    if (sumsFit(a)) {
        for (int i = 0; i < lg; ++i) {
            Word32 s = x[i] * a[0];
#pragma GCC unroll 10
            for (int j = 1; j <= kOrder; ++j)
                s -= a[j] * yy[i - j];
            yy[i] = round16(L_shl(s * 2, 3));
        }
    } else {
        for (int i = 0; i < lg; ++i) {
            Word32 s = L_mult(x[i], a[0]);
            for (int j = 1; j <= kOrder; ++j)
                s = L_msu(s, a[j], yy[i - j]);
            s = L_shl(s, 3);
            yy[i] = round16(s);
        }
    }
    std::memcpy(y, yy, lg * sizeof(Word16));
    if (update)
        std::memcpy(mem, y + lg - kOrder, kOrder * sizeof(Word16));
}

// One of the two LSP polynomials, coefficients f[0..5] in Q24, from every
// second LSP starting at lsp[0].
void getLspPolynomial(const Word16* lsp, Word32* f)
{
    f[0] = L_mult(4096, 2048);
    f[1] = L_msu(0, lsp[0], 512);
    for (int i = 2; i <= 5; ++i) {
        const Word16 l = lsp[2 * (i - 1)];
        f[i] = f[i - 2];
        for (int k = i; k >= 2; --k) {
            Word16 hi, lo;
            L_Extract(f[k - 1], &hi, &lo);
            const Word32 t = L_shl(Mpy_32_16(hi, lo, l), 1);
            f[k] = L_add(f[k], f[k - 2]);
            f[k] = L_sub(f[k], t);
        }
        f[1] = L_msu(f[1], l, 512);
    }
}

// LP coefficients a[0..10] (Q12) from an LSP vector (Q15).
void lspToAz(const Word16* lsp, Word16* a)
{
    Word32 f1[6], f2[6];
    getLspPolynomial(lsp, f1);
    getLspPolynomial(lsp + 1, f2);
    for (int i = 5; i > 0; --i) {
        f1[i] = L_add(f1[i], f1[i - 1]);
        f2[i] = L_sub(f2[i], f2[i - 1]);
    }
    a[0] = 4096;
    for (int i = 1, j = 10; i <= 5; ++i, --j) {
        a[i] = extract_l(L_shr_r(L_add(f1[i], f2[i]), 13));
        a[j] = extract_l(L_shr_r(L_sub(f1[i], f2[i]), 13));
    }
}

// LSF (Q13, radians) to LSP (Q15, cosine domain) through the cosine table.
void lsfToLsp(const Word16* lsf, Word16* lsp)
{
    for (int i = 0; i < kOrder; ++i) {
        const Word16 freq = mult(lsf[i], 20861); // 1/(2 pi) in Q17
        Word16 ind = shr(freq, 8);
        const Word16 offset = static_cast<Word16>(freq & 0x00ff);
        if (ind > 63)
            ind = 63;
        const Word32 t = L_mult(kCosSlope[ind], offset);
        lsp[i] = add(kCosTable[ind], extract_l(L_shr(t, 13)));
    }
}

// Pulls neighbouring LSFs at least gap apart.
void expandLsf(Word16* buf, Word16 gap)
{
    for (int j = 1; j < kOrder; ++j) {
        const Word16 diff = sub(buf[j - 1], buf[j]);
        const Word16 tmp = shr(add(diff, gap), 1);
        if (tmp > 0) {
            buf[j - 1] = sub(buf[j - 1], tmp);
            buf[j] = add(buf[j], tmp);
        }
    }
}

// Integer and fractional (1/3) pitch delay from its index.
void decodeLag(Word16 index, bool firstSubframe, Word16* t0, Word16* frac)
{
    if (firstSubframe) {
        if (index < 197) {
            *t0 = add(mult(add(index, 2), 10923), 19);
            const Word16 i = add(add(*t0, *t0), *t0);
            *frac = add(sub(index, i), 58);
        } else {
            *t0 = sub(index, 112);
            *frac = 0;
        }
        return;
    }
    Word16 t0Min = sub(*t0, 5);
    if (t0Min < kPitchMin)
        t0Min = kPitchMin;
    Word16 t0Max = add(t0Min, 9);
    if (t0Max > kPitchMax) {
        t0Max = kPitchMax;
        t0Min = sub(t0Max, 9);
    }
    Word16 i = sub(mult(add(index, 2), 10923), 1);
    *t0 = add(i, t0Min);
    i = add(add(i, i), i);
    *frac = sub(sub(index, 2), i);
}

// Adaptive codebook vector: the past excitation at a delay of t0 - frac/3,
// interpolated; exc[-kPitchMax - kInterpolLength ..] is history.
void predictLongTerm(Word16* exc, Word16 t0, Word16 frac, int length)
{
    const Word16* x0 = exc - t0;
    frac = negate(frac);
    if (frac < 0) {
        frac = add(frac, kInterpStep);
        --x0;
    }
    for (int j = 0; j < length; ++j) {
        const Word16* x1 = x0++;
        const Word16* x2 = x0;
        const Word16* c1 = &kInterp30[frac];
        const Word16* c2 = &kInterp30[kInterpStep - frac];
        Word32 s = 0;
        for (int i = 0, k = 0; i < kInterpTaps; ++i, k += kInterpStep) {
            s = L_mac(s, x1[-i], c1[k]);
            s = L_mac(s, x2[i], c2[k]);
        }
        exc[j] = round16(s);
    }
}

// Fixed codebook vector (Q13): four signed unit pulses on their tracks.
void decodeAlgebraic(Word16 sign, Word16 index, Word16* code)
{
    Word16 pos[4];
    Word16 i = static_cast<Word16>(index & 7);
    pos[0] = add(i, shl(i, 2));
    index = shr(index, 3);
    i = static_cast<Word16>(index & 7);
    pos[1] = add(add(i, shl(i, 2)), 1);
    index = shr(index, 3);
    i = static_cast<Word16>(index & 7);
    pos[2] = add(add(i, shl(i, 2)), 2);
    index = shr(index, 3);
    const Word16 j = static_cast<Word16>(index & 1);
    index = shr(index, 1);
    i = static_cast<Word16>(index & 7);
    pos[3] = add(add(add(i, shl(i, 2)), 3), j);

    std::fill(code, code + kSubframeSamples, Word16{0});
    for (int k = 0; k < 4; ++k) {
        code[pos[k]] = (sign & 1) ? 8191 : -8192;
        sign = shr(sign, 1);
    }
}

// First reflection coefficient of the impulse response h (Q15).
Word16 firstParcor(const Word16* h, int length)
{
    Word32 acc = 0;
    for (int i = 0; i < length; ++i)
        acc = L_mac(acc, h[i], h[i]);
    const Word16 sh = norm_l(acc);
    acc = L_shl(acc, sh);
    const Word16 acf0 = extract_h(acc);
    acc = 0;
    for (int i = 0; i < length - 1; ++i)
        acc = L_mac(acc, h[i], h[i + 1]);
    acc = L_shl(acc, sh);
    const Word16 acf1 = extract_h(acc);
    if (acf0 < abs_s(acf1))
        return 0;
    Word16 rc = div_s(abs_s(acf1), acf0);
    if (acf1 > 0)
        rc = negate(rc);
    return rc;
}

// Tilt compensation: out(n) = (in(n) + mu in(n-1)) / (1 - |mu|); in[-1] is
// the previous sample.
void tiltFilter(const Word16* in, Word16* out, Word16 parcor0)
{
    Word16 mu, fact;
    Word16 shift;
    Word32 round;
    if (parcor0 > 0) {
        mu = mult_r(parcor0, kTiltPlus);
        shift = 15;
        fact = 0x4000;
        round = 0x4000;
    } else {
        mu = mult_r(parcor0, kTiltMinus);
        shift = 12;
        fact = 0x0800;
        round = 0x0800;
    }
    const Word16 mu2 = add(32767, sub(1, abs_s(mu)));
    const Word16 ga = div_s(fact, mu2);
    mu = shr(mu, 1);
    for (int n = 0; n < kSubframeSamples; ++n) {
        Word32 t = L_shl(L_deposit_l(in[n]), 15);
        t = L_mac(t, mu, in[n - 1]);
        t = L_add(t, 0x4000);
        const Word16 v = extract_l(L_shr(t, 15));
        t = L_add(L_mult(v, ga), round);
        t = L_shr(t, shift);
        out[n] = saturate(t);
    }
}

// Adaptive gain control: brings the post-filtered subframe to the energy of
// the decoded one, smoothing the gain from sample to sample.
void scaleToInput(const Word16* in, Word16* out, Word16* gainPrev)
{
    Word32 acc = 0;
    for (int i = 0; i < kSubframeSamples; ++i)
        acc = L_add(acc, L_deposit_l(abs_s(in[i])));
    Word16 g0 = 0;
    if (acc != 0) {
        const Word16 scaleIn = norm_l(acc);
        const Word16 gainIn = extract_h(L_shl(acc, scaleIn));
        acc = 0;
        for (int i = 0; i < kSubframeSamples; ++i)
            acc = L_add(acc, L_deposit_l(abs_s(out[i])));
        if (acc == 0) {
            *gainPrev = 0;
            return;
        }
        const Word16 scaleOut = norm_l(acc);
        const Word16 gainOut = extract_h(L_shl(acc, scaleOut));
        Word16 sh = sub(add(scaleIn, 1), scaleOut);
        if (gainIn < gainOut) {
            g0 = div_s(gainIn, gainOut);
        } else {
            const Word16 t = sub(gainIn, gainOut);
            g0 = add(shr(div_s(t, gainOut), 1), 0x4000);
            sh = sub(sh, 1);
        }
        g0 = shr(g0, sh);
        g0 = mult_r(g0, kAgcComplement);
    }
    Word16 gain = *gainPrev;
    for (int i = 0; i < kSubframeSamples; ++i) {
        gain = add(mult_r(kAgcFactor, gain), g0);
        const Word32 t = L_shl(L_mult(gain, out[i]), 1);
        out[i] = round16(t);
    }
    *gainPrev = gain;
}

} // namespace

Word32 Pow2(Word16 exponent, Word16 fraction)
{
    Word32 x = L_mult(fraction, 32);
    const Word16 i = extract_h(x);
    x = L_shr(x, 1);
    const Word16 a = static_cast<Word16>(extract_l(x) & 0x7fff);
    x = L_deposit_h(kPow2Table[i]);
    const Word16 t = sub(kPow2Table[i], kPow2Table[i + 1]);
    x = L_msu(x, t, a);
    return L_shr_r(x, sub(30, exponent));
}

void Log2(Word32 value, Word16* exponent, Word16* fraction)
{
    if (value <= 0) {
        *exponent = 0;
        *fraction = 0;
        return;
    }
    const Word16 e = norm_l(value);
    value = L_shl(value, e);
    *exponent = sub(30, e);
    value = L_shr(value, 9);
    Word16 i = extract_h(value);
    value = L_shr(value, 1);
    const Word16 a = static_cast<Word16>(extract_l(value) & 0x7fff);
    i = sub(i, 32);
    Word32 y = L_deposit_h(kLog2Table[i]);
    const Word16 t = sub(kLog2Table[i], kLog2Table[i + 1]);
    y = L_msu(y, t, a);
    *fraction = extract_h(y);
}

Parameters unpackFrame(const uint8_t* f)
{
    const unsigned w1 = f[2] | (f[3] << 8);
    const unsigned w2 = f[4] | (f[5] << 8);
    const unsigned w3 = f[6] | (f[7] << 8);
    const unsigned w4 = f[8] | (f[9] << 8);
    Parameters p{};
    p[kParamLsp1] = static_cast<int16_t>(f[1]);
    p[kParamLsp2] = static_cast<int16_t>(w1 >> 6);
    p[kParamPitch1] = static_cast<int16_t>(f[0]);
    p[kParamParity] = static_cast<int16_t>((w1 >> 5) & 1);
    p[kParamCode1] = static_cast<int16_t>(w2 >> 3);
    p[kParamSign1] = static_cast<int16_t>(((w2 & 7) << 1) | (w3 >> 15));
    p[kParamGain1] = static_cast<int16_t>((w3 >> 8) & 0x7f);
    p[kParamPitch2] = static_cast<int16_t>(w1 & 0x1f);
    p[kParamCode2] = static_cast<int16_t>(((w3 & 0xff) << 5) | (w4 >> 11));
    p[kParamSign2] = static_cast<int16_t>((w4 >> 7) & 0xf);
    p[kParamGain2] = static_cast<int16_t>(w4 & 0x7f);
    return p;
}

int16_t parityError(int16_t pitchIndex, int16_t parity)
{
    Word16 t = shr(pitchIndex, 1);
    Word16 sum = 1;
    for (int i = 0; i <= 5; ++i) {
        t = shr(t, 1);
        sum = add(sum, static_cast<Word16>(t & 1));
    }
    sum = add(sum, parity);
    return static_cast<int16_t>(sum & 1);
}

Decoder::Decoder()
    : m_sharp(kSharpMin)
    , m_oldPitch(60)
    , m_voicing(60)
{
    std::memcpy(m_lspOld, kLspInitial, sizeof(m_lspOld));
    for (auto& row : m_lsfPrev)
        std::memcpy(row, kLsfPrevReset, sizeof(row));
    std::fill(std::begin(m_pastEnergy), std::end(m_pastEnergy), Word16{-14336});
}

void Decoder::stabilise(Word16* buf)
{
    Word16 before[kOrder];
    std::memcpy(before, buf, sizeof(before));
    for (int j = 0; j < kOrder - 1; ++j) {
        if (static_cast<Word32>(buf[j + 1]) - buf[j] < 0)
            std::swap(buf[j], buf[j + 1]);
    }
    if (buf[0] < kLsfLow) {
        buf[0] = kLsfLow;
        ++m_lowCorrections;
    }
    for (int j = 0; j < kOrder - 1; ++j) {
        if (static_cast<Word32>(buf[j + 1]) - buf[j] < kLsfGap3)
            buf[j + 1] = add(buf[j], kLsfGap3);
    }
    if (buf[kOrder - 1] > kLsfHigh) {
        buf[kOrder - 1] = kLsfHigh;
        ++m_highCorrections;
    }
    if (std::memcmp(before, buf, sizeof(before)) != 0)
        ++m_corrections;
}

void Decoder::decodeLsp(Word16 lsp1, Word16 lsp2, Word16* lsp)
{
    const int mode = (lsp1 >> 7) & 1;
    const int code0 = lsp1 & 127;
    const int code1 = (lsp2 >> 5) & 31;
    const int code2 = lsp2 & 31;

    Word16 buf[kOrder];
    for (int j = 0; j < 5; ++j)
        buf[j] = add(kLspCb1[code0][j], kLspCb2[code1][j]);
    for (int j = 5; j < kOrder; ++j)
        buf[j] = add(kLspCb1[code0][j], kLspCb2[code2][j]);
    expandLsf(buf, kLsfGap1);
    expandLsf(buf, kLsfGap2);

    // Moving-average prediction from the four past quantiser outputs.
    Word16 lsf[kOrder];
    for (int j = 0; j < kOrder; ++j) {
        Word32 acc = L_mult(buf[j], kMaPredictorSum[mode][j]);
        for (int k = 0; k < 4; ++k)
            acc = L_mac(acc, m_lsfPrev[k][j], kMaPredictor[mode][k][j]);
        lsf[j] = extract_h(acc);
    }
    for (int k = 3; k > 0; --k)
        std::memcpy(m_lsfPrev[k], m_lsfPrev[k - 1], sizeof(m_lsfPrev[k]));
    std::memcpy(m_lsfPrev[0], buf, sizeof(buf));

    stabilise(lsf);
    lsfToLsp(lsf, lsp);
}

void Decoder::decodeGain(Word16 index, const Word16* code, Word16* gainPitch, Word16* gainCode)
{
    const int index1 = kGainIndexMap1[shr(index, 4)];
    const int index2 = kGainIndexMap2[index & 15];
    *gainPitch = add(kGainCb1[index1][0], kGainCb2[index2][0]);

    // Predicted fixed codebook gain from the innovation's energy and the
    // past quantised energies.
    Word32 t = 0;
    for (int i = 0; i < kSubframeSamples; ++i)
        t = L_mac(t, code[i], code[i]);
    Word16 exp, frac;
    Log2(t, &exp, &frac);
    t = Mpy_32_16(exp, frac, -24660);
    t = L_mac(t, 32588, 32);
    t = L_shl(t, 10);
    for (int i = 0; i < 4; ++i)
        t = L_mac(t, kGainPredictor[i], m_pastEnergy[i]);
    Word16 gcode0 = extract_h(t);
    t = L_mult(gcode0, 5439);
    t = L_shr(t, 8);
    L_Extract(t, &exp, &frac);
    gcode0 = extract_l(Pow2(14, frac));
    const Word16 expGcode0 = sub(14, exp);

    const Word32 gbk12 = L_add(L_deposit_l(kGainCb1[index1][1]), L_deposit_l(kGainCb2[index2][1]));
    const Word16 tmp = extract_l(L_shr(gbk12, 1));
    Word32 acc = L_mult(tmp, gcode0);
    acc = L_shl(acc, add(negate(expGcode0), -12 - 1 + 1 + 16));
    *gainCode = extract_h(acc);

    // Energy of this subframe's correction factor for the next prediction.
    for (int i = 3; i > 0; --i)
        m_pastEnergy[i] = m_pastEnergy[i - 1];
    Log2(gbk12, &exp, &frac);
    acc = L_Comp(sub(exp, 13), frac);
    const Word16 e = extract_h(L_shl(acc, 13));
    m_pastEnergy[0] = mult(e, 24660);
}

void Decoder::synthesise(const Parameters& p, Word16* synth, Word16* azOut, Word16* pitchFirst)
{
    Word16* exc = m_excBuffer + kExcHistory;

    Word16 lspNew[kOrder];
    decodeLsp(p[kParamLsp1], p[kParamLsp2], lspNew);
    // Interpolated LP filter for subframe 1, the new one for subframe 2.
    Word16 lspMid[kOrder];
    for (int i = 0; i < kOrder; ++i)
        lspMid[i] = add(shr(lspNew[i], 1), shr(m_lspOld[i], 1));
    lspToAz(lspMid, azOut);
    lspToAz(lspNew, azOut + kLpSize);
    std::memcpy(m_lspOld, lspNew, sizeof(m_lspOld));

    Word16 t0 = 0, t0Frac = 0;
    for (int sub = 0; sub < 2; ++sub) {
        const int iSub = sub * kSubframeSamples;
        const Word16* az = azOut + sub * kLpSize;
        if (sub == 0) {
            if (p[kParamParity] == 0) {
                decodeLag(p[kParamPitch1], true, &t0, &t0Frac);
                m_oldPitch = t0;
            } else {
                // Damaged delay: reuse the last one, drifting upwards.
                t0 = m_oldPitch;
                t0Frac = 0;
                m_oldPitch = add(m_oldPitch, 1);
                if (m_oldPitch > kPitchMax)
                    m_oldPitch = kPitchMax;
            }
            *pitchFirst = t0;
        } else {
            decodeLag(p[kParamPitch2], false, &t0, &t0Frac);
            m_oldPitch = t0;
        }
        predictLongTerm(exc + iSub, t0, t0Frac, kSubframeSamples);

        Word16 code[kSubframeSamples];
        decodeAlgebraic(p[sub ? kParamSign2 : kParamSign1], p[sub ? kParamCode2 : kParamCode1], code);
        // Pitch sharpening of the innovation for delays shorter than a subframe.
        const Word16 sharp = shl(m_sharp, 1);
        if (t0 < kSubframeSamples) {
            for (int i = t0; i < kSubframeSamples; ++i)
                code[i] = add(code[i], mult(code[i - t0], sharp));
        }

        decodeGain(p[sub ? kParamGain2 : kParamGain1], code, &m_gainPitch, &m_gainCode);
        m_sharp = std::clamp(m_gainPitch, kSharpMin, kSharpMax);

        for (int i = 0; i < kSubframeSamples; ++i) {
            Word32 t = L_mult(exc[i + iSub], m_gainPitch);
            t = L_mac(t, code[i], m_gainCode);
            t = L_shl(t, 1);
            exc[i + iSub] = round16(t);
        }

        tlsOverflow = false;
        synFilt(az, exc + iSub, synth + iSub, kSubframeSamples, m_synthMem, false);
        if (tlsOverflow) {
            // The synthesis overflowed: scale the excitation history down and redo it.
            for (auto& v : m_excBuffer)
                v = shr(v, 2);
            synFilt(az, exc + iSub, synth + iSub, kSubframeSamples, m_synthMem, true);
        } else {
            std::memcpy(m_synthMem, synth + iSub + kSubframeSamples - kOrder, sizeof(m_synthMem));
        }
    }
    std::memmove(m_excBuffer, m_excBuffer + kFrameSamples, kExcHistory * sizeof(Word16));
}

namespace {

// Interpolates x at position m + phase/8 (phase 1..7) with the short (4-tap)
// or long (16-tap) filter of the harmonic post-filter.
// x holds at most 12 bits of magnitude, so the sums fit in 32 bits.
inline int32_t interpolateScaled(const int16_t* x, int m, int phase, bool longFilter)
{
    int32_t s = 0;
    if (longFilter) {
        const int16_t* h = kPostInterpLong[phase - 1];
        for (int i = 0; i < 16; ++i)
            s += h[i] * x[m + 8 - i];
    } else {
        const int16_t* h = kPostInterpShort[phase - 1];
        for (int i = 0; i < 4; ++i)
            s += h[i] * x[m + 2 - i];
    }
    return (s + 0x4000) >> 15;
}

inline Word16 interpolateSaturated(const Word16* x, int m, int phase, bool longFilter)
{
    Word32 s = 0;
    if (longFilter) {
        const int16_t* h = kPostInterpLong[phase - 1];
        for (int i = 0; i < 16; ++i)
            s = L_mac(s, h[i], x[m + 8 - i]);
    } else {
        const int16_t* h = kPostInterpShort[phase - 1];
        for (int i = 0; i < 4; ++i)
            s = L_mac(s, h[i], x[m + 2 - i]);
    }
    return round16(s);
}

// A candidate delay of the harmonic post-filter: whole samples, minus
// phase/8 of a sample; its correlation with the signal and its energy.
struct Candidate {
    int delay = 0;
    int phase = 0;
    bool longFilter = false;
    int64_t num = 0;
    int64_t den = 1;
};

// True when a has the larger normalised correlation num^2/den.
inline bool better(const Candidate& a, const Candidate& b)
{
    if (a.num <= 0)
        return false;
    using Wide = __int128;
    return static_cast<Wide>(a.num) * a.num * b.den > static_cast<Wide>(b.num) * b.num * a.den;
}

} // namespace

// Harmonic (long-term) post-filter of the A(z/0.55) residual: finds the delay
// near the decoded pitch with 1/8-sample resolution that correlates best with
// the residual and adds the delayed residual, weighted by the correlation.
// Returns the delay when the subframe is voiced, 0 when it is not.
Word16 Decoder::harmonicFilter(Word16 t0, const Word16* res, Word16* out)
{
    // The second subframe's delay reaches one past the largest first one, and a
    // damaged first delay reuses it.
    assert(t0 >= kPitchMin - 1 && t0 <= kPitchMax + 1);
    constexpr int kReach = kResidualHistory;
    const int first = -kReach;

    // A scaled copy, 12 bits of magnitude, keeps the search's sums exact.
    int maxAbs = 0;
    for (int i = first; i < kSubframeSamples; ++i)
        maxAbs = std::max(maxAbs, std::abs(static_cast<int>(res[i])));
    // Samples of at most 12 bits: every sum of products below fits 32 bits
    // (40 x 4095 x 4095 for the whole delays, 40 x 4885 x 4885 through the
    // short filter, whose gain is below 39084/32768), so the sums run as
    // 16-bit multiply-adds.
    int16_t scaledBuf[kResidualHistory + kSubframeSamples];
    int16_t* sc = scaledBuf + kReach;
    int shift = 0;
    if (maxAbs == 0) {
        std::memcpy(out, res, kSubframeSamples * sizeof(Word16));
        return 0;
    }
    if (maxAbs > 4095) {
        while ((maxAbs >> shift) > 4095)
            ++shift;
    } else {
        while ((maxAbs << -shift) < 2048)
            --shift;
    }
    for (int i = first; i < kSubframeSamples; ++i)
        sc[i] = static_cast<int16_t>(shift >= 0 ? res[i] >> shift : res[i] * (1 << -shift));
    auto dot = [](const int16_t* a, const int16_t* b) {
        int32_t sum = 0;
        for (int n = 0; n < kSubframeSamples; ++n)
            sum += a[n] * b[n];
        return sum;
    };

    // Through the long filter (gain up to 2.1) the energy may pass 32 bits.
    auto correlateLong = [&](Candidate& c, const int32_t* yd) {
        int64_t num = 0, den = 0;
        for (int n = 0; n < kSubframeSamples; ++n) {
            num += static_cast<int64_t>(sc[n]) * yd[n];
            den += static_cast<int64_t>(yd[n]) * yd[n];
        }
        c.num = num;
        c.den = den > 0 ? den : 1;
    };
    auto correlateShort = [&](Candidate& c, const int16_t* yd) {
        c.num = dot(sc, yd);
        const int64_t den = dot(yd, yd);
        c.den = den > 0 ? den : 1;
    };

    // Integer delay around the decoded pitch.
    Candidate best;
    best.num = -1;
    for (int k = t0 - 1; k <= t0 + 1; ++k) {
        const int64_t c = std::max<int64_t>(dot(sc, sc - k), 0);
        if (c > best.num) {
            best.num = c;
            best.delay = k;
        }
    }
    if (best.num <= 0) {
        std::memcpy(out, res, kSubframeSamples * sizeof(Word16));
        return 0;
    }
    {
        const int64_t den = dot(sc - best.delay, sc - best.delay);
        if (den == 0) {
            std::memcpy(out, res, kSubframeSamples * sizeof(Word16));
            return 0;
        }
        best.den = den;
    }

    // Fractional delays lambda - 1 + i/8 and lambda + i/8 with the short filter.
    // One interpolation of 41 samples per phase serves both whole delays:
    // z[j] lies at j - lambda - 1 + phase/8.
    const int lambda = best.delay;
    int32_t y[kSubframeSamples];
    int16_t z[kSubframeSamples + 1];
    for (int phase = 1; phase < 8; ++phase) {
        const int16_t* h = kPostInterpShort[phase - 1];
        const int32_t h0 = h[0], h1 = h[1], h2 = h[2], h3 = h[3];
        const int16_t* at = sc - lambda - 1;  // z[j] from at[j + 2] down to at[j - 1]
        for (int j = 0; j <= kSubframeSamples; ++j)
            z[j] = static_cast<int16_t>((h0 * at[j + 2] + h1 * at[j + 1] + h2 * at[j] + h3 * at[j - 1] + 0x4000) >> 15);
        for (int whole : {lambda, lambda + 1}) {
            Candidate c;
            c.delay = whole;
            c.phase = phase;
            correlateShort(c, whole == lambda ? z + 1 : z);
            if (better(c, best))
                best = c;
        }
    }
    // A fractional delay gets the long filter unless the short one fits better.
    if (best.phase != 0) {
        Candidate c = best;
        c.longFilter = true;
        for (int n = 0; n < kSubframeSamples; ++n)
            y[n] = interpolateScaled(sc, n - c.delay, c.phase, true);
        correlateLong(c, y);
        if (!better(best, c) && c.num > 0)
            best = c;
    }

    // Unvoiced when the normalised correlation stays below 0.5.
    const int64_t energy = dot(sc, sc);
    using Wide = __int128;
    if (static_cast<Wide>(2) * best.num * best.num < static_cast<Wide>(energy) * best.den) {
        std::memcpy(out, res, kSubframeSamples * sizeof(Word16));
        return 0;
    }

    // Weight 1/(1 + g/2) for the signal and the rest for its delayed copy,
    // with the gain g = num/den at most 1.
    Word16 gainPlt;
    if (best.num >= best.den) {
        gainPlt = kMinHarmonicGain;
    } else {
        const int64_t q = (best.den << 15) / (best.den + best.num / 2);
        gainPlt = static_cast<Word16>(std::min<int64_t>(q, 32767));
    }
    const Word16 gainRest = add(sub(32767, gainPlt), 1);
    for (int n = 0; n < kSubframeSamples; ++n) {
        const Word16 delayed = best.phase == 0
            ? res[n - best.delay]
            : interpolateSaturated(res, n - best.delay, best.phase, best.longFilter);
        Word32 acc = L_mult(gainPlt, res[n]);
        acc = L_mac(acc, gainRest, delayed);
        out[n] = round16(acc);
    }
    return static_cast<Word16>(best.delay);
}

Word16 Decoder::postFilter(Word16 pitch, const Word16* signal, const Word16* az, Word16* out)
{
    Word16 apondDen[kLpSize];
    Word16 apondNum[kLongTaps] = {};
    weightAz(az, kGammaDen, apondDen);
    weightAz(az, kGammaNum, apondNum);

    Word16* res = m_residual + kResidualHistory;
    residu(apondNum, signal, res, kSubframeSamples);

    Word16 sigLtp[kSubframeSamples + 1];
    Word16* ltp = sigLtp + 1;
    const Word16 voicing = harmonicFilter(pitch, res, ltp);
    sigLtp[0] = m_stpMem[kOrder - 1];

    // Short-term post-filter A(z/0.55)/A(z/0.70): its impulse response gives
    // the tilt's parcor and a gain that the input is scaled by.
    Word16 h[kLongTaps];
    Word16 zeroMem[kOrder] = {};
    synFilt(apondDen, apondNum, h, kLongTaps, zeroMem, false);
    const Word16 parcor0 = firstParcor(h, kLongTaps);
    Word32 sum = 0;
    for (int i = 0; i < kLongTaps; ++i)
        sum = L_add(sum, L_deposit_l(abs_s(h[i])));
    const Word16 g0 = extract_h(L_shl(sum, 14));
    if (g0 > 1024) {
        const Word16 inv = div_s(1024, g0);
        for (int i = 0; i < kSubframeSamples; ++i)
            ltp[i] = mult_r(ltp[i], inv);
    }
    synFilt(apondDen, ltp, ltp, kSubframeSamples, m_stpMem, true);

    tiltFilter(ltp, out, parcor0);
    scaleToInput(signal, out, &m_gainPrev);

    std::memmove(m_residual, m_residual + kSubframeSamples, kResidualHistory * sizeof(Word16));
    return voicing;
}

// High-pass filter at 100 Hz with the output doubled.
void Decoder::postProcess(Word16* signal, int count)
{
    for (int i = 0; i < count; ++i) {
        const Word16 x2 = m_x1;
        m_x1 = m_x0;
        m_x0 = signal[i];
        Word32 t = Mpy_32_16(m_y1Hi, m_y1Lo, kHighPassDen[1]);
        t = L_add(t, Mpy_32_16(m_y2Hi, m_y2Lo, kHighPassDen[2]));
        t = L_mac(t, m_x0, kHighPassNum[0]);
        t = L_mac(t, m_x1, kHighPassNum[1]);
        t = L_mac(t, x2, kHighPassNum[2]);
        t = L_shl(t, 2);
        signal[i] = round16(L_shl(t, 1));
        m_y2Hi = m_y1Hi;
        m_y2Lo = m_y1Lo;
        L_Extract(t, &m_y1Hi, &m_y1Lo);
    }
}

void Decoder::decodeFrame(const Parameters& params, int16_t* out)
{
    Word16* synth = m_synthBuffer + kOrder;
    Word16 az[2 * kLpSize];
    Word16 pitchFirst = 0;
    synthesise(params, synth, az, &pitchFirst);

    m_voicing = 0;
    for (int sub = 0; sub < 2; ++sub) {
        const Word16 v = postFilter(pitchFirst, synth + sub * kSubframeSamples, az + sub * kLpSize,
                                    out + sub * kSubframeSamples);
        if (v != 0)
            m_voicing = v;
    }
    std::memmove(m_synthBuffer, m_synthBuffer + kFrameSamples, kOrder * sizeof(Word16));
    postProcess(out, kFrameSamples);
}

} // namespace g729
