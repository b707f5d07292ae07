/*
 * Codes a picture macroblock by macroblock: predict, quantise the difference, rebuild the samples
 * in cur through the model, write the codes, then deblock. Later macroblocks predict from what is
 * already in cur, so this order is part of the format. intra and p replace the references, and p
 * also leaves one vector per macroblock that the b calls after it scale for their direct type.
 * Choices that a search would rarely make are forced by remainders of a schedule number built from
 * the macroblock and picture counts.
 */
#include "tools/mpeg4kind/Mpeg4KindEncoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace mpeg4kind {

namespace {

// Must hold the same numbers as kM in the model, with the sample as row and the coefficient as
// column; otherwise the levels no longer describe the residual that InverseTransform rebuilds.
const int kBasis[4][4] = {{13, 17, 13, 7}, {13, 7, -13, -17}, {13, -7, -13, 17}, {13, -17, 13, -7}};

// Compares luma only and does not clamp, so callers pass a reference position whose whole 16x16
// block lies in the picture.
int Sad(const ModelPicture& src, const ModelPicture& ref, int x, int y, int rx, int ry)
{
    int s = 0;
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i)
            s += std::abs(src.at(0, x + i, y + j) - ref.at(0, rx + i, ry + j));
    return s;
}

int SadPred(const ModelPicture& src, int x, int y, const std::vector<int>& pred)
{
    int s = 0;
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i)
            s += std::abs(src.at(0, x + i, y + j) - pred[size_t(16 * j + i)]);
    return s;
}

void CopyColocated(ModelPicture& cur, const ModelPicture& from, int x, int y)
{
    for (int p = 0; p < 3; ++p) {
        const int n = p ? 8 : 16, ox = p ? x / 2 : x, oy = p ? y / 2 : y;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                cur.set(p, ox + i, oy + j, from.at(p, ox + i, oy + j));
    }
}

void WritePrediction(ModelPicture& cur, int x, int y, const std::vector<int> pred[3])
{
    for (int p = 0; p < 3; ++p) {
        const int n = p ? 8 : 16, ox = p ? x / 2 : x, oy = p ? y / 2 : y;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                cur.set(p, ox + i, oy + j, pred[p][size_t(n * j + i)]);
    }
}

bool AnyNonZero(const int* c, int n)
{
    for (int i = 0; i < n; ++i)
        if (c[i])
            return true;
    return false;
}

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

} // namespace

void ForwardQuantise(const int residual[16], int qp, int coef[16])
{
    // The decoder's residual is M K M^T scaled by factor / 2^20 (M^T M = 676 I).
    const double step = 676.0 * 676.0 * model::kFactor[qp] / 1048576.0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            double x = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    x += double(kBasis[i][a]) * residual[4 * i + j] * kBasis[j][b];
            const double q = std::fabs(x) / step;
            // Adding 0.4 instead of 0.5 rounds slightly towards zero: 0.55 becomes 0 and 0.7
            // becomes 1. The cap is applied here, before reconstruction, so that the rebuilt
            // picture uses the very level that is written.
            int level = int(q + 0.4);
            level = std::min(level, kMaxWrittenLevel);
            coef[4 * a + b] = x < 0 ? -level : level;
        }
}

// One vector per macroblock, 22 x 18 = 396 for 352x288. m_mvY takes its size from m_mvX, so m_mvX
// has to stay declared first.
Mpeg4KindEncoder::Mpeg4KindEncoder(const EncoderSettings& s)
    : m_s(s), m_ref(s.width, s.height), m_old(s.width, s.height), m_lastB(s.width, s.height),
      m_mvX(size_t(s.width / 16 * (s.height / 16))), m_mvY(m_mvX.size())
{
}

void Mpeg4KindEncoder::deblock(ModelPicture& cur, int x, int y, int k, bool flag)
{
    if (flag)
        model::Deblock(cur, x, y, k);
}

// Each luma block is rebuilt in cur before the next one is predicted, because LumaDc reads the
// samples above and to the left, often from the block just finished. Swapping the blocks or
// delaying the reconstruction would change the predictions.
Mpeg4KindEncoder::Residual Mpeg4KindEncoder::intraMacroblock(const ModelPicture& src, ModelPicture& cur, int x,
                                                            int y, int qp)
{
    Residual r;
    for (int q = 0; q < 4; ++q) {
        for (int b = 0; b < 4; ++b) {
            // q selects an 8x8 quarter and b a 4x4 block in it, both in raster order: q = 1, b = 2
            // lies at (8, 4) in the macroblock.
            const int bx = x + (q % 2) * 8 + (b % 2) * 4, by = y + (q / 2) * 8 + (b / 2) * 4;
            const int dc = model::LumaDc(cur, bx, by);
            int res[16], out[16];
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    res[4 * j + i] = src.at(0, bx + i, by + j) - dc;
            ForwardQuantise(res, qp, r.luma[q][b]);
            model::InverseTransform(r.luma[q][b], qp, out);
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    cur.set(0, bx + i, by + j, model::Clip255(dc + out[4 * j + i]));
            // One nonzero level sends all four blocks of the quarter. A quarter with its bit clear
            // has only zero levels, so its reconstruction already equals the prediction.
            if (AnyNonZero(r.luma[q][b], 16))
                r.pattern |= 1 << q;
        }
    }
    // Chroma is quantised and rebuilt with a mapped qp, e.g. 20 becomes 19; both directions must
    // use the same value.
    const int qpc = model::kChromaQp[qp];
    bool chroma = false;
    for (int p = 1; p < 3; ++p) {
        int dc[4];
        // All four values come from samples outside the 8x8 block, so unlike luma they can be
        // computed before any sub-block is rebuilt.
        model::ChromaDc(cur, p, x / 2, y / 2, dc);
        for (int s = 0; s < 4; ++s) {
            const int sx = x / 2 + (s % 2) * 4, sy = y / 2 + (s / 2) * 4;
            int res[16], out[16];
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    res[4 * j + i] = src.at(p, sx + i, sy + j) - dc[s];
            ForwardQuantise(res, qpc, r.chroma[p - 1][s]);
            model::InverseTransform(r.chroma[p - 1][s], qpc, out);
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    cur.set(p, sx + i, sy + j, model::Clip255(dc[s] + out[4 * j + i]));
            chroma = chroma || AnyNonZero(r.chroma[p - 1][s], 16);
        }
    }
    if (chroma)
        r.pattern |= 16;
    return r;
}

// The whole prediction is known beforehand, so all blocks are quantised first and rebuilt
// afterwards. pred holds rows of 16 values for luma and 8 for each chroma plane; cur receives the
// clipped sum of prediction and decoded residual.
Mpeg4KindEncoder::Residual Mpeg4KindEncoder::interResidual(const ModelPicture& src, ModelPicture& cur, int x, int y,
                                                          int qp, const std::vector<int> pred[3])
{
    Residual r;
    for (int q = 0; q < 4; ++q)
        for (int b = 0; b < 4; ++b) {
            const int ox = (q % 2) * 8 + (b % 2) * 4, oy = (q / 2) * 8 + (b / 2) * 4;
            int res[16];
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    res[4 * j + i] = src.at(0, x + ox + i, y + oy + j) - pred[0][size_t(16 * (oy + j) + ox + i)];
            ForwardQuantise(res, qp, r.luma[q][b]);
            if (AnyNonZero(r.luma[q][b], 16))
                r.pattern |= 1 << q;
        }
    const int qpc = model::kChromaQp[qp];
    for (int p = 1; p < 3; ++p)
        for (int s = 0; s < 4; ++s) {
            const int ox = (s % 2) * 4, oy = (s / 2) * 4;
            int res[16];
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    res[4 * j + i] =
                        src.at(p, x / 2 + ox + i, y / 2 + oy + j) - pred[p][size_t(8 * (oy + j) + ox + i)];
            ForwardQuantise(res, qpc, r.chroma[p - 1][s]);
            // Bit 4 covers both chroma planes: a single nonzero level in Cb or Cr makes
            // writeResidual send all eight sub-blocks.
            if (AnyNonZero(r.chroma[p - 1][s], 16))
                r.pattern |= 16;
        }
    // Uncoded parts take the prediction unchanged: clear their coefficients.
    for (int q = 0; q < 4; ++q)
        if (!((r.pattern >> q) & 1))
            for (auto& blk : r.luma[q])
                std::fill(blk, blk + 16, 0);
    WritePrediction(cur, x, y, pred);
    for (int q = 0; q < 4; ++q)
        for (int b = 0; b < 4; ++b) {
            const int ox = (q % 2) * 8 + (b % 2) * 4, oy = (q / 2) * 8 + (b / 2) * 4;
            int out[16];
            model::InverseTransform(r.luma[q][b], qp, out);
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    cur.set(0, x + ox + i, y + oy + j,
                            model::Clip255(pred[0][size_t(16 * (oy + j) + ox + i)] + out[4 * j + i]));
        }
    for (int p = 1; p < 3; ++p)
        for (int s = 0; s < 4; ++s) {
            const int ox = (s % 2) * 4, oy = (s / 2) * 4;
            int out[16];
            model::InverseTransform(r.chroma[p - 1][s], qpc, out);
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    cur.set(p, x / 2 + ox + i, y / 2 + oy + j,
                            model::Clip255(pred[p][size_t(8 * (oy + j) + ox + i)] + out[4 * j + i]));
        }
    return r;
}

// The caller must already have written the pattern, since it tells which lists follow. Order is
// luma quarters, then Cb, then Cr. The intra flag changes the list type of luma alone; chroma uses
// interList either way.
void Mpeg4KindEncoder::writeResidual(BitWriter& w, const Residual& r, bool intra)
{
    for (int q = 0; q < 4; ++q)
        if ((r.pattern >> q) & 1)
            for (const auto& blk : r.luma[q]) {
                if (intra)
                    w.intraList(blk);
                else
                    w.interList(blk);
            }
    if (r.pattern & 16)
        for (const auto& plane : r.chroma)
            for (const auto& blk : plane)
                w.interList(blk);
}

std::vector<uint8_t> Mpeg4KindEncoder::intra(const ModelPicture& src)
{
    BitWriter w;
    ModelPicture cur(m_s.width, m_s.height);
    for (int y = 0; y < m_s.height; y += 16)
        for (int x = 0; x < m_s.width; x += 16) {
            const Residual r = intraMacroblock(src, cur, x, y, m_s.qpI);
            // The pattern is written inverted: everything coded (31) gives 0, nothing coded gives
            // 31.
            w.ue(uint32_t(31 - r.pattern));
            writeResidual(w, r, true);
            // Filtering comes right after the macroblock, so the DC predictions of the next ones
            // read filtered samples. Moving it to the end of the picture would change the result.
            deblock(cur, x, y, m_s.qpI, r.pattern != 0);
        }
    // Only the newest reference moves; m_old and the stored vectors stay as the last p call left
    // them.
    m_ref = cur;
    ++m_pictures;
    return w.finish();
}

std::vector<uint8_t> Mpeg4KindEncoder::p(const ModelPicture& src)
{
    BitWriter w;
    ModelPicture cur(m_s.width, m_s.height);
    const int mbw = m_s.width / 16, mbh = m_s.height / 16, count = mbw * mbh;
    // Skipped and intra macroblocks never store a vector, so they must read as zero in the
    // following b calls.
    std::fill(m_mvX.begin(), m_mvX.end(), 0);
    std::fill(m_mvY.begin(), m_mvY.end(), 0);
    // Skip choices: unchanged macroblocks, and a few by schedule.
    std::vector<bool> skip(static_cast<size_t>(count));
    for (int m = 0; m < count; ++m) {
        const int x = 16 * (m % mbw), y = 16 * (m / mbw);
        // A luma difference under 64 is less than a quarter per sample. The scheduled skips also
        // hit changed macroblocks; the reconstruction then simply keeps the old content.
        skip[size_t(m)] = Sad(src, m_ref, x, y, x, y) < 64 || (m + m_pictures) % 13 == 5;
    }
    bool readRun = true;
    int pending = 0; // skipped macroblocks still to come from the last run
    for (int m = 0; m < count; ++m) {
        const int x = 16 * (m % mbw), y = 16 * (m / mbw);
        // A run count comes before a macroblock, except directly after a run, where the next one
        // must be coded. For skip, skip, coded, coded the counts are 2 before the first and 0
        // before the fourth. pending holds the true length even when a larger count is written.
        if (readRun) {
            int n = 0;
            while (m + n < count && skip[size_t(m + n)])
                ++n;
            // A run at the picture's end may reach past it.
            w.ue(uint32_t(m + n == count && n ? n + (m % 3) : n));
            pending = n;
        }
        if (pending > 0) {
            CopyColocated(cur, m_ref, x, y);
            --pending;
            readRun = false;
            continue;
        }
        readRun = true;
        // The factor 7 shifts the schedule from picture to picture, so a macroblock position meets
        // different choices over time.
        const int sched = m + 7 * m_pictures;
        if (sched % 23 == 7) {
            w.ue(1);
            const Residual r = intraMacroblock(src, cur, x, y, m_s.qpI);
            w.ue(uint32_t(31 - r.pattern));
            writeResidual(w, r, true);
            // Residuals of intra macroblocks use qpI, while the filter takes its strength from the
            // picture's own qpP.
            deblock(cur, x, y, m_s.qpP, r.pattern != 0);
            continue;
        }
        // Full-sample search, then the scheduled half- and quarter-sample codes.
        int best = INT_MAX, bdx = 0, bdy = 0;
        // Candidates that leave the picture are dropped, not clamped. (0, 0) is always valid, so a
        // best match is always found; on equal sums the first in raster order stays.
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const int rx = x + dx, ry = y + dy;
                if (rx < 0 || ry < 0 || rx > m_s.width - 16 || ry > m_s.height - 16)
                    continue;
                const int s = Sad(src, m_ref, x, y, rx, ry);
                if (s < best) {
                    best = s;
                    bdx = dx;
                    bdy = dy;
                }
            }
        // Vectors that leave the picture, clamped by the decoder.
        if (sched % 29 == 11) {
            // At x = 32 this gives -37, a position 5 columns left of the picture, and a row 24
            // below its height. These raw values are written, while the prediction uses the
            // clamped xp and yp.
            bdx = -x - 5;
            bdy = m_s.height - y + 24;
        }
        // g advances with each step and f after every nine, so 81 consecutive sched values cover
        // every pair. The codes are not chosen for a good match; the residual makes up the
        // difference.
        const int g = sched % 9;
        const int f = m_s.quarterSample ? (sched / 9) % 9 : 0;
        const int xp = Clamp(x + bdx, 0, m_s.width - 16), yp = Clamp(y + bdy, 0, m_s.height - 16);
        std::vector<int> pred[3];
        model::PredictP(m_ref, xp, yp, g, f, pred);
        const Residual r = interResidual(src, cur, x, y, m_s.qpP, pred);
        w.ue(sched % 31 == 3 ? 2 : 0); // any type but 1 is inter
        w.ue(uint32_t(31 - r.pattern));
        w.ue(uint32_t(g));
        if (m_s.quarterSample)
            w.ue(uint32_t(f));
        w.se(bdy);
        w.se(bdx);
        writeResidual(w, r, false);
        // Stored is the clamped vector, not the written one, cut to a signed byte: -160 becomes
        // 96.
        m_mvX[size_t(m)] = int(int8_t(xp - x));
        m_mvY[size_t(m)] = int(int8_t(yp - y));
        deblock(cur, x, y, m_s.qpP, r.pattern != 0);
    }
    // m_old has to take the previous reference before m_ref is overwritten.
    m_old = m_ref;
    m_ref = cur;
    ++m_pictures;
    return w.finish();
}

// Needs both references and the vectors of the last p call. The result goes to m_lastB alone, and
// m_pictures stays put, so B pictures neither serve as references nor shift the schedule of later
// pictures.
std::vector<uint8_t> Mpeg4KindEncoder::b(const ModelPicture& src, int bIndex)
{
    BitWriter w;
    ModelPicture cur(m_s.width, m_s.height);
    const int mbw = m_s.width / 16, mbh = m_s.height / 16;
    const ModelPicture& fwd = m_old;
    const ModelPicture& bwd = m_ref;
    constexpr int kD = 3;
    for (int m = 0; m < mbw * mbh; ++m) {
        const int x = 16 * (m % mbw), y = 16 * (m / mbw);
        const int sched = m + 3 * m_pictures + bIndex;
        const int mx = m_mvX[size_t(m)], my = m_mvY[size_t(m)];
        // The P vector is split over three picture steps. With mx = 6 and bIndex 1 the forward
        // position is x + 2 and the backward one x - 4. Division cuts towards zero, so mx = -4
        // gives -1 and +2.
        const int dfx = x + bIndex * mx / kD, dfy = y + bIndex * my / kD;
        const int dbx = x + (bIndex - kD) * mx / kD, dby = y + (bIndex - kD) * my / kD;
        // The prediction of a type without vectors (direct, average, forward, backward copy).
        auto predictWithoutVectors = [&](int t, std::vector<int>* pred) {
            if (t == 0)
                model::PredictAverage(fwd, dfx, dfy, bwd, dbx, dby, pred);
            else if (t == 1)
                model::PredictAverage(fwd, x, y, bwd, x, y, pred);
            else
                model::PredictFull(t == 2 ? fwd : bwd, x, y, pred);
        };
        int type, coded;
        // Every fourth sched value forces a choice: 0, 4, 8, 12, 16 give types 0 to 4 uncoded, 20
        // to 36 the same types coded. For type 4 the coded value has no effect.
        if (sched % 4 == 0) {
            type = (sched / 4) % 5;
            coded = (sched / 20) % 2;
        } else {
            // The best of the four predicted types, with residual.
            type = 0;
            int best = INT_MAX;
            for (int t = 0; t < 4; ++t) {
                std::vector<int> pred[3];
                predictWithoutVectors(t, pred);
                const int s = SadPred(src, x, y, pred[0]);
                if (s < best) {
                    best = s;
                    type = t;
                }
            }
            coded = 1;
        }
        w.ue(uint32_t(type));
        if (type == 4) {
            const Residual r = intraMacroblock(src, cur, x, y, m_s.qpI);
            w.ue(uint32_t(31 - r.pattern));
            writeResidual(w, r, true);
            // Here the filter depends on the setting alone; an empty pattern does not switch it
            // off as it does for the inter types.
            deblock(cur, x, y, m_s.qpB, m_s.deblockB);
            continue;
        }
        std::vector<int> pred[3];
        // Neither pattern nor vectors follow the 0, and the prediction is stored without
        // deblocking.
        if (!coded) {
            w.ue(0);
            predictWithoutVectors(type, pred);
            WritePrediction(cur, x, y, pred);
            continue;
        }
        // Small searches for the forward and backward vectors.
        auto search = [&](const ModelPicture& ref, int* vx, int* vy) {
            int best = INT_MAX;
            *vx = *vy = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    // Positions are clamped but the vector is kept as tried: at x = 0 the offsets
                    // -2, -1 and 0 all read column 0 and -2 wins. PredictFull clamps in the same
                    // way, so the match holds.
                    const int rx = Clamp(x + dx, 0, m_s.width - 16), ry = Clamp(y + dy, 0, m_s.height - 16);
                    const int s = Sad(src, ref, x, y, rx, ry);
                    if (s < best) {
                        best = s;
                        *vx = dx;
                        *vy = dy;
                    }
                }
            if (sched % 17 == 9) {
                *vx = 40; // leaves the picture on the right at the last column
                *vy = -y - 3;
            }
        };
        int fx = 0, fy = 0, bx = 0, by = 0;
        if (type == 1 || type == 2)
            search(fwd, &fx, &fy);
        if (type == 1 || type == 3)
            search(bwd, &bx, &by);
        if (type == 0)
            model::PredictAverage(fwd, dfx, dfy, bwd, dbx, dby, pred);
        else if (type == 1)
            model::PredictAverage(fwd, x + fx, y + fy, bwd, x + bx, y + by, pred);
        else if (type == 2)
            model::PredictFull(fwd, x + fx, y + fy, pred);
        else
            model::PredictFull(bwd, x + bx, y + by, pred);
        const Residual r = interResidual(src, cur, x, y, m_s.qpB, pred);
        w.ue(uint32_t(1 + sched % 2)); // any nonzero code is coded
        w.ue(uint32_t(31 - r.pattern));
        // Forward vector before backward, each with its vertical part first; type 0 writes none
        // because its positions come from the P vectors.
        if (type == 1 || type == 2) {
            w.se(fy);
            w.se(fx);
        }
        if (type == 1 || type == 3) {
            w.se(by);
            w.se(bx);
        }
        writeResidual(w, r, false);
        deblock(cur, x, y, m_s.qpB, m_s.deblockB && r.pattern != 0);
    }
    m_lastB = cur;
    return w.finish();
}

} // namespace mpeg4kind
