/*
 * Offers video and audio decoder entry points whose output is a predictable function of the input,
 * without decoding any picture or sound. The H264Dec and Mpeg4Dec calls share VideoState,
 * makeVideo and decodeVideo, which walks the framed group and writes one marked picture per frame
 * kept; the audio calls share AudioState and fillAudio. A handle comes from its family's create
 * call, takes options and decodes, and ends in the same family's free or destroy call.
 * Process-wide atomic counters record this traffic, while the handles themselves have no locking.
 */
#include "morvik/decoders/standin/StandInDecoders.h"

#include <atomic>
#include <cstring>
#include <new>

#include "morvik/StreamCodes.h"

namespace standin {
namespace {

// Both video families add to the same video counters, and the three audio families to the same
// audio ones. Creations that fail are not counted.
std::atomic<int> g_videoCreated{0};
std::atomic<int> g_videoDestroyed{0};
std::atomic<int> g_videoDecodes{0};
std::atomic<int> g_audioCreated{0};
std::atomic<int> g_audioFreed{0};

constexpr int32_t kFrameHeaderBytes = 20;
constexpr int32_t kMaxPictures = 3;

uint32_t readLe32(const uint8_t* p)
{
    // Widening before the shift matters: a top byte of 0x80 or more shifted by 24 would not fit a
    // signed int. Reading by bytes also removes any alignment need.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

struct VideoState {
    int32_t width = 0;
    int32_t height = 0;
    int32_t throwLevel = 2;
    int32_t userDataOn = 0;
    int32_t option1 = 0;
    int32_t option2 = 0;
    int32_t userDataLength = 0;
    uint8_t userData[128] = {};
};

VideoState* makeVideo(DecoderCreateParams* params, void* place)
{
    if (!params)
        return nullptr;
    const int32_t w = params->words[DecoderCreateParams::kPaddedWidth];
    const int32_t h = params->words[DecoderCreateParams::kPaddedHeight];
    // Multiples of 16 keep width * height * 3 / 2 exact, and the smallest luma plane, 256 bytes,
    // still holds the 20-byte stamp that decodeVideo writes.
    if (w <= 0 || h <= 0 || w % 16 || h % 16 || w > 4096 || h > 4096)
        return nullptr;
    // With a place, the state is built in the caller's memory, which must be large enough and
    // aligned for VideoState; otherwise it comes from the heap. The matching release differs
    // accordingly.
    VideoState* s = place ? new (place) VideoState : new (std::nothrow) VideoState;
    if (!s)
        return nullptr;
    s->width = w;
    s->height = h;
    s->option1 = params->words[DecoderCreateParams::kOption1];
    ++g_videoCreated;
    return s;
}

// Returns the number of pictures written, 0 on bad arguments or broken framing. The output needs
// room for kMaxPictures pictures of width * height * 3 / 2 bytes. The walk ends at the third
// picture or when fewer than 20 bytes remain, so later bytes go unchecked.
int32_t decodeVideo(void* decoder, const uint8_t* input, int32_t inputLength, int32_t groupType, uint8_t* output)
{
    auto* s = static_cast<VideoState*>(decoder);
    if (!s || !input || !output || inputLength < 0)
        return 0;
    ++g_videoDecodes;
    // User data belongs to one call: it must be fetched before the next decode clears its length.
    s->userDataLength = 0;
    const int64_t pictureBytes = int64_t(s->width) * s->height * 3 / 2;
    const int64_t lumaBytes = int64_t(s->width) * s->height;
    int32_t pictures = 0;
    // The level is how many B frames may stay: level 2 drops none, level 0 drops the first two of
    // the group. Key, B, B at level 1 loses the first B and returns two pictures.
    int32_t throwLeft = 2 - (s->throwLevel < 0 ? 0 : s->throwLevel > 2 ? 2 : s->throwLevel);
    int32_t pos = 0;
    while (inputLength - pos >= kFrameHeaderBytes && pictures < kMaxPictures) {
        const uint8_t* fh = input + pos;
        const int32_t type = fh[0] | fh[1] << 8;
        const uint32_t payloadLength = readLe32(fh + 16);
        pos += kFrameHeaderBytes;
        // Compared unsigned, so a huge length cannot pass as a negative one; pos never exceeds
        // inputLength here. Pictures already written stay in the output although the result is 0.
        if (payloadLength > uint32_t(inputLength - pos))
            return 0; // framing broken: corrupt group
        const uint8_t* payload = input + pos;
        pos += int32_t(payloadLength);
        if (!morvik::isVideoFrame(type))
            continue;
        if (type == morvik::kFrameVideoB && throwLeft > 0) {
            --throwLeft;
            continue;
        }
        // The length test precedes the tag read, so a short payload is not overrun. A block is 128
        // bytes if the payload holds that many after the tag, else 64: a payload of 104 bytes
        // gives 64.
        if (type == morvik::kFrameVideoKey && s->userDataOn && payloadLength >= 4 + 64 && readLe32(payload) == kUserDataTag) {
            const int32_t n = payloadLength >= 4 + 128 ? 128 : 64;
            std::memcpy(s->userData, payload + 4, size_t(n));
            s->userDataLength = n;
        }
        uint8_t* pic = output + pictures * pictureBytes;
        const uint32_t serial = readLe32(fh + 4);
        std::memset(pic, int(serial & 0xFF), size_t(lumaBytes));
        std::memset(pic + lumaBytes, 128, size_t(pictureBytes - lumaBytes));
        // The stamp overwrites the first 20 luma bytes, so it must follow the fill.
        writeLe32(pic, serial);
        writeLe32(pic + 4, checksumBytes(payload, int32_t(payloadLength)));
        writeLe32(pic + 8, uint32_t(s->width));
        writeLe32(pic + 12, uint32_t(s->height));
        writeLe32(pic + 16, uint32_t(groupType));
        ++pictures;
    }
    return pictures;
}

struct AudioState {
    int32_t bitRate = 0;
    int32_t frames = 0;
};

void fillAudio(const uint8_t* input, int32_t inputLength, uint8_t* output, int32_t samples)
{
    for (int32_t n = 0; n < samples; ++n) {
        // Samples are stored low byte first, two bytes each, whatever the host's order: -2 becomes
        // FE FF.
        const int16_t v = audioSample(input, inputLength, n);
        output[2 * n] = uint8_t(v);
        output[2 * n + 1] = uint8_t(uint16_t(v) >> 8);
    }
}

} // namespace

CallCounters counters()
{
    return {g_videoCreated.load(), g_videoDestroyed.load(), g_videoDecodes.load(), g_audioCreated.load(),
            g_audioFreed.load()};
}

void H264Dec_GetMemSize(DecoderCreateParams* params)
{
    if (params)
        params->words[DecoderCreateParams::kMemorySize] = int32_t(sizeof(VideoState) + 64);
}

void* H264Dec_Create(DecoderCreateParams* params)
{
    // Accepts less than H264Dec_GetMemSize asks for, as long as the state itself fits.
    if (!params || !params->memory || params->words[DecoderCreateParams::kMemorySize] < int32_t(sizeof(VideoState)))
        return nullptr;
    if (params->words[DecoderCreateParams::kFieldFlag] && params->words[DecoderCreateParams::kPaddedHeight] < 480)
        return nullptr;
    return makeVideo(params, params->memory);
}

int32_t H264Dec_Decode(void* decoder, const uint8_t* input, int32_t inputLength, int32_t groupType, uint8_t* output)
{
    return decodeVideo(decoder, input, inputLength, groupType, output);
}

void H264Dec_Destroy(void* decoder)
{
    if (decoder) {
        static_cast<VideoState*>(decoder)->~VideoState(); // the memory is the caller's
        ++g_videoDestroyed;
    }
}

int32_t H264Dec_EnableUserData(void* decoder, int32_t on)
{
    if (!decoder)
        return 0;
    static_cast<VideoState*>(decoder)->userDataOn = on;
    return 1;
}

int32_t H264Dec_GetUserData(void* decoder, const uint8_t** block)
{
    auto* s = static_cast<VideoState*>(decoder);
    if (!s || !block)
        return 0;
    *block = s->userData;
    return s->userDataLength;
}

int32_t H264Dec_SetOption1(void* decoder, int32_t value)
{
    if (!decoder)
        return 0;
    static_cast<VideoState*>(decoder)->option1 = value;
    return 1;
}

int32_t H264Dec_SetOption2(void* decoder, int32_t value)
{
    if (!decoder)
        return 0;
    static_cast<VideoState*>(decoder)->option2 = value;
    return 1;
}

int32_t H264Dec_SetThrowLevel(void* decoder, int32_t level)
{
    if (!decoder)
        return 0;
    // Levels above 2 are stored as given and limited in decodeVideo, whereas Mpeg4Dec_SetMode
    // refuses them and keeps the old level.
    static_cast<VideoState*>(decoder)->throwLevel = level < 0 ? 0 : level;
    return 1;
}

void* Mpeg4Dec_Create(DecoderCreateParams* params)
{
    return makeVideo(params, nullptr);
}

int32_t Mpeg4Dec_Decode(void* decoder, const uint8_t* input, int32_t inputLength, int32_t groupType, uint8_t* output)
{
    // A refused group type returns before decodeVideo, so it is not counted and leaves earlier
    // user data in place.
    if (!morvik::isDecoderGroupType(groupType))
        return 0;
    return decodeVideo(decoder, input, inputLength, groupType, output);
}

void Mpeg4Dec_Free(void* decoder)
{
    if (decoder) {
        delete static_cast<VideoState*>(decoder);
        ++g_videoDestroyed;
    }
}

int32_t Mpeg4Dec_SetMode(void* decoder, int32_t level)
{
    if (!decoder || level < 0 || level > 2)
        return 0;
    static_cast<VideoState*>(decoder)->throwLevel = level;
    return 1;
}

int32_t Mpeg4Dec_SetOption(void* decoder, int32_t value)
{
    if (!decoder)
        return 0;
    static_cast<VideoState*>(decoder)->option1 = value;
    return 1;
}

int32_t Mpeg4Dec_SetOutput(void* decoder, int32_t, int32_t, int32_t)
{
    return decoder ? 1 : 0;
}

void* AdpcmDec_Create()
{
    auto* s = new (std::nothrow) AudioState;
    if (s)
        ++g_audioCreated;
    return s;
}

int32_t AdpcmDec_Decode(void* decoder, const uint8_t* input, int32_t inputLength, int32_t frameType, uint8_t* output)
{
    auto* s = static_cast<AudioState*>(decoder);
    if (!s || !input || !output || inputLength < 160)
        return 0;
    if (frameType == morvik::kFrameAudioFirst)
        s->frames = 0;
    ++s->frames;
    // Uses exactly 160 input bytes, ignoring any surplus, and writes 320 samples, or 640 bytes.
    fillAudio(input, 160, output, 320);
    return 1;
}

void AdpcmDec_Free(void* decoder)
{
    if (decoder) {
        delete static_cast<AudioState*>(decoder);
        ++g_audioFreed;
    }
}

void* G7221Dec_Create(int32_t bitRate)
{
    if (bitRate != 16000 && bitRate != 24000 && bitRate != 32000)
        return nullptr;
    auto* s = new (std::nothrow) AudioState;
    if (s) {
        s->bitRate = bitRate;
        ++g_audioCreated;
    }
    return s;
}

int32_t G7221Dec_Decode(void* decoder, const uint8_t* input, int32_t inputLength, uint8_t* output)
{
    auto* s = static_cast<AudioState*>(decoder);
    if (!s || !input || !output)
        return 0;
    // At 24000 this is 120 bytes, 60 per frame. The output is 1280 bytes at each rate.
    const int32_t need = 2 * s->bitRate / 400; // two 20 ms frames of bitRate / 50 bits
    if (inputLength < need)
        return 0;
    fillAudio(input, need, output, 640);
    return 1;
}

void G7221Dec_Free(void* decoder)
{
    if (decoder) {
        delete static_cast<AudioState*>(decoder);
        ++g_audioFreed;
    }
}

void* G729Dec_Create()
{
    auto* s = new (std::nothrow) AudioState;
    if (s)
        ++g_audioCreated;
    return s;
}

int32_t G729Dec_Decode(void* decoder, const uint8_t* input, int32_t inputLength, uint8_t* output, int32_t* outLength)
{
    if (!decoder || !input || !output || !outLength || inputLength < 0)
        return 0;
    // An incomplete last frame is dropped: 25 bytes make 2 frames, 160 samples and an outLength of
    // 320. Under 10 bytes the call still succeeds, with length 0.
    const int32_t frames = inputLength / 10;
    fillAudio(input, frames * 10, output, frames * 80);
    *outLength = frames * 160;
    return 1;
}

int32_t G729Dec_Destroy(void* decoder)
{
    if (!decoder)
        return 0;
    delete static_cast<AudioState*>(decoder);
    ++g_audioFreed;
    return 1;
}

uint32_t GetCpuFeatures(CpuFeatureRecord* record)
{
    uint32_t bits = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("mmx"))
        bits |= kCpuMmx;
    if (__builtin_cpu_supports("sse"))
        bits |= kCpuSse;
    if (__builtin_cpu_supports("sse2"))
        bits |= kCpuSse2;
#else
    bits = kCpuSse | kCpuSse2; // the plain forms serve both kernel selectors
#endif
    if (record) {
        *record = CpuFeatureRecord{};
        // The 8 bytes include the terminating zero.
        std::memcpy(record->vendor, "StandIn", 8);
        record->reported = bits;
        record->tested = bits;
    }
    return bits;
}

} // namespace standin
