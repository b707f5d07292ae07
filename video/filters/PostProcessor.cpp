/*
 * Runs each decoded picture through DeblockPicture, plane by plane, with strengths worked out
 * afresh for that picture. init stores the settings, allocate makes the buffers, and process then
 * derives m_working from m_configured, the running quantiser average and the sharpness factor
 * before it filters. m_configured is left unscaled, so no picture inherits the scaling of the one
 * before. Until allocate has succeeded, process hands its input back. The history and block tables
 * exist only with PP_TEMPORAL, so a change of that flag goes through init and allocate again.
 */
#include "video/filters/PostProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>

#include "core/data/AlignedMemory.h"
#include "core/data/CpuFeatures.h"

namespace {

// Checked for both sides in allocate, so the largest picture buffer is 16384 * 16384 * 3 / 2 =
// 402,653,184 bytes.
constexpr int kMaxPictureSide = 16384;
// The quantiser scale: an average of 31 or more turns sharpening off.
constexpr double kMaxQuantiser = 30.0;

size_t pictureBytes(int width, int height)
{
    return static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
}

// Chroma planes of the own layout: U at width x height, V a quarter further.
uint8_t* chromaU(uint8_t* picture, int width, int height)
{
    return picture + static_cast<size_t>(width) * static_cast<size_t>(height);
}

// For 720 x 576, U starts at byte 414,720 and V at 414,720 + 103,680 = 518,400; the buffer ends at
// 622,080.
uint8_t* chromaV(uint8_t* picture, int width, int height)
{
    return chromaU(picture, width, height) + static_cast<size_t>(width) * static_cast<size_t>(height) / 4;
}

// Bytes of the temporal block table of plane 0 (Y), 1 (U) or 2 (V).
size_t tableBytes(int plane, int width, int height)
{
    const int sub = plane == 0 ? 0 : 1;
    return static_cast<size_t>(RecursiveFilterTableEntries(width >> sub, height >> sub)) * sizeof(int32_t);
}

} // namespace

void CPostProcessor::init(const PostProcessorParams& params, bool adaptive, int width, int height, int decayCount,
                          double decayBase, uint8_t* buffer)
{
    release();
    QueryCpuFeatures();
    m_configured = params;
    m_working = params;
    m_adaptive = adaptive;
    m_width = width;
    m_height = height;
    // At least 1, because the exponent below divides by it.
    m_decayCount = std::max(decayCount, 1);
    // NaN needs its own test, since clamp would let it through.
    m_decayBase = std::isnan(decayBase) ? 0.0 : std::clamp(decayBase, 0.0, 1.0);
    // The decayCount-th root: with base 0.5 and count 4 the factor is about 0.841, and four
    // pictures multiply up to 0.5.
    m_decay = std::pow(m_decayBase, 1.0 / m_decayCount);
    m_ownerBuffer = buffer;
    m_sum = m_weight = 0;
    m_sharpness = 0;
    m_firstPicture = true;
}

int CPostProcessor::allocate()
{
    release();
    if (m_width <= 0 || m_height <= 0 || m_width > kMaxPictureSide || m_height > kMaxPictureSide)
        return PictureFilterBadParameter;
    // Failures are gathered in ok, so a single release below undoes whatever was obtained.
    bool ok = true;
    if (!m_ownerBuffer) {
        m_picture = static_cast<uint8_t*>(AllocAligned(pictureBytes(m_width, m_height), 8));
        ok = ok && m_picture;
    }
    m_lineBuffer = static_cast<uint8_t*>(AllocAligned(static_cast<size_t>(m_width) + 2, 8));
    ok = ok && m_lineBuffer;
    if (m_configured.flags & PP_TEMPORAL) {
        m_history = static_cast<uint8_t*>(AllocAligned(pictureBytes(m_width, m_height), 8));
        ok = ok && m_history;
        if (m_history)
            std::memset(m_history, 0, pictureBytes(m_width, m_height));
        for (int i = 0; i < 3; ++i) {
            const size_t bytes = tableBytes(i, m_width, m_height);
            m_tables[i] = static_cast<int32_t*>(AllocAligned(bytes, 8));
            ok = ok && m_tables[i];
            if (m_tables[i])
                std::memset(m_tables[i], 0, bytes);
        }
    }
    if (!ok) {
        release();
        return PictureFilterNoMemory;
    }
    m_allocated = true;
    restart();
    return PictureFilterOk;
}

// Frees what allocate made and leaves m_ownerBuffer alone, which is why allocate can call this
// first and still use the owner's picture. Nulling the pointers keeps a second call from freeing
// the same memory again.
void CPostProcessor::release()
{
    FreeAligned(m_picture);
    FreeAligned(m_history);
    FreeAligned(m_lineBuffer);
    m_picture = m_history = m_lineBuffer = nullptr;
    for (auto& t : m_tables) {
        FreeAligned(t);
        t = nullptr;
    }
    m_allocated = false;
}

void CPostProcessor::restart()
{
    m_sum = m_weight = 0;
    m_firstPicture = true;
}

int CPostProcessor::setParams(const PostProcessorParams& params)
{
    // The exclusive or leaves PP_TEMPORAL set only when old and new flags differ in it. Other
    // changes need no new buffers and keep the quantiser average and the history.
    if ((params.flags ^ m_configured.flags) & PP_TEMPORAL) {
        // init sets the sharpness back to 0, so it is carried across the rebuild.
        const double sharpness = m_sharpness;
        init(params, m_adaptive, m_width, m_height, m_decayCount, m_decayBase, m_ownerBuffer);
        m_sharpness = sharpness;
        return allocate();
    }
    m_configured = params;
    m_working = params;
    return PictureFilterOk;
}

int CPostProcessor::reconfigure(const PostProcessorParams& params, bool adaptive, int width, int height,
                                int decayCount, uint8_t* buffer)
{
    uint8_t* const newBuffer = buffer ? buffer : m_ownerBuffer;
    if (width != m_width || height != m_height || newBuffer != m_ownerBuffer ||
        ((params.flags ^ m_configured.flags) & PP_TEMPORAL)) {
        const double sharpness = m_sharpness;
        init(params, adaptive, width, height, decayCount, m_decayBase, newBuffer);
        m_sharpness = sharpness;
        return allocate();
    }
    // Size, buffer and PP_TEMPORAL are unchanged here, so setParams takes its plain branch and
    // allocates nothing.
    m_adaptive = adaptive;
    m_decayCount = std::max(decayCount, 1);
    m_decay = std::pow(m_decayBase, 1.0 / m_decayCount);
    restart();
    return setParams(params);
}

void CPostProcessor::setSharpness(double factor)
{
    // The floor of -1 keeps the multiplier factor + 1 from going negative; NaN counts as 0, which
    // leaves the strength unchanged.
    m_sharpness = std::isnan(factor) ? 0.0 : std::max(factor, -1.0);
}

void CPostProcessor::adapt(const uint8_t* qp, int qpPitch, int qpExtra)
{
    const PlaneDeblockerParams& configured = m_configured.sharpening;
    PlaneDeblockerParams& working = m_working.sharpening;
    // Starting from the configured values keeps the scaling of earlier pictures from piling up.
    // With adaptation off these are already the result.
    working.sharpenAmount = configured.sharpenAmount;
    working.sharpenActivity = configured.sharpenActivity;
    working.borderAttenuation = configured.borderAttenuation;
    if (!m_adaptive)
        return;
    // Pictures below 16 x 16 have no macroblock of their own; they count with
    // qpExtra alone, or not at all.
    const int cols = m_width / 16, rows = m_height / 16;
    bool haveMean = false;
    double mean = 0;
    if (qp && cols > 0 && rows > 0) {
        int64_t total = 0;
        for (int r = 0; r < rows; ++r) {
            const uint8_t* row = qp + static_cast<ptrdiff_t>(r) * qpPitch;
            for (int c = 0; c < cols; ++c)
                total += row[c];
        }
        mean = static_cast<double>(total) / (static_cast<double>(cols) * rows);
        haveMean = true;
        // A table mean of 20 with a qpExtra of 10 counts as 15.
        if (qpExtra > 0)
            mean = (mean + qpExtra) / 2;
    } else if (qpExtra > 0) {
        mean = qpExtra;
        haveMean = true;
    }
    // Dividing the decayed sum by the decayed weight gives a true average from the first picture
    // on. With decay 0.5, means of 10 and then 20 give 25 / 1.5, about 16.7. A picture without a
    // quantiser leaves both values as they are.
    if (haveMean) {
        m_sum = mean + m_decay * m_sum;
        m_weight = m_decay * m_weight + 1;
    }
    // No quantiser has been seen since the restart, so the configured strengths stay.
    if (m_weight <= 0)
        return;
    // An average of 1 or less gives scale 1, 16 gives (30 - 15) / 30 = 0.5, and 31 gives 0.
    const double t = std::clamp(m_sum / m_weight - 1, 0.0, kMaxQuantiser);
    const double scale = (kMaxQuantiser - t) / kMaxQuantiser;
    working.sharpenAmount = scale * configured.sharpenAmount;
    working.sharpenActivity = scale * configured.sharpenActivity;
    working.borderAttenuation = scale * configured.borderAttenuation;
}

PostProcessorPlanes CPostProcessor::process(const PostProcessorPlanes& input, const uint8_t* qp, int qpPitch,
                                            int qpExtra, int qpCols, int qpRows)
{
    if (qpCols <= 0 || qpRows <= 0) {
        qpCols = std::max(1, m_width / 16);
        qpRows = std::max(1, m_height / 16);
    }
    if (!m_allocated || !input.y || !input.u || !input.v)
        return input;
    // Runs before the test for empty flags, so the average keeps following the stream while no
    // filter is on.
    adapt(qp, qpPitch, qpExtra);
    // Multiplies values that adapt has just reset, so the order matters. A factor of 0.5 gives 1.5
    // times the strength, and -1 gives none.
    m_working.sharpening.sharpenAmount *= m_sharpness + 1;
    m_working.sharpening.sharpenActivity *= m_sharpness + 1;

    if (m_configured.flags & PP_TEMPORAL) {
        if (m_firstPicture) {
            // The first picture only fills the history.
            m_working.t1 = m_working.t2 = m_working.t3 = 0;
            for (int i = 0; i < 3; ++i)
                std::memset(m_tables[i], 0, tableBytes(i, m_width, m_height));
            m_firstPicture = false;
        } else {
            // The zeros set for the first picture must not outlast it.
            m_working.t1 = m_configured.t1;
            m_working.t2 = m_configured.t2;
            m_working.t3 = m_configured.t3;
        }
    }
    if (m_configured.flags == 0)
        return input;

    const int cw = m_width / 2, ch = m_height / 2;
    PostProcessorPlanes out;
    uint8_t* historyY = m_history;
    uint8_t* historyU = m_history ? chromaU(m_history, m_width, m_height) : nullptr;
    uint8_t* historyV = m_history ? chromaV(m_history, m_width, m_height) : nullptr;
    if (m_ownerBuffer) {
        // The owner's picture has the input's layout; a pitch that cannot
        // hold a row (or runs upwards) is replaced by the row size.
        out.y = m_ownerBuffer;
        out.yPitch = input.yPitch >= m_width ? input.yPitch : m_width;
        out.uPitch = input.uPitch >= cw ? input.uPitch : cw;
        out.vPitch = input.vPitch >= cw ? input.vPitch : cw;
        // The owner's buffer must hold all rows at these pitches. With 576 luma rows at pitch 736,
        // U starts at byte 423,936.
        out.u = out.y + static_cast<ptrdiff_t>(m_height) * out.yPitch;
        out.v = out.u + static_cast<ptrdiff_t>(ch) * out.uPitch;
    } else {
        out.y = m_picture;
        out.yPitch = m_width;
        out.u = chromaU(m_picture, m_width, m_height);
        out.v = chromaV(m_picture, m_width, m_height);
        out.uPitch = out.vPitch = cw;
    }
    // Luma is filtered whenever a flag is set. Without PP_TEMPORAL the history and table pointers
    // are null.
    DeblockPicture(out.y, out.yPitch, historyY, m_width, m_tables[0], input.y, input.yPitch, qp, qpPitch, qpCols, qpRows, 4,
                   m_lineBuffer, m_width, m_height, m_working);

    const int flags = m_configured.flags;
    const PlaneDeblockerParams& sharpening = m_working.sharpening;
    // With PP_SHARPEN as the only flag, processChroma does not count; chromaSharpen and a positive
    // amount decide.
    const bool filterChroma =
        (m_configured.processChroma && flags != PP_SHARPEN) ||
        (sharpening.chromaSharpen && sharpening.sharpenAmount > 0 && (flags & PP_SHARPEN));
    if (!filterChroma) {
        // The result then mixes filtered luma with the caller's own chroma, so the input must stay
        // valid as long as the result is used.
        out.u = input.u;
        out.uPitch = input.uPitch;
        out.v = input.v;
        out.vPitch = input.vPitch;
        return out;
    }
    // A copy, so that clearing the amount for chroma does not alter what workingParams reports.
    PostProcessorParams chroma = m_working;
    if (!sharpening.chromaSharpen)
        chroma.sharpening.sharpenAmount = 0;
    DeblockPicture(out.u, out.uPitch, historyU, cw, m_tables[1], input.u, input.uPitch, qp, qpPitch, qpCols, qpRows, 3, m_lineBuffer,
                   cw, ch, chroma);
    DeblockPicture(out.v, out.vPitch, historyV, cw, m_tables[2], input.v, input.vPitch, qp, qpPitch, qpCols, qpRows, 3, m_lineBuffer,
                   cw, ch, chroma);
    return out;
}
