// The H.261 bitstream decoder, packet decoder and block renderer.
#include "codecs/h261/H261Decoder.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "codecs/h261/H261IdctPass.h"
#include "codecs/h261/H261Tables.h"

using namespace h261;

// The steady clock does not jump when the system time is set, which matters because the callers
// work with differences between two readings.
H261ClockMs H261SteadyClock()
{
    return [] {
        return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
    };
}

namespace {

// Lets the "ntsc not supported" notice be given once per process.
std::atomic<bool> g_ntscNotice{true};

// Frame stores of ended decoders, kept for the next ones: the pages of a fresh
// store fault in one by one, which costs more than decoding a few pictures.
class SpareStores {
public:
    // A store of `size` bytes of `fill`.
    std::vector<uint8_t> Take(size_t size, uint8_t fill)
    {
        std::vector<uint8_t> store;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Takes the first spare that is large enough. It is moved out under the lock but
            // filled after the lock is released, so other threads do not wait for the fill.
            for (auto it = m_spares.begin(); it != m_spares.end(); ++it)
                if (it->capacity() >= size) {
                    store = std::move(*it);
                    m_spares.erase(it);
                    break;
                }
        }
        // Reuses the spare's memory, whose capacity was checked above; with no spare found, the
        // memory is allocated here.
        store.assign(size, fill);
        return store;
    }
    void Give(std::vector<uint8_t>&& store)
    {
        // A store that was moved away or not yet set up has no memory and would only use up one of
        // the places.
        if (store.capacity() == 0)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        // When the places are full, the vector stays with the caller, who frees it by overwriting
        // or destroying it.
        if (m_spares.size() < kKept)
            m_spares.push_back(std::move(store));
    }

private:
    static constexpr size_t kKept = 2;
    std::mutex m_mutex; // guards m_spares
    std::vector<std::vector<uint8_t>> m_spares;
};

// Never destroyed: a decoder may end after the statics at process exit.
SpareStores& Spares()
{
    static SpareStores* const spares = new SpareStores;
    return *spares;
}

inline uint8_t Clamp255(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
// Wraps a value into -16..15 modulo 32: 17 becomes -15 and -17 becomes 15.
inline int Wrap5(int v) { return ((v & 31) ^ 16) - 16; }

} // namespace

namespace {

constexpr int32_t kIdct32Bound = 1 << 24;

// One unsigned comparison tests both ends: -2^24 maps to 0, and anything lower wraps to a huge
// number and fails.
inline bool Idct32Fits(int32_t v) { return uint32_t(v + kIdct32Bound) <= uint32_t(2 * kIdct32Bound); }

// The second pass of the transform. The first pass left its results by column, so one value is
// gathered from each column for a pixel row. The prediction is a packed 8x8 block, while out uses
// the stride of its plane.
template <typename T>
inline void IdctRows(const T (*cols)[8], uint8_t* out, int stride, const uint8_t* prediction)
{
    for (int r = 0; r < 8; ++r) {
        T x[8], y[8];
        for (int u = 0; u < 8; ++u)
            x[u] = cols[u][r];
        Idct1d(x, y);
        uint8_t* row = out + r * stride;
        for (int k = 0; k < 8; ++k) {
            // The values are scaled by 32768, and adding half of that rounds: 81920, which stands
            // for 2.5, gives 98304 >> 15 = 3.
            int64_t p = (y[k] + 16384) >> 15;
            if (prediction)
                p += prediction[r * 8 + k];
            row[k] = Clamp255(p);
        }
    }
}

} // namespace

namespace h261 {

// Coefficients are stored column by column, so byte u of the mask covers column u. Entries whose
// mask bit is clear are taken as 0 and not read, because the caller does not clear the block and
// they may hold leftovers.
void InverseDctWide(const int16_t* block, uint64_t mask, uint8_t* out, int stride, const uint8_t* prediction)
{
    const int32_t* scale = GetTables().idctScale;
    int64_t cols[8][8]; // [column u][pixel row]
    for (int u = 0; u < 8; ++u) {
        const uint64_t colMask = (mask >> (u * 8)) & 0xFF;
        if (colMask == 0) {
            std::fill(cols[u], cols[u] + 8, 0);
            continue;
        }
        int64_t x[8];
        for (int v = 0; v < 8; ++v)
            x[v] = (colMask >> v & 1) ? int64_t(block[u * 8 + v]) * scale[u * 8 + v] : 0;
        // With just the first coefficient set, all eight values of the column are equal, so the
        // transform can be left out.
        if (colMask == 1)
            std::fill(cols[u], cols[u] + 8, x[0]);
        else
            Idct1d(x, cols[u]);
    }
    IdctRows(cols, out, stride, prediction);
}

// Runs in 32 bits while the inputs of each pass are within kIdct32Bound (every
// real picture); other blocks take the 64-bit form, so the result is the same.
void InverseDct(const int16_t* block, uint64_t mask, uint8_t* out, int stride, const uint8_t* prediction)
{
    if (InverseDctSparse(block, mask, out, stride, prediction))
        return;
    const int32_t* scale = GetTables().idctScale;
    int32_t cols[8][8]; // [column u][pixel row]
    bool fits = true;
    for (int u = 0; u < 8; ++u) {
        const uint64_t colMask = (mask >> (u * 8)) & 0xFF;
        if (colMask == 0) {
            std::fill(cols[u], cols[u] + 8, 0);
            continue;
        }
        int32_t x[8];
        for (int v = 0; v < 8; ++v) {
            // |block| * 53 800 (the largest scale) stays below 2^31.
            x[v] = (colMask >> v & 1) ? int32_t(block[u * 8 + v]) * scale[u * 8 + v] : 0;
            fits &= Idct32Fits(x[v]);
        }
        // Tested before this column's transform runs, so the 32-bit pass does not see an input
        // beyond the bound. Nothing has been written to out yet, so the wide form can start over
        // from the block.
        if (!fits)
            return InverseDctWide(block, mask, out, stride, prediction);
        if (colMask == 1)
            std::fill(cols[u], cols[u] + 8, x[0]);
        else
            Idct1d(x, cols[u]);
    }
    for (int u = 0; u < 8; ++u)
        for (int r = 0; r < 8; ++r)
            fits &= Idct32Fits(cols[u][r]);
    // The first pass was still exact in 32 bits, but its results are too large for a second pass
    // in that width; they are widened and just the second pass runs in 64 bits.
    if (!fits) {
        int64_t wide[8][8];
        for (int u = 0; u < 8; ++u)
            for (int r = 0; r < 8; ++r)
                wide[u][r] = cols[u][r];
        return IdctRows(wide, out, stride, prediction);
    }
    IdctRows(cols, out, stride, prediction);
}

// Handles blocks whose change is the same along every row or every column, so that eight offsets
// describe all 64 pixels. For FirstColumn the offset is picked by pixel row, otherwise by pixel
// column. On false nothing has been written to out, and InverseDct relies on that to go on with
// the full transform.
bool InverseDctSparse(const int16_t* block, uint64_t mask, uint8_t* out, int stride, const uint8_t* prediction)
{
    int16_t offset[8];
    const SparseKind kind = SparseOffsets(block, mask, offset);
    if (kind == SparseKind::None)
        return false;
    for (int r = 0; r < 8; ++r) {
        uint8_t* line = out + r * stride;
        for (int k = 0; k < 8; ++k) {
            const int v = offset[kind == SparseKind::FirstColumn ? r : k] + (prediction ? prediction[r * 8 + k] : 0);
            line[k] = uint8_t(std::clamp(v, 0, 255));
        }
    }
    return true;
}

// Smooths a packed 8x8 block with weights 1-2-1 in both directions. Border pixels are smoothed
// along their edge alone and corners are copied, so nothing outside the block is read. A lone
// inner pixel of 160 among zeros becomes (640 + 8) >> 4 = 40. in and out must be different arrays,
// since neighbours are read after earlier results were written.
void LoopFilter(const uint8_t* in, uint8_t* out)
{
    auto at = [in](int r, int c) { return int(in[r * 8 + c]); };
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const bool edgeR = r == 0 || r == 7, edgeC = c == 0 || c == 7;
            int v;
            if (edgeR && edgeC)
                v = at(r, c);
            else if (edgeR)
                v = (at(r, c - 1) + 2 * at(r, c) + at(r, c + 1) + 2) >> 2;
            else if (edgeC)
                v = (at(r - 1, c) + 2 * at(r, c) + at(r + 1, c) + 2) >> 2;
            else {
                auto h = [&](int rr) { return at(rr, c - 1) + 2 * at(rr, c) + at(rr, c + 1); };
                v = (h(r - 1) + 2 * h(r) + h(r + 1) + 8) >> 4;
            }
            out[r * 8 + c] = uint8_t(v);
        }
}

} // namespace h261

namespace h261 {

// Chroma has half the resolution in both directions, so one Cb/Cr pair colours a square of two by
// two pixels, and two luma rows share one chroma row.
void ConvertRowPair(uint32_t* out0, uint32_t* out1, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb,
                    const uint8_t* cr, int pairs, const uint32_t* chroma)
{
    for (int i = 0; i < pairs; ++i) {
        const uint32_t e = chroma[size_t(cb[i]) << 8 | cr[i]];
        out0[2 * i] = CBlockRgbRenderer::Pixel(y0[2 * i], e);
        out0[2 * i + 1] = CBlockRgbRenderer::Pixel(y0[2 * i + 1], e);
        out1[2 * i] = CBlockRgbRenderer::Pixel(y1[2 * i], e);
        out1[2 * i + 1] = CBlockRgbRenderer::Pixel(y1[2 * i + 1], e);
    }
}

LoopFilterFn SelectLoopFilter(uint32_t features)
{
#if OX_SIMD_X86
    if (SimdLevelFor(features) != SimdLevel::Plain)
        return &LoopFilterSse2;
#endif
    (void)features;
    return &LoopFilter;
}

ConvertRowPairFn SelectConvertRowPair(uint32_t features)
{
#if OX_SIMD_X86
    // Avx2 is asked for first because the wider test below holds for it too and would pick the
    // SSE2 form.
    if (SimdLevelFor(features) == SimdLevel::Avx2)
        return &ConvertRowPairAvx2;
    if (SimdLevelFor(features) != SimdLevel::Plain)
        return &ConvertRowPairSse2;
#endif
    (void)features;
    return &ConvertRowPair;
}

} // namespace h261

// ---------------------------------------------------------------- renderer

namespace {

// The chroma offsets of every (Cb << 8) | Cr, built once for all renderers.
const std::vector<uint32_t>& ChromaTable()
{
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(65536);
        auto clampOffset = [](double v) { return std::clamp(int(v), -128, 127); };
        for (int i = 0; i < 256; ++i)
            for (int j = 0; j < 256; ++j) {
                // Offsets are limited to a signed byte because Pixel adds them bytewise. Cb = Cr =
                // 128 gives 0, which is grey. Cb 128 with Cr 255 gives red 178 limited to 127,
                // green -90 stored as 0xA6 and blue 0, so the entry is 0x7FA600.
                const int r = clampOffset(1.402 * (j - 128));
                const int b = clampOffset(1.772 * (i - 128));
                const int g = clampOffset(-0.34414 * (i - 128) - 0.71414 * (j - 128));
                t[size_t(i) << 8 | size_t(j)] = uint32_t(r & 0xFF) << 16 | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF);
            }
        return t;
    }();
    return table;
}

} // namespace

// The store starts zeroed; calloc hands out fresh zero pages without writing
// them, so a codec that never renders never touches its store.
CBlockRgbRenderer::CBlockRgbRenderer()
    : m_store(static_cast<uint32_t*>(std::calloc(kStoreBytes / 4, sizeof(uint32_t))), &std::free),
      m_chroma(ChromaTable().data()), m_convert(SelectConvertRowPair(QueryCpuFeatures()))
{
    // CreateH261Codec turns this exception into a null codec.
    if (!m_store)
        throw std::bad_alloc();
}

// Adds the luma value to the three colour offsets in a single 32-bit addition and then repairs the
// bytes that left 0..255. The entry must come from the chroma table, whose top byte is 0.
uint32_t CBlockRgbRenderer::Pixel(uint8_t y, uint32_t entry)
{
    const uint32_t y4 = uint32_t(y) * 0x01010101u;
    uint32_t sum = y4 + entry;
    // A byte overflowed when luma and offset differ in their top bit and the sum's top bit differs
    // from the luma's. Luma 200 plus 100 leaves 0x2C and is flagged; luma 40 minus 90 leaves 0xCE
    // and is flagged too.
    const uint32_t flags = (sum ^ y4) & (y4 ^ entry) & 0x808080u;
    if (flags) {
        const uint32_t bytes = (flags >> 7) * 0xFF; // 0xFF in each flagged byte
        // All three bytes start from the same luma, so one test gives the direction for every
        // flagged byte: bright luma can only have passed 255, dark luma can only have fallen below
        // 0.
        sum = y >= 128 ? (sum | bytes) : (sum & ~bytes);
    }
    return sum & 0xFFFFFFu;
}

CBlockRgbRenderer::Rect CBlockRgbRenderer::ListEntry(int index) const
{
    if (index <= 0 || index >= int(m_rects.size()))
        return {0, 0, 0, 0};
    return m_rects[size_t(index)];
}

// Converts one run of 8x8 blocks, with x0, x1 and y multiples of 8, in four pairs of rows. The
// frame holds luma, then Cb, then Cr without gaps: at 352x288 the Cb plane starts at 101376 and
// the Cr plane at 126720. The output rows are width pixels apart.
void CBlockRgbRenderer::ConvertRun(const uint8_t* frame, int width, int height, int x0, int x1, int y)
{
    const int luma = width * height;
    const uint8_t* cbPlane = frame + luma;
    const uint8_t* crPlane = cbPlane + luma / 4;
    const int cw = width / 2;
    for (int row = y; row < y + 8; row += 2) {
        const uint8_t* y0 = frame + row * width + x0;
        uint32_t* out0 = m_store.get() + size_t(row) * size_t(width) + x0;
        const size_t c = size_t(row / 2) * size_t(cw) + size_t(x0 / 2);
        m_convert(out0, out0 + width, y0, y0 + width, cbPlane + c, crPlane + c, (x1 - x0) / 2, m_chroma);
    }
}

// Converts the blocks changed since the last render and records them as rectangles with exclusive
// right and bottom ends. Neighbouring due blocks of one block row are joined into one run, so both
// the conversion calls and the list stay few.
void CBlockRgbRenderer::Render(uint8_t counter, const uint8_t* frame, int width, int height, const uint8_t* marks)
{
    m_rects.clear();
    const int w8 = width / 8;
    // Marks and counters wrap at 256, so the sign of the difference tells which is newer. With
    // m_last 250, mark 2 gives 248 and is due; a mark equal to m_last gives 0 and is not.
    auto due = [this](uint8_t mark) { return (uint8_t(m_last - mark) & 0x80) != 0; };
    for (int by = 0; by < height / 8; ++by) {
        const uint8_t* row = marks + by * w8;
        int bx = 0;
        while (bx < w8) {
            if (!due(row[bx])) {
                ++bx;
                continue;
            }
            const int x0 = bx;
            while (bx < w8 && due(row[bx]))
                ++bx;
            ConvertRun(frame, width, height, x0 * 8, bx * 8, by * 8);
            m_rects.push_back({x0 * 8, by * 8, bx * 8, by * 8 + 8});
        }
    }
    m_last = counter;
}

// ---------------------------------------------------------------- packet video decoder

CPacketVideoDecoder::CPacketVideoDecoder(H261ClockMs clock) : m_clock(clock ? std::move(clock) : H261SteadyClock())
{
    m_renderTimerMs = m_clock();
}

CPacketVideoDecoder::~CPacketVideoDecoder() = default;

std::string CPacketVideoDecoder::QualityText() const { return {}; }

std::string CPacketVideoDecoder::StatisticsText()
{
    std::string text;
    for (const Stat& s : m_stats) {
        if (!text.empty())
            text += ' ';
        text += s.name + ' ' + std::to_string(s.count);
    }
    return text;
}

void CPacketVideoDecoder::Resize(int width, int height)
{
    m_width = width;
    m_height = height;
    // One mark per 8x8 block, 1584 of them at 352x288. The array may move here, so a pointer
    // handed out earlier has to be set again, as FormatChanged does.
    m_marks.assign(size_t(width) * size_t(height) / 64, 0);
    Redraw();
}

int CPacketVideoDecoder::AddStatistic(const char* name)
{
    if (m_stats.size() >= 16)
        return -1;
    m_stats.push_back({name, 0});
    return int(m_stats.size()) - 1;
}

int32_t CPacketVideoDecoder::StatisticByName(const std::string& name) const
{
    for (const Stat& s : m_stats)
        if (s.name == name)
            return s.count;
    return -1;
}

// Ages the marks, renders if it is time, and moves the counter on. It is called with the finished
// picture, after the blocks of that picture were marked with m_counter.
void CPacketVideoDecoder::RenderStep(const uint8_t* frame)
{
    // A mark 128 steps old would look newer than the last render, as the comparison in Render
    // wraps. With m_counter 200, marks of 72 are raised to 200: such a block is drawn once more
    // and its age starts again.
    const uint8_t aged = m_counter ^ 0x80;
    for (uint8_t& m : m_marks)
        if (m == aged)
            m = m_counter;
    const int64_t now = m_clock();
    if (m_redrawAlways) {
        // Render writes the due blocks alone, so blocks without a change show as white in this
        // mode.
        std::memset(m_renderer.Picture(), 0xFF, CBlockRgbRenderer::kStoreBytes);
        m_renderer.Render(m_counter, frame, m_width, m_height, m_marks.data());
        m_renderTimerMs = now;
        m_pictureReady = true;
    } else if (now - m_renderTimerMs >= m_intervalMs) {
        m_renderer.Render(m_counter, frame, m_width, m_height, m_marks.data());
        m_renderTimerMs = now;
        m_pictureReady = true;
    }
    // The next picture's marks must be ahead of the counter given to Render, or its blocks would
    // not count as due.
    m_counter = uint8_t(m_counter + 1);
}

// Reports a rendered picture once, and not before a full interval has passed since that render:
// with an interval of 100 ms, a render at 1000 is reported from 1100 on.
bool CPacketVideoDecoder::PictureReady()
{
    if (!m_pictureReady || m_clock() - m_renderTimerMs < m_intervalMs)
        return false;
    m_pictureReady = false;
    return true;
}

// ---------------------------------------------------------------- packet decoder

CH261PacketDecoder::CH261PacketDecoder(H261ClockMs clock) : CPacketVideoDecoder(std::move(clock))
{
    // The order has to match the kBadPsc, kBadGob and further indices, because the counts are
    // reached through m_stats by those indices and not by name.
    for (const char* name :
         {"H261-Bad-PSC", "H261-Bad-GOB", "H261-Bad-Syntax", "H261-Bad-fmt", "H261-Fmt-change", "H261-Bad-Header"})
        AddStatistic(name);
    // The bitstream decoders also start in this size, so the marks fit before the first picture
    // header and a stream of this format causes no format change.
    Resize(352, 288);
}

CH261PacketDecoder::~CH261PacketDecoder() = default;

void CH261PacketDecoder::ColourHistogram(uint32_t* counters)
{
    if (!m_bitstream)
        return;
    const int w = m_bitstream->Width(), h = m_bitstream->Height();
    const uint8_t* f = m_bitstream->Reference();
    const uint8_t* cb = f + w * h;
    const uint8_t* cr = cb + w * h / 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int c = (y / 2) * (w / 2) + x / 2;
            // The index is 5 bits of Cr, 5 of Cb and 6 of luma, so counters needs 65536 entries.
            // Mid grey, 128 in all planes, falls on 16 << 11 | 16 << 6 | 32 = 33824. Counts are
            // added to what the array holds.
            counters[(cr[c] >> 3) << 11 | (cb[c] >> 3) << 6 | (f[y * w + x] >> 2)]++;
        }
}

std::string CH261PacketDecoder::QualityText() const
{
    if (!m_bitstream)
        return {};
    return "[q=" + std::to_string(m_bitstream->Quality()) + "]";
}

std::string CH261PacketDecoder::StatisticsText()
{
    // These four are counted inside the bitstream decoder and are copied just here; until this is
    // called, StatisticByName returns their earlier values. The other two are counted directly in
    // m_stats.
    if (m_bitstream) {
        m_stats[kBadPsc].count = m_bitstream->BadStartCodes();
        m_stats[kBadGob].count = m_bitstream->BadGobs();
        m_stats[kBadSyntax].count = m_bitstream->SyntaxErrors();
        m_stats[kBadFmt].count = m_bitstream->BadFormats();
    }
    return CPacketVideoDecoder::StatisticsText();
}

void CH261PacketDecoder::Redraw()
{
    if (!m_bitstream)
        return;
    m_counter = 1;
    std::fill(m_marks.begin(), m_marks.end(), uint8_t(1));
    // Every block is due again, whatever the last render's counter was.
    m_renderer.SetLastCounter(0);
    RenderStep(m_bitstream->Reference());
}

// Runs in the middle of DecodePacket, when a picture header names another size. Resize comes first
// because it replaces the marks array whose address is then passed on, and because its redraw
// changes m_counter.
void CH261PacketDecoder::FormatChanged()
{
    Resize(m_bitstream->Width(), m_bitstream->Height());
    m_bitstream->SetMarks(m_marks.data());
    // Blocks decoded after the change are due at the next render, which the
    // counter of the packet's start (from before the redraw) would not be.
    m_bitstream->SetMarkValue(m_counter);
    m_stats[kFmtChange].count++;
}

// Reads the 4-byte payload header, decodes the data behind it and, on the marker bit, finishes and
// renders the picture. dataLength does not include the header, so payload must hold 4 bytes more
// than that.
void CH261PacketDecoder::Receive(const uint8_t* payload, int dataLength, const CRtpHeader& rtp)
{
    if (!payload || dataLength < 1)
        return;
    if (!m_bitstream) {
        // The first packet's intra flag picks the decoder for the life of this object; later
        // packets do not change it.
        if (payload[0] & 0x02)
            m_bitstream = std::make_unique<CH261IntraDecoder>();
        else
            m_bitstream = std::make_unique<CH261FullDecoder>();
        m_bitstream->SetOwner(this);
        m_bitstream->SetMarks(m_marks.data());
    }
    const uint32_t word = uint32_t(payload[0]) << 24 | uint32_t(payload[1]) << 16 | uint32_t(payload[2]) << 8 | payload[3];
    const int sbit = int(word >> 29), ebit = int(word >> 26) & 7;
    const int quant = int(word >> 10) & 31, hmvd = int(word >> 5) & 31, vmvd = int(word) & 31;
    auto fields = [word](bool swapped, int& gobn, int& mbap) {
        if (swapped) {
            gobn = int(word >> 15) & 15;
            mbap = int(word >> 19) & 31;
        } else {
            gobn = int(word >> 20) & 15;
            mbap = int(word >> 15) & 31;
        }
    };
    int gobn = 0, mbap = 0;
    fields(m_swapped, gobn, mbap);
    // GOB numbers end at 12, so a higher one means the two fields come in the other order. GOB 3
    // with MBAP 26 in swapped order is 11010 0011, which reads as GOB 13 in the usual order. The
    // order found is kept for later packets.
    if (gobn > 12) {
        m_swapped = !m_swapped;
        fields(m_swapped, gobn, mbap);
        if (gobn > 12) {
            m_stats[kBadHeader].count++;
            return;
        }
    }
    // A QCIF picture has three GOB rows: a higher GOBN would address rows
    // outside the frame.
    if (m_bitstream->Format() == CH261PictureDecoder::kQcif && gobn > 6) {
        m_stats[kBadHeader].count++;
        return;
    }
    m_bitstream->SetMarkValue(m_counter);
    m_bitstream->DecodePacket(payload + 4, dataLength, sbit, ebit, mbap, gobn, quant, hmvd, vmvd);
    if (rtp.marker) {
        // Must come before RenderStep: with two frames it makes the finished picture the
        // reference, and the reference is what gets rendered.
        m_bitstream->EndOfPicture();
        RenderStep(m_bitstream->Reference());
    }
}

// ---------------------------------------------------------------- bitstream decoder

CH261PictureDecoder::CH261PictureDecoder()
    : m_idct(SelectInverseDct(QueryCpuFeatures())), m_filter(SelectLoopFilter(QueryCpuFeatures()))
{
    for (int q = 0; q < 32; ++q)
        for (int v = 0; v < 256; ++v) {
            // The second index is the level's byte as an unsigned number. Quantizer 5 with level 3
            // gives 5 * 7 = 35; an even quantizer moves the result one toward zero, so 4 with
            // level 3 gives 27 and with level -3 gives -27.
            const int s = int8_t(uint8_t(v));
            int value;
            if (s > 0)
                value = q * (2 * s + 1) - ((q & 1) == 0 ? 1 : 0);
            else
                value = q * (2 * s - 1) + ((q & 1) == 0 ? 1 : 0);
            m_dequant[q][v] = int16_t(value);
        }
    GetTables();
}

CH261PictureDecoder::~CH261PictureDecoder() { Spares().Give(std::move(m_store)); }

void CH261PictureDecoder::ResetNtscNotice() { g_ntscNotice = true; }

void CH261PictureDecoder::Diagnostic(const char* format, ...)
{
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_lastDiagnostic = text;
    ++m_diagnostics;
}

void CH261PictureDecoder::SetFormat(int format)
{
    m_format = format;
    m_width = format == kCif ? 352 : 176;
    m_height = format == kCif ? 288 : 144;
    m_gobCount = format == kCif ? 12 : 3;
    m_lumaSize = m_width * m_height;
    // State 1 says that both frames hold the same pixels for a macroblock, which is true of a new
    // store filled with one value.
    std::memset(m_states, 1, sizeof m_states);
    for (int g = 0; g < 12; ++g)
        for (int m = 0; m < 33; ++m) {
            // Positions count in 8-pixel blocks, x in the high byte. A GOB is three rows of 11
            // macroblocks; in CIF two GOBs lie side by side. GOB index 3, macroblock 12 gives x =
            // 2 + 22 = 24 and y = 2 + 6 = 8, which is pixel (192, 64).
            int x = 2 * (m % 11), y = 2 * (m / 11);
            if (format == kCif) {
                if (g & 1)
                    x += 22;
                y += 6 * (g / 2);
            } else {
                y += 6 * g;
            }
            m_positions[g][m] = uint16_t(x << 8 | y);
        }
    SetUpFrameStore();
}

// Called with at most 32 bits held; whole words while they last, then bytes,
// then zeros past the end.
inline void CH261PictureDecoder::Refill()
{
    if (m_end - m_data >= 4) {
        uint32_t word;
        std::memcpy(&word, m_data, 4);
        m_bitBuffer = m_bitBuffer << 32 | __builtin_bswap32(word);
        m_data += 4;
        m_bitsInBuffer += 32;
        return;
    }
    while (m_bitsInBuffer <= 56) {
        // Zeros past the end keep every read defined; whether data is left is judged by the
        // consumed count and not by this buffer.
        m_bitBuffer = m_bitBuffer << 8 | (m_data < m_end ? *m_data++ : 0u);
        m_bitsInBuffer += 8;
    }
}

inline unsigned CH261PictureDecoder::Peek(int n)
{
    if (m_bitsInBuffer < n)
        Refill();
    // The unread bits are the lowest m_bitsInBuffer bits. Bits already used stay above them and
    // are masked off here.
    return unsigned(m_bitBuffer >> (m_bitsInBuffer - n)) & ((1u << n) - 1);
}

inline void CH261PictureDecoder::Skip(int n)
{
    m_bitsInBuffer -= n;
    m_consumed += n;
}

inline unsigned CH261PictureDecoder::Read(int n)
{
    const unsigned v = Peek(n);
    Skip(n);
    return v;
}

inline int CH261PictureDecoder::Vlc(const int16_t* table, int bits)
{
    if (m_bitsInBuffer < 16)
        Refill();
    const int16_t entry = table[Peek(bits)];
    Skip(VlcLength(entry));
    return VlcSymbol(entry);
}

int CH261PictureDecoder::DecodePacket(const uint8_t* data, int length, int sbit, int ebit, int mbap, int gobn,
                                      int quant, int hmvd, int vmvd)
{
    m_data = data;
    m_end = data + std::max(length, 0);
    m_bitBuffer = 0;
    m_bitsInBuffer = 0;
    m_consumed = 0;
    Read(sbit & 7);
    // The bits before the first code are not part of the count. With 100 bytes, sbit 3 and ebit 2,
    // m_totalBits becomes 795.
    m_consumed = 0;
    m_totalBits = int64_t(std::max(length, 0)) * 8 - (sbit & 7) - (ebit & 7);

    // The header values let decoding start inside a GOB: m_mba is the macroblock before the first
    // one, so MBAP 4 and an increment of 1 lead to index 5. If the data starts with a GOB header,
    // GobHeader overwrites them.
    m_mba = mbap & 31;
    m_quantRow = quant & 31;
    m_predH = Wrap5(hmvd);
    m_predV = Wrap5(vmvd);
    // QCIF uses the odd GOB numbers 1, 3 and 5 for its rows, and halving gives 0, 1 and 2. CIF
    // numbers 1 to 12 give 0 to 11.
    m_gob = gobn <= 0 ? 0 : (gobn - 1) >> (m_format == kQcif ? 1 : 0);
    if (m_gob >= m_gobCount)
        return 0;

    while (DataRemain()) {
        // Zero bits that fill the last byte of a picture hold no code.
        const int64_t left = BitsLeft();
        if (left < 16 && Peek(int(left)) == 0)
            break;
        const int r = Macroblock(m_gob);
        if (r == 0)
            continue;
        if (r == kMbaStartCode) {
            const int g = GobHeader();
            if (g < 0) {
                ++m_syntaxErrors;
                return 0;
            }
            m_gob = g;
            continue;
        }
        // Codes have no fixed length, so after an error the next boundary is unknown and the rest
        // of the packet is given up. Macroblocks decoded so far stay, and the next packet starts
        // from its own header values.
        Diagnostic("expected GOB startcode");
        ++m_syntaxErrors;
        return 0;
    }
    return 1;
}

// Entered after a start code was consumed. GOB number 0 announces a picture header, after which
// another start code and number are read in the same loop. Returns the GOB index, or -1 when the
// packet has to be given up.
int CH261PictureDecoder::GobHeader()
{
    // The first increment of 1 then leads to macroblock 0.
    m_mba = -1;
    m_predH = m_predV = 0;
    for (;;) {
        const int gn = int(Read(4));
        if (gn == 0) {
            PictureHeader();
            // A further GOB header needs at least 16 bits of start code and 4 of number; with
            // less, the packet ends behind the picture header.
            if (BitsLeft() < 20)
                return 0;
            const unsigned code = Read(16);
            if (code != 0x0001) {
                Diagnostic("bad start code %04x", code);
                ++m_badStartCodes;
                return -1;
            }
            continue;
        }
        const int index = (gn - 1) >> (m_format == kQcif ? 1 : 0);
        if (index >= m_gobCount) {
            Diagnostic("gob number too big (%d>%d)", index, m_gobCount);
            return -1;
        }
        m_quantRow = int(Read(5));
        m_quality = m_quantRow;
        // Each spare byte is announced by a 1 bit. Cut-off data ends the loop, because reads past
        // the end give 0.
        while (Read(1))
            Read(8); // GSPARE
        return index;
    }
}

void CH261PictureDecoder::PictureHeader()
{
    Read(5); // temporal reference
    const unsigned ptype = Read(6);
    const int format = (ptype & 4) ? kCif : kQcif;
    if (format != m_format) {
        // Replaces the frame store before the owner is told, because FormatChanged reads the new
        // size and redraws from the new reference.
        SetFormat(format);
        if (m_owner)
            m_owner->FormatChanged();
    }
    while (Read(1)) {
        const unsigned spare = Read(8);
        if (spare == 0x8C && m_format == kCif && g_ntscNotice.exchange(false))
            Diagnostic("ntsc not supported");
    }
}

// Decodes one macroblock: address, type, optional quantizer, vector and block pattern, then four
// luma and two chroma blocks. Returns 0 to go on; a start code or an error comes back as a
// negative value, which DecodePacket tells apart.
int CH261PictureDecoder::Macroblock(int gob)
{
    const Tables& t = GetTables();
    const int increment = Vlc(t.mba, kMbaBits);
    if (increment <= 0)
        return increment;
    m_mba += increment;
    if (m_mba > 32) {
        Diagnostic("mba too big %d", m_mba);
        return -2;
    }
    // The type of the macroblock decoded before this one is needed below, to decide whether its
    // vector may serve as prediction.
    const int previous = m_flags;
    m_flags = Vlc(t.mtype, kMtypeBits);
    if (m_flags & kMquant)
        m_quantRow = int(Read(5));
    if (m_flags & kMvd) {
        int h = Vlc(t.mvd, kMvdBits);
        int v = Vlc(t.mvd, kMvdBits);
        // The vector is coded as a difference just when the preceding macroblock had one, is the
        // direct neighbour and lies in the same row; 0, 11 and 22 start the rows. In other cases
        // the coded value is the vector itself.
        if ((previous & kMvd) && increment == 1 && m_mba != 0 && m_mba != 11 && m_mba != 22) {
            h += m_predH;
            v += m_predV;
        }
        // Vectors wrap modulo 32: a prediction of 14 plus a difference of 5 gives 19, which stands
        // for -13.
        m_mvH = m_predH = Wrap5(h);
        m_mvV = m_predV = Wrap5(v);
    }
    // Types without a block pattern but with coefficients code all six blocks.
    int cbp = 63;
    if (m_flags & kCbp) {
        cbp = Vlc(t.cbp, kCbpBits);
        if (cbp <= 0 || cbp > 63) {
            Diagnostic("cbp invalid %x", unsigned(cbp));
            return -2;
        }
    }
    const uint16_t pos = m_positions[gob][m_mba];
    const int x = (pos >> 8) * 8, y = (pos & 0xFF) * 8;
    if (x + 16 > m_width || y + 16 > m_height)
        return -2; // cannot happen with a valid GOB index; keeps the store safe
    uint8_t* cur = m_current;
    const uint8_t* ref = m_reference;
    const int cw = m_width / 2, ch = m_height / 2;
    struct BlockPlace {
        int bit, x, y;
    };
    const BlockPlace luma[4] = {{0x20, x, y}, {0x10, x + 8, y}, {0x08, x, y + 8}, {0x04, x + 8, y + 8}};
    int16_t block[64];
    for (int i = 0; i < 6; ++i) {
        // The pattern's highest bit belongs to the first block: 0x21 codes the upper left luma
        // block and the Cr block.
        const bool coded = (m_flags & kTcoeff) && (cbp & (0x20 >> i));
        uint64_t mask = 0;
        if (coded)
            mask = BlockCoefficients(block);
        if (i < 4)
            ReconstructBlock(coded, block, mask, luma[i].x, luma[i].y, m_width, cur, ref, m_width,
                             m_height, 1);
        else {
            const int offset = m_lumaSize + (i == 5 ? m_lumaSize / 4 : 0);
            ReconstructBlock(coded, block, mask, x / 2, y / 2, cw, cur + offset, ref + offset, cw, ch, 2);
        }
    }
    // Tells EndOfPicture that the current frame holds newer pixels here than the reference.
    m_states[gob][m_mba] = 2;
    if (m_marks) {
        const int w8 = m_width / 8;
        const int idx = (y / 8) * w8 + x / 8;
        m_marks[idx] = m_marks[idx + 1] = m_marks[idx + w8] = m_marks[idx + w8 + 1] = m_markValue;
    }
    return 0;
}

// Reads the coefficients of one block, dequantized, and returns a mask of the entries written. The
// rest of block is left as it was, so users must go by the mask.
uint64_t CH261PictureDecoder::BlockCoefficients(int16_t* block)
{
    const Tables& t = GetTables();
    const int16_t* dq = m_dequant[m_quantRow];
    uint64_t mask = 0;
    int pos = 0;
    if (!(m_flags & kCbp)) {
        int v = int(Read(8));
        // The fixed 8-bit code 255 stands for 128: 128 * 8 = 1024, which ReconstructBlock turns
        // into (1024 + 4) >> 3 = 128, mid grey.
        if (v == 255)
            v = 128;
        block[0] = (m_flags & kIntra) ? int16_t(v * 8) : dq[v];
        mask = 1;
        pos = 1;
    } else if (Peek(1)) {
        const unsigned v = Read(2);
        block[0] = dq[(v & 1) ? 0xFF : 0x01];
        mask = 1;
        pos = 1;
    }
    for (;;) {
        // One refill covers the longest symbol: an escape with its 14 bits.
        if (m_bitsInBuffer < 20)
            Refill();
        const unsigned top = unsigned(m_bitBuffer >> (m_bitsInBuffer - kTcoeffBits)) & ((1u << kTcoeffBits) - 1);
        const int16_t entry = t.tcoeff[top];
        Skip(VlcLength(entry));
        const int sym = VlcSymbol(entry);
        if (sym == kTcoeffEob)
            break;
        if (sym == kSymIllegal) {
            Diagnostic("illegal symbol in block");
            break;
        }
        int run, level;
        if (sym == kTcoeffEscape) {
            // An escape carries a 6-bit run and a signed 8-bit level: 0x05FE is run 5 and level
            // -2.
            const unsigned v = Read(14);
            run = int(v >> 8);
            level = int8_t(uint8_t(v & 0xFF));
        } else {
            run = sym & 31;
            level = (((sym >> 5) & 31) ^ 16) - 16;
        }
        pos += run;
        // Tested before the zigzag lookup, which has 64 places. Reading of the block stops here,
        // but the coefficients gathered so far are still used.
        if (pos > 63) {
            Diagnostic("bad run length %d (r %d, v %d)", pos, run, level);
            break;
        }
        const int idx = t.zigzag[pos];
        block[idx] = dq[uint8_t(level)];
        mask |= uint64_t(1) << idx;
        ++pos;
    }
    return mask;
}

void CH261PictureDecoder::ReconstructBlock(bool coded, const int16_t* block, uint64_t mask, int x, int y, int stride,
                                           uint8_t* current, const uint8_t* reference, int planeWidth, int planeHeight,
                                           int scale)
{
    uint8_t* out = current + y * stride + x;
    if (m_flags & kIntra) {
        if (!coded) {
            const uint8_t* src = reference + y * stride + x;
            // In the single-frame decoder source and target are the same bytes, and nothing has to
            // be done.
            if (src != out)
                for (int r = 0; r < 8; ++r)
                    std::memmove(out + r * stride, src + r * stride, 8);
        } else if (mask == 1) {
            const uint8_t v = Clamp255((int(block[0]) + 4) >> 3);
            for (int r = 0; r < 8; ++r)
                std::memset(out + r * stride, v, 8);
        } else {
            m_idct(block, mask, out, stride, nullptr);
        }
        return;
    }
    int dx = 0, dy = 0;
    if (m_flags & kMvd) {
        // Chroma (scale 2) halves the vector toward zero; a constant divisor
        // spares a division per block.
        dx = scale == 1 ? m_mvH : m_mvH / 2;
        dy = scale == 1 ? m_mvV : m_mvV / 2;
    }
    // A vector pointing outside the picture is held at its edge.
    const int px = std::clamp(x + dx, 0, planeWidth - 8), py = std::clamp(y + dy, 0, planeHeight - 8);
    const uint8_t* src = reference + py * stride + px;
    // The filter flag takes effect just for macroblocks that also carry a vector.
    const bool filter = (m_flags & kMvd) && (m_flags & kFil);
    // Two frames never overlap: an unfiltered prediction without
    // coefficients goes straight across. One frame (the intra-only variant)
    // may overlap itself, so the prediction is taken whole first.
    if (!coded && !filter && m_current != m_reference) {
        for (int r = 0; r < 8; ++r)
            std::memcpy(out + r * stride, src + r * stride, 8);
        return;
    }
    uint8_t pred[64], filtered[64];
    for (int r = 0; r < 8; ++r)
        std::memcpy(pred + r * 8, src + r * stride, 8);
    const uint8_t* p = pred;
    if (filter) {
        m_filter(pred, filtered);
        p = filtered;
    }
    if (!coded) {
        for (int r = 0; r < 8; ++r)
            std::memcpy(out + r * stride, p + r * 8, 8);
    } else {
        m_idct(block, mask, out, stride, p);
    }
}

// SetFormat calls the virtual SetUpFrameStore, which reaches this class's version from this
// constructor but would not from the base class's.
CH261FullDecoder::CH261FullDecoder() { SetFormat(kCif); }

void CH261FullDecoder::SetUpFrameStore()
{
    const size_t frame = size_t(m_lumaSize) * 3 / 2;
    // Given back before the new one is taken, so that a store large enough can be used again at
    // once.
    Spares().Give(std::move(m_store));
    m_store = Spares().Take(2 * frame, 128);
    m_current = m_store.data();
    m_reference = m_store.data() + frame;
}

void CH261FullDecoder::EndOfPicture()
{
    const int cw = m_width / 2;
    for (int g = 0; g < m_gobCount; ++g)
        for (int m = 0; m < 33; ++m) {
            // A macroblock decoded in this picture goes from 2 to 0: after the swap just the
            // reference has its pixels. If the next picture skips it, it is copied across and
            // becomes 1, both frames equal, so further skipped pictures cost no copy.
            uint8_t& state = m_states[g][m];
            if (state == 0) {
                const int x = (MacroblockPosition(g, m) >> 8) * 8, y = (MacroblockPosition(g, m) & 0xFF) * 8;
                for (int r = 0; r < 16; ++r)
                    std::memcpy(m_current + (y + r) * m_width + x, m_reference + (y + r) * m_width + x, 16);
                for (int plane = 0; plane < 2; ++plane) {
                    const int off = m_lumaSize + plane * (m_lumaSize / 4);
                    for (int r = 0; r < 8; ++r) {
                        const int o = off + (y / 2 + r) * cw + x / 2;
                        std::memcpy(m_current + o, m_reference + o, 8);
                    }
                }
                state = 1;
            } else if (state == 2) {
                state = 0;
            }
        }
    // Swaps pointers, not pixels. The copies above must be done by now, since the old reference
    // becomes the target of the next picture.
    std::swap(m_current, m_reference);
}

CH261IntraDecoder::CH261IntraDecoder() { SetFormat(kCif); }

void CH261IntraDecoder::SetUpFrameStore()
{
    Spares().Give(std::move(m_store));
    m_store = Spares().Take(size_t(m_lumaSize) * 3 / 2, 128);
    // With one frame for both roles, macroblocks that a picture leaves out simply keep their
    // pixels.
    m_current = m_reference = m_store.data();
}
