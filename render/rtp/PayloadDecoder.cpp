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
#include "codecs/mpeg/MpegVideoDecoder.h"
#include <jerror.h>
#include "core/data/Buffer.h"

namespace {

constexpr int32_t kHostMpegAudio = 4;
constexpr int32_t kHostMpegVideo = 2;
constexpr int32_t kHostMpeg4 = 3;
constexpr int32_t kHostMotionJpeg = 10;

// Gives null for a frame without a buffer, so callers test one pointer and no offset is added to
// null.
const uint8_t* FrameBytes(const CBuffer& frame) { return frame.data ? frame.data + frame.offset : nullptr; }

constexpr int kPictureTypeB = 3;

// The picture header of an assembled MPEG-1/2 frame, and whether a GOP
// header comes before it.
struct PictureHeader {
    bool found = false;
    bool gop = false;
    int32_t temporalReference = 0;
    int type = 0;
};

// Walks the start codes up to the first picture header, so gop is set only by a GOP header in
// front of that picture. The two bytes after the picture start code hold a 10-bit temporal
// reference and a 3-bit type: 02 D0 gives (2 << 2) | 3 = 11 and type 2, a P picture.
PictureHeader FindPictureHeader(const uint8_t* p, size_t size)
{
    PictureHeader h;
    // Adding to i instead of subtracting from size keeps a frame of under six bytes out of the
    // loop; size - 6 would wrap around.
    for (size_t i = 0; i + 6 <= size; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1)
            continue;
        if (p[i + 3] == 0xB8) {
            h.gop = true;
        } else if (p[i + 3] == 0x00) {
            h.found = true;
            h.temporalReference = (p[i + 4] << 2) | (p[i + 5] >> 6);
            h.type = (p[i + 5] >> 3) & 7;
            return h;
        }
    }
    return h;
}

} // namespace

CPayloadDecoder::~CPayloadDecoder() = default;

// These defaults suit a stage that gives at most one picture per decode and holds nothing back.
// Here the arguments stay as the caller set them.
void CPayloadDecoder::getPictureSize(int32_t&, int32_t&) {}

int CPayloadDecoder::nextPicture(CBuffer&) { return kNothing; }

int CPayloadDecoder::flush(CBuffer&) { return kNothing; }

// --- MPEG audio ---------------------------------------------------------

CMpaPassThrough::CMpaPassThrough(int32_t kind, CDecoderHost* host)
    : m_kind(kind), m_host(host), m_hostKind(kind == kMediaMpegAudio ? kHostMpegAudio : -1)
{
}

CMpaPassThrough::~CMpaPassThrough() = default;

// The host sees the frame first, and its bytes are passed on only once audio1() gives a decoder.
// The output points at m_block, which the next decode overwrites.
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
    // Allocated with the first frame that goes out and then reused, always at full size, so the
    // length check above is the only bound the copy needs.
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
    // The host is not owned here. It is reset, not deleted, so it must outlive the adapter.
    if (m_host)
        m_host->Reset();
}

// Feeds the frame to the host and takes the picture from the decoder's planes. MPEG-1/2 then goes
// through decodeInDisplayOrder, while for the other kinds the decoder's own order stands.
int CMpegDecoderAdapter::decode(CBuffer& frame, CBuffer& output)
{
    const uint8_t* bytes = FrameBytes(frame);
    if (!m_host || frame.length <= 0 || !bytes)
        return kNothing;
    const auto* frameFormat = dynamic_cast<const CVideoFormat*>(frame.format);
    // A frame without a video format counts as -1 by -1, so a change between frames with and
    // without one is a size change too.
    const int32_t frameWidth = frameFormat ? frameFormat->width : -1;
    const int32_t frameHeight = frameFormat ? frameFormat->height : -1;
    if (!m_format) {
        m_format = std::make_unique<CVideoFormat>(frame.format ? frame.format->GetCode() : m_kind);
        m_width = frameWidth;
        m_height = frameHeight;
    } else if (frameWidth != m_width || frameHeight != m_height) {
        // Pictures of the old size are no use as references, so the host starts over. A picture
        // still waiting is given up, and the expected reference is unknown until the next GOP
        // header or picture sets it.
        m_host->Reset();
        m_width = frameWidth;
        m_height = frameHeight;
        m_waiting = -1;
        m_expectedReference = -1;
    }
    const bool displayOrder = m_hostKind == kHostMpegVideo;
    m_host->DecodeVideo(bytes, frame.length, m_hostKind, 1);
    // Decoded without delivery: the renderer takes the planes. MPEG-1/2
    // pictures come from the decoder as decoded and are put in order here.
    m_host->target = OutputSurface{};
    // MPEG-1/2 asks the host not to reorder, because the sorting is done below. Other kinds ask
    // for that only when the frame carries kNoBSeen.
    const bool noReorder = displayOrder || (frame.flags & CBuffer::kNoBSeen) != 0;
    const int delivered = m_host->DecodeUpTo(0, noReorder, m_decodeFlag, false, false);
    CDecoderBase* decoder = m_host->video();
    // No decoder, or no picture from this frame (the planes would be the last one's).
    if (!decoder || delivered < 0) {
        // Clearing the planes keeps the renderer from showing the last picture under this frame's
        // time.
        output.setYUVData(nullptr);
        return kFailed;
    }
    if (displayOrder)
        return decodeInDisplayOrder(frame, output, decoder);
    int w = 0, h = 0;
    decoder->GetPictureSize(&w, &h);
    describe(decoder, w, h, decoder->GetPlanePitches());
    m_format->progressive = decoder->IsProgressive() ? 1 : 0;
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

// Only the pointer to the pitches is stored, so the array has to live as long as the format is in
// use.
void CMpegDecoderAdapter::describe(CDecoderBase* decoder, int w, int h, const int* pitches)
{
    m_format->frameOutput = decoder->GetFrameOutput();
    m_format->pitches = pitches;
    m_format->width = w;
    m_format->height = h;
    m_format->pictureValues[0] = decoder->GetStatistic1();
    m_format->pictureValues[1] = decoder->GetStatistic2();
    m_format->pictureValues[2] = decoder->GetStatistic3();
}

// Describes the held copy in the shared m_format and points the output at the copy's planes.
// Nothing is copied again, so the block must stay untouched while the renderer uses it.
void CMpegDecoderAdapter::handOn(HeldPicture& held, CBuffer& output)
{
    m_format->pitches = held.pitches;
    m_format->width = held.width;
    m_format->height = held.height;
    m_format->progressive = (held.flags & kHeldProgressive) ? 1 : 0;
    output.timeMs = held.timeMs;
    output.frameNumber = held.frameNumber;
    output.receiveTimeMs = held.receiveTimeMs;
    output.flags = held.flags & ~kHeldProgressive;
    output.setFormat(m_format.get());
    output.setYUVData(held.planes);
    // Temporal references have ten bits: after 1023 comes 0.
    m_expectedReference = (held.temporalReference + 1) & 1023;
    held.valid = false;
}

// Sorts by temporal reference. Decoded as I2 B0 B1 P5 after a GOP header, I2 is held because 0 is
// expected; B0 and B1 go straight out and raise the expected number to 2, so nextPicture then
// gives I2. P5 is held in turn, since 3 is now expected.
int CMpegDecoderAdapter::decodeInDisplayOrder(CBuffer& frame, CBuffer& output, CDecoderBase* decoder)
{
    int w = 0, h = 0;
    decoder->GetPictureSize(&w, &h);
    uint8_t* const* planes = decoder->GetPlanes();
    const int* pitches = decoder->GetPlanePitches();
    if (!planes || !planes[0] || !planes[1] || !planes[2] || !pitches || w <= 0 || h <= 0) {
        output.setYUVData(nullptr);
        return kFailed;
    }
    const PictureHeader header = FindPictureHeader(FrameBytes(frame), static_cast<size_t>(frame.length));
    describe(decoder, w, h, pitches);
    // A B picture goes on as it is decoded, and so does an I or P picture
    // whose turn it is (no B picture before it; a GOP's temporal references
    // count from 0).
    // An I picture whose leading B pictures the assembler drops is next itself.
    const int32_t gopStart = (frame.flags & CBuffer::kLeadingBDropped) ? header.temporalReference : 0;
    const int32_t expected = header.gop ? gopStart : m_expectedReference;
    if (!header.found || header.type == kPictureTypeB || (m_waiting < 0 && header.temporalReference == expected)) {
        m_format->progressive = decoder->IsProgressive() ? 1 : 0;
        output.timeMs = frame.timeMs;
        output.frameNumber = frame.frameNumber;
        output.receiveTimeMs = frame.receiveTimeMs;
        output.flags = frame.flags;
        output.setFormat(m_format.get());
        output.setYUVData(planes);
        if (header.found)
            m_expectedReference = (header.temporalReference + 1) & 1023;
        return kDecoded;
    }
    // An I or P picture: the one waiting before it goes out now, and it
    // waits in the other copy (the buffer of the last one handed on stays
    // whole for a repaint).
    const int slot = m_waiting >= 0 ? 1 - m_waiting : 1 - m_lastHandedOn;
    // Two copies are enough: if copy 0 waits, the new picture fills copy 1 and copy 0 goes out
    // further down in this same call.
    HeldPicture& held = m_held[slot];
    // Rounded up, so 241 luma rows have 121 chroma rows. A chroma format above 1 has as many
    // chroma rows as luma rows.
    int chromaRows = (h + 1) / 2;
    if (auto* mpeg = dynamic_cast<CMpegVideoDecoder*>(decoder); mpeg && mpeg->chromaFormat() > 1)
        chromaRows = h;
    // Whole pitches are copied, padding included, so the held pitches equal the decoder's. Pitches
    // of 352, 176 and 176 with 240 rows in 4:2:0 take 84480 + 21120 + 21120 = 126720 bytes.
    const size_t bytes[3] = {static_cast<size_t>(pitches[0]) * static_cast<size_t>(h),
                             static_cast<size_t>(pitches[1]) * static_cast<size_t>(chromaRows),
                             static_cast<size_t>(pitches[2]) * static_cast<size_t>(chromaRows)};
    const size_t total = bytes[0] + bytes[1] + bytes[2];
    // The block only grows; a smaller picture reuses it, with its planes laid out anew below.
    if (held.blockBytes < total) {
        held.block = std::make_unique<uint8_t[]>(total);
        held.blockBytes = total;
    }
    size_t at = 0;
    for (int p = 0; p < 3; ++p) {
        held.planes[p] = held.block.get() + at;
        std::memcpy(held.planes[p], planes[p], bytes[p]);
        held.pitches[p] = pitches[p];
        at += bytes[p];
    }
    held.width = w;
    held.height = h;
    held.temporalReference = header.temporalReference;
    held.timeMs = frame.timeMs;
    held.receiveTimeMs = frame.receiveTimeMs;
    held.frameNumber = frame.frameNumber;
    // The top bit of the flags carries the progressive mark while the picture waits. handOn takes
    // it out again, so it does not reach the output.
    held.flags = (frame.flags & ~kHeldProgressive) | (decoder->IsProgressive() ? kHeldProgressive : 0);
    held.valid = true;
    int result = kNothing;
    // This must come after the copy above, which reads the decoder's planes, and before m_waiting
    // moves to the new slot.
    if (m_waiting >= 0 && m_held[m_waiting].valid) {
        handOn(m_held[m_waiting], output);
        m_lastHandedOn = m_waiting;
        result = kDecoded;
    }
    // Has to follow handOn, which sets the expected number from the old picture. When a new GOP
    // begins, its own start replaces that number.
    if (header.gop)
        m_expectedReference = gopStart;
    m_waiting = slot;
    // One call gives one picture. If P5 waited and P6 came, P5 goes out here and P6, now expected,
    // comes with the caller's nextPicture.
    if (result == kNothing)
        return nextPicture(output);
    return result;
}

// Gives the waiting picture only when its number is the expected one. For MPEG-4 m_waiting stays
// -1, so there is never a further picture.
int CMpegDecoderAdapter::nextPicture(CBuffer& output)
{
    if (m_waiting < 0 || !m_held[m_waiting].valid || m_held[m_waiting].temporalReference != m_expectedReference)
        return kNothing;
    handOn(m_held[m_waiting], output);
    m_lastHandedOn = m_waiting;
    m_waiting = -1;
    return kDecoded;
}

// Gives out the waiting picture whatever number is expected, and the count goes on from that
// picture.
int CMpegDecoderAdapter::flush(CBuffer& output)
{
    // MPEG-4: the decoder holds the last anchor back itself.
    if (m_hostKind != kHostMpegVideo) {
        CDecoderBase* decoder = m_host ? m_host->video() : nullptr;
        // m_format is made by the first decode, so a flush before it finds nothing to describe.
        if (!decoder || !m_format || !decoder->Drain(&m_host->target))
            return kNothing;
        int w = 0, h = 0;
        decoder->GetPictureSize(&w, &h);
        describe(decoder, w, h, decoder->GetPlanePitches());
        m_format->progressive = decoder->IsProgressive() ? 1 : 0;
        output.setFormat(m_format.get());
        uint8_t* const* planes = decoder->GetPlanes();
        output.setYUVData(planes);
        return planes && planes[0] && planes[1] && planes[2] && w > 0 && h > 0 ? kDecoded : kNothing;
    }
    // The B pictures it waited for were lost, or will come too late to be
    // shown before it.
    if (m_waiting < 0 || !m_held[m_waiting].valid)
        return kNothing;
    handOn(m_held[m_waiting], output);
    m_lastHandedOn = m_waiting;
    m_waiting = -1;
    return kDecoded;
}

// --- JPEG ---------------------------------------------------------------

struct CJpegFrameDecoder::State {
    // The error manager and the rows live here and not on the stack, because a library error jumps
    // out of the decoding function without running destructors.
    jpeg_decompress_struct cinfo;
    ox::JpegErrorManager err;
    std::vector<uint8_t> work; // the rows of the picture being read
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

// Creates the decompressor with a way back from library errors: setjmp returns a second time, with
// a nonzero value, when the error manager jumps to recovery.
bool CreateGuarded(CJpegFrameDecoder::State* s)
{
    if (setjmp(s->err.recovery)) {
        jpeg_destroy_decompress(&s->cinfo);
        return false;
    }
    jpeg_create_decompress(&s->cinfo);
    // Motion JPEG frames often leave out their Huffman tables. These stay in the decompressor from
    // frame to frame, and tables a frame brings replace them.
    LoadHuffmanTables(&s->cinfo, DefaultHuffmanBlock());
    return true;
}

// Decodes one JPEG into the target; false after a library error, with the
// decompressor then to be destroyed. No object with a destructor lives here.
bool DecodeGuarded(CJpegFrameDecoder::State* s, const uint8_t* bytes, int32_t length, const JpegTarget* t)
{
    // Set anew for each picture, since a jump may only go to a function that is still running.
    if (setjmp(s->err.recovery))
        return false;
    jpeg_decompress_struct* cinfo = &s->cinfo;
    // The library's memory source ends the data with a made-up EOI.
    jpeg_mem_src(cinfo, bytes, static_cast<unsigned long>(length));
    jpeg_read_header(cinfo, TRUE);
    // Checked before jpeg_start_decompress allocates for the picture. ERREXIT1 does not return; it
    // ends in the setjmp branch above.
    if (cinfo->image_width > ox::kMaxJpegSide || cinfo->image_height > ox::kMaxJpegSide)
        ERREXIT1(cinfo, JERR_IMAGE_TOO_BIG, ox::kMaxJpegSide);
    // libjpeg would by default turn three components into RGB, but the planes take YCbCr.
    if (cinfo->num_components == 3)
        cinfo->out_color_space = JCS_YCbCr;
    const bool raw = ChooseRawPlanes(cinfo);
    // A picture with other than three components can go on only if ChooseRawPlanes took it.
    if (!raw && cinfo->num_components != 3)
        ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
    jpeg_calc_output_dimensions(cinfo);
    jpeg_start_decompress(cinfo);
    const int32_t outWidth = static_cast<int32_t>(cinfo->output_width);
    const int32_t outHeight = static_cast<int32_t>(cinfo->output_height);
    // Only what both the frame's size and the picture's own size allow.
    JpegPlanes planes;
    // Strides follow the frame's size, so the rows land where the format's pitches say. For a 176
    // wide frame and a 175 wide picture, 175 columns and min(88, 88) chroma columns are written.
    planes.y = t->y;
    planes.yPitch = t->width;
    planes.u = t->u;
    planes.v = t->v;
    planes.chromaPitch = t->width / 2;
    planes.columns = std::min(t->width, outWidth);
    planes.rows = std::min(t->height, outHeight);
    planes.chromaColumns = std::min(t->width / 2, (outWidth + 1) / 2);
    planes.chromaRows = std::min(t->height / 2, (outHeight + 1) / 2);
    if (raw)
        ReadRawPlanes(cinfo, planes, s->work);
    else
        ReadYccRows(cinfo, planes, s->work);
    // Brings the decompressor back to its idle state, ready for the next frame.
    jpeg_finish_decompress(cinfo);
    return true;
}

} // namespace

CJpegFrameDecoder::CJpegFrameDecoder()
    : m_frameOutput(std::make_unique<CFrameOutput>()), m_format(kMediaMjpeg, 0, 0, -1.0f)
{
    // The format points at members of this object, so these pointers are set once and hold for its
    // whole life.
    m_format.progressive = 1;
    m_format.pitches = m_pitches;
    m_format.frameOutput = m_frameOutput.get();
}

CJpegFrameDecoder::~CJpegFrameDecoder() { destroyDecompressor(); }

// Safe to repeat: a null m_state means there is nothing to destroy.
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
    // A zeroed struct has no memory manager, which jpeg_destroy_decompress accepts if creation
    // fails early.
    std::memset(&state->cinfo, 0, sizeof state->cinfo);
    ox::InstallJpegErrorManager(reinterpret_cast<jpeg_common_struct*>(&state->cinfo), &state->err);
    if (!CreateGuarded(state.get()))
        return false;
    // Only the pointer moves. The State stays at its address, so what libjpeg keeps pointing into
    // it remains valid.
    m_state = std::move(state);
    // A new size destroys the decompressor, so this runs again for every size; 352 by 240 gives 22
    // by 15 blocks.
    m_frameOutput->Configure(m_width / 16, m_height / 16, m_width, m_height, m_width / 2, m_height / 2, 25.0, 1, 0,
                             0);
    return true;
}

// Once the size is accepted the output gets the planes whatever the result, so after a failure
// they show what the block holds: zeros, the last picture, or part of the new one.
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
    // Each plane has room for w * h bytes, though chroma fills only a quarter. At 352 by 240 the
    // planes start at 0, 84480 and 168960.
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
            // After an error the decompressor is in an unknown state; the next frame makes a new
            // one, while the block stays.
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
    // This is the size from the frame format, not from the JPEG header, and 0 by 0 before the
    // first accepted frame.
    width = m_width;
    height = m_height;
}
