#include "platform/outside/zentrixdec/ZentrixDec.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/video_enc_params.h>
}

struct ZxHandle {
    int kind = 0;
};

struct ZxDecoderState {
    ZxHandle* handle = nullptr;
    AVCodecContext* context = nullptr; // made at the first data, when the kind is known
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    bool open = false;
    bool drained = false;
    std::vector<uint8_t> headers; // MPEG-4 headers waiting for their first picture
};

struct ZxPictureState {
    AVFrame* frame = nullptr;
    std::vector<uint8_t> quantisers;
};

namespace {

// libavcodec and libavutil are loaded at the first decoder, not at the
// program's start: with the libraries they need they are most of what a
// program of ours would otherwise map and link before its first line.
struct AvCalls {
    decltype(&::avcodec_find_decoder) avcodec_find_decoder = nullptr;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
    decltype(&::avcodec_open2) avcodec_open2 = nullptr;
    decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
    decltype(&::avcodec_flush_buffers) avcodec_flush_buffers = nullptr;
    decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
    decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
    decltype(&::av_packet_unref) av_packet_unref = nullptr;
    decltype(&::av_packet_free) av_packet_free = nullptr;
    decltype(&::av_new_packet) av_new_packet = nullptr;
    decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
    decltype(&::av_frame_unref) av_frame_unref = nullptr;
    decltype(&::av_frame_free) av_frame_free = nullptr;
    decltype(&::av_frame_move_ref) av_frame_move_ref = nullptr;
    decltype(&::av_frame_get_side_data) av_frame_get_side_data = nullptr;
    decltype(&::av_get_cpu_flags) av_get_cpu_flags = nullptr;
};

template <typename F>
bool bind(F& call, void* library, const char* name)
{
    call = library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
    return call != nullptr;
}

// The calls, or null when a library or one of its calls is missing.
const AvCalls* av()
{
    static const AvCalls* const calls = []() -> const AvCalls* {
        static AvCalls c;
        void* util = dlopen(ZENTRIXDEC_AVUTIL_SONAME, RTLD_NOW | RTLD_LOCAL);
        void* codec = dlopen(ZENTRIXDEC_AVCODEC_SONAME, RTLD_NOW | RTLD_LOCAL);
        bool ok = true;
#define ZX_BIND(library, name) ok = bind(c.name, library, #name) && ok
        ZX_BIND(codec, avcodec_find_decoder);
        ZX_BIND(codec, avcodec_alloc_context3);
        ZX_BIND(codec, avcodec_open2);
        ZX_BIND(codec, avcodec_free_context);
        ZX_BIND(codec, avcodec_flush_buffers);
        ZX_BIND(codec, avcodec_send_packet);
        ZX_BIND(codec, avcodec_receive_frame);
        ZX_BIND(codec, av_packet_alloc);
        ZX_BIND(codec, av_packet_unref);
        ZX_BIND(codec, av_packet_free);
        ZX_BIND(codec, av_new_packet);
        ZX_BIND(util, av_frame_alloc);
        ZX_BIND(util, av_frame_unref);
        ZX_BIND(util, av_frame_free);
        ZX_BIND(util, av_frame_move_ref);
        ZX_BIND(util, av_frame_get_side_data);
        ZX_BIND(util, av_get_cpu_flags);
#undef ZX_BIND
        return ok ? &c : nullptr;
    }();
    return calls;
}

constexpr size_t kMaxHeaderBytes = 65536;

// Ready to take data from a new place: pictures held back are forgotten;
// the reference pictures stay, so a stream given picture by picture goes on.
void resetDecoder(ZxDecoder* decoder)
{
    if (!decoder)
        return;
    ZxDecoderState* s = decoder->state;
    if (s && s->context && (s->drained || s->context->has_b_frames > 0)) {
        av()->avcodec_flush_buffers(s->context);
        s->drained = false;
    }
    decoder->holdBack = 0;
    decoder->skipped = 0;
}

const ZxDecoderOps kDecoderOps = {resetDecoder};

// libavcodec's decoder for the first start code of the data: MPEG-4 Part 2
// for 00 00 01 xx, H.263 for a picture start code; none for anything else.
AVCodecID codecFor(const uint8_t* data, int length)
{
    for (int i = 0; i + 3 <= length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0)
            continue;
        if (data[i + 2] == 1 && i + 4 <= length)
            return AV_CODEC_ID_MPEG4;
        if ((data[i + 2] & 0xFC) == 0x80)
            return AV_CODEC_ID_H263;
    }
    return AV_CODEC_ID_NONE;
}

bool mpeg4PictureCode(uint8_t code)
{
    return code == 0xB6;
}

bool mpeg4HeaderCode(uint8_t code)
{
    return code <= 0x2F || code == 0xB0 || code == 0xB3 || code == 0xB5;
}

// The first index at or after `from` where two zero bytes start, with at
// least two more bytes after them, else `length`.
int nextZeroPair(const uint8_t* data, int from, int length)
{
    while (from + 4 <= length) {
        const auto* zero = static_cast<const uint8_t*>(std::memchr(data + from, 0, size_t(length - 3 - from)));
        if (!zero)
            break;
        from = int(zero - data);
        if (data[from + 1] == 0)
            return from;
        from += 2;
    }
    return length;
}

// The length of the data's first picture: up to the start code of the next
// picture (or of the headers before it), else all of it; `seen` tells
// whether that length holds a picture start code.
int pictureEnd(AVCodecID id, const uint8_t* data, int length, bool& seen)
{
    seen = false;
    for (int i = nextZeroPair(data, 0, length); i < length; i = nextZeroPair(data, i + 1, length)) {
        if (id == AV_CODEC_ID_MPEG4 && data[i + 2] == 1) {
            const uint8_t code = data[i + 3];
            if (seen && (mpeg4PictureCode(code) || mpeg4HeaderCode(code)))
                return i;
            if (mpeg4PictureCode(code))
                seen = true;
        } else if (id == AV_CODEC_ID_H263 && (data[i + 2] & 0xFC) == 0x80) {
            if (seen)
                return i;
            seen = true;
        }
    }
    return length;
}

void closeContext(ZxDecoderState* s)
{
    s->headers.clear();
    av()->avcodec_free_context(&s->context);
    s->drained = false;
}

bool makeContext(ZxDecoder* decoder, const uint8_t* data, int length)
{
    ZxDecoderState* s = decoder->state;
    const AVCodecID id = codecFor(data, length);
    if (id == AV_CODEC_ID_NONE)
        return false;
    const AVCodec* codec = av()->avcodec_find_decoder(id);
    if (!codec)
        return false;
    s->context = av()->avcodec_alloc_context3(codec);
    if (!s->context)
        return false;
    s->context->width = decoder->width;
    s->context->height = decoder->height;
    s->context->coded_width = decoder->width;
    s->context->coded_height = decoder->height;
    s->context->thread_count = 1;
    // Headers inside the data may not make the decoder allocate far beyond the
    // opened size (its scratch buffers are counted too, hence the margin).
    s->context->max_pixels = 2 * int64_t(decoder->width + 128) * (decoder->height + 32);
    s->context->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
    if (av()->avcodec_open2(s->context, codec, nullptr) < 0) {
        closeContext(s);
        return false;
    }
    return true;
}

// Hands the decoded frame to the picture: planes, pitches and the quantisers.
void takeFrame(ZxDecoderState* s, ZxPicture* picture)
{
    ZxPictureState* p = picture->state;
    av()->av_frame_unref(p->frame);
    av()->av_frame_move_ref(p->frame, s->frame);
    AVFrame* f = p->frame;
    picture->y = f->data[0];
    picture->u = f->data[1];
    picture->v = f->data[2];
    picture->yPitch = f->linesize[0];
    picture->uPitch = f->linesize[1];
    picture->vPitch = f->linesize[2];
    picture->width = f->width;
    picture->height = f->height;
    const int cols = (f->width + 15) / 16, rows = (f->height + 15) / 16;
    p->quantisers.assign(static_cast<size_t>(cols) * static_cast<size_t>(rows), 1);
    int64_t sum = 0;
    int count = 0;
    const AVFrameSideData* side = av()->av_frame_get_side_data(f, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
    if (side && side->size >= sizeof(AVVideoEncParams)) {
        const auto* params = reinterpret_cast<const AVVideoEncParams*>(side->data);
        // The blocks are read in place (libavutil's accessor would call its
        // logger, which this unit does not link), each whole within the data.
        const size_t blocks = params->block_size >= sizeof(AVVideoBlockParams) && params->blocks_offset <= side->size
                                  ? std::min<size_t>(params->nb_blocks,
                                                     (side->size - params->blocks_offset) / params->block_size)
                                  : 0;
        for (size_t i = 0; i < blocks; ++i) {
            const auto* b = reinterpret_cast<const AVVideoBlockParams*>(side->data + params->blocks_offset +
                                                                        i * params->block_size);
            if (b->src_x < 0 || b->src_y < 0)
                continue;
            const unsigned col = unsigned(b->src_x) / 16, row = unsigned(b->src_y) / 16;
            if (col >= unsigned(cols) || row >= unsigned(rows))
                continue;
            int q = params->qp + b->delta_qp;
            q = q < 1 ? 1 : (q > 255 ? 255 : q);
            p->quantisers[size_t(row) * size_t(cols) + col] = static_cast<uint8_t>(q);
            sum += q;
            ++count;
        }
        if (params->nb_blocks == 0) {
            const int q = params->qp < 1 ? 1 : (params->qp > 255 ? 255 : params->qp);
            for (uint8_t& e : p->quantisers)
                e = static_cast<uint8_t>(q);
            sum = q;
            count = 1;
        }
    }
    picture->quantisers = p->quantisers.data();
    picture->quantiserStride = cols;
    picture->averageQuantiser = count > 0 ? static_cast<float>(double(sum) / count) : 1.0f;
}

} // namespace

void ZxInitialise() {}
void ZxRegisterCodecs() {}

ZxHandle* ZxCreateHandle(int kind)
{
    if (kind != 13)
        return nullptr;
    return new (std::nothrow) ZxHandle{kind};
}

void ZxFreeHandle(ZxHandle* handle)
{
    delete handle;
}

ZxDecoder* ZxCreateDecoder()
{
    if (!av())
        return nullptr;
    auto* decoder = new (std::nothrow) ZxDecoder;
    if (!decoder)
        return nullptr;
    decoder->ops = &kDecoderOps;
    decoder->state = new (std::nothrow) ZxDecoderState;
    if (decoder->state) {
        decoder->state->packet = av()->av_packet_alloc();
        decoder->state->frame = av()->av_frame_alloc();
    }
    if (!decoder->state || !decoder->state->packet || !decoder->state->frame) {
        ZxFreeDecoder(decoder);
        return nullptr;
    }
    return decoder;
}

ZxPicture* ZxCreatePicture()
{
    if (!av())
        return nullptr;
    auto* picture = new (std::nothrow) ZxPicture;
    if (!picture)
        return nullptr;
    picture->state = new (std::nothrow) ZxPictureState;
    if (picture->state)
        picture->state->frame = av()->av_frame_alloc();
    if (!picture->state || !picture->state->frame) {
        ZxFreePicture(picture);
        return nullptr;
    }
    return picture;
}

int ZxOpenDecoder(ZxDecoder* decoder, ZxHandle* handle)
{
    if (!decoder || !decoder->state || !handle)
        return -1;
    if (decoder->width <= 0 || decoder->height <= 0 || decoder->width > 8192 || decoder->height > 8192)
        return -2;
    ZxDecoderState* s = decoder->state;
    closeContext(s);
    s->handle = handle;
    s->open = true;
    decoder->holdBack = 0;
    decoder->skipped = 0;
    return 0;
}

int ZxDecode(ZxDecoder* decoder, ZxPicture* picture, int32_t* ready, const uint8_t* data, int length)
{
    if (ready)
        *ready = 0;
    if (!decoder || !decoder->state || !picture || !picture->state || !decoder->state->open || length < 0)
        return -1;
    ZxDecoderState* s = decoder->state;
    decoder->skipped = 0;
    if (!data || length == 0) {
        // Drain: the next picture held back, if any.
        // A decoder that holds nothing back has nothing to give; it stays
        // ready to continue.
        if (!s->context || (!s->drained && s->context->has_b_frames == 0))
            return 0;
        if (!s->drained) {
            av()->avcodec_send_packet(s->context, nullptr);
            s->drained = true;
        }
    } else {
        if (!s->context && !makeContext(decoder, data, length))
            return length; // no start code of ours: nothing to decode
        if (s->drained) {
            av()->avcodec_flush_buffers(s->context);
            s->drained = false;
        }
        // One picture per call: the data up to the next picture is taken.
        bool hasPicture = false;
        length = pictureEnd(s->context->codec_id, data, length, hasPicture);
        if (s->context->codec_id == AV_CODEC_ID_MPEG4 && !hasPicture) {
            // Headers alone: kept and given to the decoder with the next picture.
            s->headers.insert(s->headers.end(), data, data + length);
            if (s->headers.size() > kMaxHeaderBytes)
                s->headers.clear();
            return length;
        }
        av()->av_packet_unref(s->packet);
        const size_t total = s->headers.size() + static_cast<size_t>(length);
        if (total > static_cast<size_t>(INT32_MAX) || av()->av_new_packet(s->packet, static_cast<int>(total)) < 0)
            return -1;
        std::copy(s->headers.begin(), s->headers.end(), s->packet->data);
        std::copy(data, data + length, s->packet->data + s->headers.size());
        s->headers.clear();
        const int r = av()->avcodec_send_packet(s->context, s->packet);
        if (r < 0 && r != AVERROR_EOF)
            return -1;
    }
    const int r = av()->avcodec_receive_frame(s->context, s->frame);
    decoder->holdBack = s->context->has_b_frames;
    if (r == 0) {
        if (decoder->skip) {
            av()->av_frame_unref(s->frame);
            decoder->skipped = 1;
        } else {
            takeFrame(s, picture);
            if (ready)
                *ready = 1;
        }
    } else if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
        return -1;
    }
    return data ? length : 0;
}

void ZxCloseDecoder(ZxDecoder* decoder)
{
    if (!decoder || !decoder->state)
        return;
    closeContext(decoder->state);
    decoder->state->open = false;
    decoder->holdBack = 0;
}

void ZxFreeDecoder(ZxDecoder* decoder)
{
    if (!decoder)
        return;
    if (ZxDecoderState* s = decoder->state) {
        closeContext(s);
        av()->av_packet_free(&s->packet);
        av()->av_frame_free(&s->frame);
        delete s;
    }
    delete decoder;
}

void ZxFreePicture(ZxPicture* picture)
{
    if (!picture)
        return;
    if (picture->state) {
        av()->av_frame_free(&picture->state->frame);
        delete picture->state;
    }
    delete picture;
}

uint32_t ZxCpuFlags()
{
    const AvCalls* calls = av();
    return calls ? static_cast<uint32_t>(calls->av_get_cpu_flags()) : 0;
}
