#include "render/rtp/PayloadDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/base/DecoderBase.h"
#include "codecs/DecoderHost.h"
#include "codecs/output/FrameOutput.h"
#include "codecs/jpeg/JpegDecoder.h"
#include "codecs/jpeg/JpegErrors.h"
#include "codecs/jpeg/JpegFile.h"
#include <jerror.h>
#include "core/data/Buffer.h"

namespace {

constexpr int32_t kHostMpegAudio = 4;
constexpr int32_t kHostMpegVideo = 2;
constexpr int32_t kHostMpeg4 = 3;
constexpr int32_t kHostMotionJpeg = 10;

const uint8_t* FrameBytes(const CBuffer& frame) { return frame.data ? frame.data + frame.offset : nullptr; }

} // namespace

CPayloadDecoder::~CPayloadDecoder() = default;

void CPayloadDecoder::getPictureSize(int32_t&, int32_t&) {}

// --- MPEG audio ---------------------------------------------------------

CMpaPassThrough::CMpaPassThrough(int32_t kind, CDecoderHost* host)
    : m_kind(kind), m_host(host), m_hostKind(kind == kMediaMpegAudio ? kHostMpegAudio : -1)
{
}

CMpaPassThrough::~CMpaPassThrough() = default;

int CMpaPassThrough::decode(CBuffer& frame, CBuffer& output)
{
    const uint8_t* bytes = FrameBytes(frame);
    if (frame.length <= 0 || !bytes || !m_host)
        return kNothing;
    m_host->DecodeAudio(bytes, frame.length, m_hostKind);
    if (!m_host->audio1())
        return kNothing;
    // The assembler never makes longer frames; anything longer is not ours.
    if (frame.length > kBlockBytes)
        return kFailed;
    if (!m_block)
        m_block = std::make_unique<uint8_t[]>(kBlockBytes);
    output.data = m_block.get();
    output.capacity = kBlockBytes;
    output.offset = 0;
    output.setFormat(frame.format);
    output.timeMs = frame.timeMs;
    std::memcpy(m_block.get(), bytes, static_cast<size_t>(frame.length));
    output.length = frame.length;
    return kDecoded;
}

// --- MPEG video ---------------------------------------------------------

CMpegDecoderAdapter::CMpegDecoderAdapter(int32_t kind, CDecoderHost* host)
    : m_kind(kind), m_host(host),
      m_hostKind(kind == kMediaMpeg2Video ? kHostMpegVideo : kind == kMediaMpeg4Video ? kHostMpeg4 : kHostMotionJpeg)
{
}

CMpegDecoderAdapter::~CMpegDecoderAdapter()
{
    if (m_host)
        m_host->Reset();
}

int CMpegDecoderAdapter::decode(CBuffer& frame, CBuffer& output)
{
    const uint8_t* bytes = FrameBytes(frame);
    if (!m_host || frame.length <= 0 || !bytes)
        return kNothing;
    const auto* frameFormat = dynamic_cast<const CVideoFormat*>(frame.format);
    const int32_t frameWidth = frameFormat ? frameFormat->width : -1;
    const int32_t frameHeight = frameFormat ? frameFormat->height : -1;
    if (!m_format) {
        m_format = std::make_unique<CVideoFormat>(frame.format ? frame.format->GetCode() : m_kind);
        m_width = frameWidth;
        m_height = frameHeight;
    } else if (frameWidth != m_width || frameHeight != m_height) {
        m_host->Reset();
        m_width = frameWidth;
        m_height = frameHeight;
    }
    m_host->DecodeVideo(bytes, frame.length, m_hostKind, 1);
    // Decoded without delivery: the renderer takes the planes.
    m_host->target = OutputSurface{};
    const int delivered = m_host->DecodeUpTo(0, (frame.flags & CBuffer::kNoBSeen) != 0, m_decodeFlag, false, false);
    CDecoderBase* decoder = m_host->video();
    // No decoder, or no picture from this frame (the planes would be the last one's).
    if (!decoder || delivered < 0) {
        output.setYUVData(nullptr);
        return kFailed;
    }
    int w = 0, h = 0;
    decoder->GetPictureSize(&w, &h);
    m_format->frameOutput = decoder->GetFrameOutput();
    m_format->progressive = decoder->IsProgressive() ? 1 : 0;
    m_format->pitches = decoder->GetPlanePitches();
    m_format->width = w;
    m_format->height = h;
    m_format->pictureValues[0] = decoder->GetStatistic1();
    m_format->pictureValues[1] = decoder->GetStatistic2();
    m_format->pictureValues[2] = decoder->GetStatistic3();
    output.timeMs = frame.timeMs;
    output.frameNumber = frame.frameNumber;
    output.receiveTimeMs = frame.receiveTimeMs;
    output.flags = frame.flags;
    output.setFormat(m_format.get());
    uint8_t* const* planes = decoder->GetPlanes();
    output.setYUVData(planes);
    if (planes && planes[0] && planes[1] && planes[2] && w != 0 && h != 0)
        return kDecoded;
    output.setYUVData(nullptr);
    return kFailed;
}

// --- JPEG ---------------------------------------------------------------

struct CJpegFrameDecoder::State {
    jpeg_decompress_struct cinfo;
    ox::JpegErrorManager err;
    JSAMPLE* row; // the row buffer while a picture decodes
    std::vector<uint8_t> raw; // the raw rows of 4:2:0 pictures
};

namespace {

// Where the rows go: the block's planes, each with its own stride, and the
// size the block was made for.
struct JpegTarget {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int32_t width;
    int32_t height;
};

// One YCbCr row into the planes: every luma sample, and on even rows the
// chroma of the even pixels. Kept out of the function that sets the recovery
// point, where the compiler would not optimise the loops.
[[gnu::noinline]] void SplitRow(const uint8_t* row, const JpegTarget* t, int32_t y, int32_t columns,
                                int32_t chromaColumns)
{
    uint8_t* __restrict luma = t->y + static_cast<size_t>(y) * static_cast<size_t>(t->width);
    for (int32_t x = 0; x < columns; ++x)
        luma[x] = row[3 * x];
    if ((y & 1) || y / 2 >= t->height / 2)
        return;
    const size_t chromaPitch = static_cast<size_t>(t->width / 2);
    uint8_t* __restrict u = t->u + static_cast<size_t>(y / 2) * chromaPitch;
    uint8_t* __restrict v = t->v + static_cast<size_t>(y / 2) * chromaPitch;
    for (int32_t x = 0; x < chromaColumns; ++x) {
        u[x] = row[6 * x + 1];
        v[x] = row[6 * x + 2];
    }
}

bool CreateGuarded(CJpegFrameDecoder::State* s)
{
    if (setjmp(s->err.recovery)) {
        jpeg_destroy_decompress(&s->cinfo);
        return false;
    }
    jpeg_create_decompress(&s->cinfo);
    LoadHuffmanTables(&s->cinfo, DefaultHuffmanBlock());
    return true;
}

// Decodes one JPEG into the target; false after a library error, with the
// decompressor then to be destroyed. No object with a destructor lives here.
bool DecodeGuarded(CJpegFrameDecoder::State* s, const uint8_t* bytes, int32_t length, const JpegTarget* t)
{
    s->row = nullptr;
    if (setjmp(s->err.recovery)) {
        std::free(s->row);
        s->row = nullptr;
        return false;
    }
    jpeg_decompress_struct* cinfo = &s->cinfo;
    // The library's memory source ends the data with a made-up EOI.
    jpeg_mem_src(cinfo, bytes, static_cast<unsigned long>(length));
    jpeg_read_header(cinfo, TRUE);
    if (cinfo->image_width > ox::kMaxJpegSide || cinfo->image_height > ox::kMaxJpegSide)
        ERREXIT1(cinfo, JERR_IMAGE_TOO_BIG, ox::kMaxJpegSide);
    cinfo->out_color_space = JCS_YCbCr;
    const bool raw = ChooseRaw420(cinfo);
    jpeg_calc_output_dimensions(cinfo);
    jpeg_start_decompress(cinfo);
    const int32_t outWidth = static_cast<int32_t>(cinfo->output_width);
    const int32_t outHeight = static_cast<int32_t>(cinfo->output_height);
    // Only what both the frame's size and the picture's own size allow.
    const int32_t columns = std::min(t->width, outWidth);
    const int32_t rows = std::min(t->height, outHeight);
    const int32_t chromaColumns = std::min(t->width / 2, (outWidth + 1) / 2);
    if (raw) {
        const int32_t chromaRows = std::min((rows + 1) / 2, t->height / 2);
        ReadRaw420(cinfo, t->y, t->width, t->u, t->v, t->width / 2, columns, rows, chromaColumns, chromaRows, s->raw);
        jpeg_finish_decompress(cinfo);
        return true;
    }
    s->row = static_cast<JSAMPLE*>(std::malloc(static_cast<size_t>(outWidth) * 3));
    JSAMPLE* row = s->row;
    if (!row)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    while (cinfo->output_scanline < cinfo->output_height) {
        const int32_t y = static_cast<int32_t>(cinfo->output_scanline);
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1)
            break;
        if (y < rows)
            SplitRow(row, t, y, columns, chromaColumns);
    }
    std::free(s->row);
    s->row = nullptr;
    jpeg_finish_decompress(cinfo);
    return true;
}

} // namespace

CJpegFrameDecoder::CJpegFrameDecoder()
    : m_frameOutput(std::make_unique<CFrameOutput>()), m_format(kMediaMjpeg, 0, 0, -1.0f)
{
    m_format.progressive = 1;
    m_format.pitches = m_pitches;
    m_format.frameOutput = m_frameOutput.get();
}

CJpegFrameDecoder::~CJpegFrameDecoder() { destroyDecompressor(); }

void CJpegFrameDecoder::destroyDecompressor()
{
    if (m_state) {
        jpeg_destroy_decompress(&m_state->cinfo);
        m_state.reset();
    }
}

bool CJpegFrameDecoder::createDecompressor()
{
    auto state = std::make_unique<State>();
    std::memset(&state->cinfo, 0, sizeof state->cinfo);
    state->row = nullptr;
    ox::InstallJpegErrorManager(reinterpret_cast<jpeg_common_struct*>(&state->cinfo), &state->err);
    if (!CreateGuarded(state.get()))
        return false;
    m_state = std::move(state);
    m_frameOutput->Configure(m_width / 16, m_height / 16, m_width, m_height, m_width / 2, m_height / 2, 25.0, 1, 0,
                             0);
    return true;
}

int CJpegFrameDecoder::decode(CBuffer& frame, CBuffer& output)
{
    const auto* frameFormat = dynamic_cast<const CVideoFormat*>(frame.format);
    const int32_t w = frameFormat ? frameFormat->width : 0;
    const int32_t h = frameFormat ? frameFormat->height : 0;
    // Without a size there is nothing to put the picture in.
    if (w <= 0 || h <= 0 || w > ox::kMaxJpegSide || h > ox::kMaxJpegSide)
        return kNothing;
    if (w != m_width || h != m_height) {
        destroyDecompressor();
        m_block.reset();
    }
    m_width = w;
    m_height = h;
    m_format.width = w;
    m_format.height = h;
    m_pitches[0] = w;
    m_pitches[1] = w / 2;
    m_pitches[2] = w / 2;
    const size_t lumaBytes = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (!m_block)
        m_block = std::make_unique<uint8_t[]>(lumaBytes * 3);
    uint8_t* planes[3] = {m_block.get(), m_block.get() + lumaBytes, m_block.get() + 2 * lumaBytes};

    int result = kDecoded;
    const uint8_t* bytes = FrameBytes(frame);
    if (frame.length < 1 || !bytes) {
        result = kNothing;
    } else if (!m_state && !createDecompressor()) {
        result = kFailed;
    } else {
        const JpegTarget target{planes[0], planes[1], planes[2], w, h};
        if (!DecodeGuarded(m_state.get(), bytes, frame.length, &target)) {
            destroyDecompressor();
            result = kFailed;
        }
    }
    output.setYUVData(planes);
    output.timeMs = frame.timeMs;
    output.setFormat(&m_format);
    output.receiveTimeMs = frame.receiveTimeMs;
    output.flags = frame.flags;
    return result;
}

void CJpegFrameDecoder::getPictureSize(int32_t& width, int32_t& height)
{
    width = m_width;
    height = m_height;
}
