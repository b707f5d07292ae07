// A test encoder of the MPEG-4-kind format: codes pictures as intra, P and B
// payloads with scheduled choices (every half- and quarter-sample code, skip
// runs, clamped vectors, every B type with and without residual) and keeps its
// own reconstruction, made through the slow model, as the decoder must show it.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/mpeg4kind/Mpeg4KindModel.h"
#include "tools/mpeg4kind/Mpeg4KindWriter.h"

namespace mpeg4kind {

struct EncoderSettings {
    int width = 352, height = 288;
    int qpI = 15, qpP = 15, qpB = 20;
    bool quarterSample = false;
    bool deblockB = true;
};

class Mpeg4KindEncoder {
public:
    explicit Mpeg4KindEncoder(const EncoderSettings& s);

    // Each returns the payload; the reconstruction is what the decoder shows.
    // Intra: the new picture becomes the newest reference.
    std::vector<uint8_t> intra(const ModelPicture& src);
    // P: the newest reference becomes the older one, the new picture the newest.
    std::vector<uint8_t> p(const ModelPicture& src);
    // B number bIndex (1 or 2) between the older and the newest reference.
    std::vector<uint8_t> b(const ModelPicture& src, int bIndex);

    const ModelPicture& newest() const { return m_ref; }
    const ModelPicture& older() const { return m_old; }
    const ModelPicture& lastB() const { return m_lastB; }

private:
    // Coefficients of one macroblock: luma blocks by quarter and block, then
    // the four sub-blocks of Cb and of Cr.
    struct Residual {
        int pattern = 0;
        int luma[4][4][16] = {};
        int chroma[2][4][16] = {};
    };
    Residual intraMacroblock(const ModelPicture& src, ModelPicture& cur, int x, int y, int qp);
    Residual interResidual(const ModelPicture& src, ModelPicture& cur, int x, int y, int qp,
                           const std::vector<int> pred[3]);
    static void writeResidual(BitWriter& w, const Residual& r, bool intra);
    void deblock(ModelPicture& cur, int x, int y, int k, bool flag);

    EncoderSettings m_s;
    ModelPicture m_ref, m_old, m_lastB;
    std::vector<int> m_mvX, m_mvY;
    int m_pictures = 0;
};

// Quantised coefficients (raster order) of a 4x4 residual at qp.
void ForwardQuantise(const int residual[16], int qp, int coef[16]);

} // namespace mpeg4kind
