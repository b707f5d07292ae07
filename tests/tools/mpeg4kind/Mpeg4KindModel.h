// A slow, literal transcription of the MPEG-4-kind reconstruction rules:
// the inverse transform, the intra DC predictions, the half- and
// quarter-sample interpolation, the B predictions and the deblocking filter.
// It shares no code with the decoder; the test writer reconstructs through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mpeg4kind {

// A picture with three planes: Y (w x h), Cb and Cr (w/2 x h/2).
struct ModelPicture {
    int w = 0, h = 0;
    std::vector<uint8_t> y, cb, cr;
    ModelPicture() = default;
    ModelPicture(int width, int height, uint8_t luma = 16, uint8_t chroma = 128);
    std::vector<uint8_t>& plane(int p) { return p == 0 ? y : p == 1 ? cb : cr; }
    const std::vector<uint8_t>& plane(int p) const { return p == 0 ? y : p == 1 ? cb : cr; }
    int planeWidth(int p) const { return p == 0 ? w : w / 2; }
    int planeHeight(int p) const { return p == 0 ? h : h / 2; }
    int at(int p, int x, int yy) const { return plane(p)[size_t(yy) * size_t(planeWidth(p)) + size_t(x)]; }
    void set(int p, int x, int yy, int v) { plane(p)[size_t(yy) * size_t(planeWidth(p)) + size_t(x)] = uint8_t(v); }
    // Y, then Cr, then Cb, as the decoder writes its pictures.
    std::vector<uint8_t> yv12() const;
};

namespace model {

extern const int kFactor[32];
extern const int kChromaQp[32];

int Clip255(int v);
// Residual of coefficient block k (k[row][column] at 4 * row + column).
void InverseTransform(const int k[16], int qp, int residual[16]);
// DC value of the 4x4 luma block at (bx, by) of the current picture.
int LumaDc(const ModelPicture& cur, int bx, int by);
// The four DC values of the 8x8 chroma block at (cx, cy) of plane p (1 or 2).
void ChromaDc(const ModelPicture& cur, int p, int cx, int cy, int dc[4]);
// Interpolated samples of plane p: between columns, between rows, centre.
int Hor(const ModelPicture& ref, int p, int x, int y);
int Ver(const ModelPicture& ref, int p, int x, int y);
int Centre(const ModelPicture& ref, int p, int x, int y);
// Prediction of one inter macroblock: luma 16x16 (out[0], 256), Cb and Cr 8x8
// (out[1], out[2], 64 each), for the clamped full-sample origin (x, y) and codes g, f.
void PredictP(const ModelPicture& ref, int x, int y, int g, int f, std::vector<int> out[3]);
// Full-sample block of a reference, origin clamped, and the average of two.
void PredictFull(const ModelPicture& ref, int x, int y, std::vector<int> out[3]);
void PredictAverage(const ModelPicture& a, int ax, int ay, const ModelPicture& b, int bx, int by,
                    std::vector<int> out[3]);
// Deblocks the macroblock at (x, y) with filter index k.
void Deblock(ModelPicture& pic, int x, int y, int k);

} // namespace model
} // namespace mpeg4kind
