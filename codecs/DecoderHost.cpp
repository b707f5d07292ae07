/*
 * Keeps a decoder behind the current video and audio kind and feeds it one GOP at a time.
 * DecodeVideo attaches the data, SetVideoKind classifies it and builds a decoder unless the
 * present one can stay, and DecodeUpTo then decodes pictures into target. Audio takes the same
 * path through DecodeAudio and SetAudioKind, after which the caller reads from the decoders
 * itself. The registered makers are shared by all hosts behind one mutex, while everything else
 * belongs to the single host and has no lock.
 */
#include "codecs/DecoderHost.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "codecs/base/AudioDecoderBase.h"
#include "codecs/base/DecoderBase.h"
#include "codecs/base/DecoderExceptions.h"
#include "codecs/output/FrameOutput.h"
#include "codecs/jpeg/JpegDecoder.h"
#include "codecs/mpeg/MpegAudioDecoder.h"
#include "codecs/mpeg/MpegVideoDecoder.h"
#include "codecs/base/StreamBuffer.h"
#include "core/data/Crc.h"

namespace {

constexpr int kKindMpegVideo = 0;
constexpr int kKindMpegVideoOnly = 2;
constexpr int kKindMpeg4 = 1;
constexpr int kKindMpeg4Only = 3;
constexpr int kKindMpegAudio = 4;
constexpr int kKindMpeg4P = 5;
constexpr int kKindMpeg4R = 6;
constexpr int kKindMpegWithAudio = 8;
constexpr int kKindH264 = 9;
constexpr int kKindMotionJpeg = 10;

// The makers the media layer registers; guarded by makerMutex().
std::array<VideoDecoderMaker, 16> g_videoMakers{};
AudioDecoderMaker g_audioMaker = nullptr;

// The mutex is built on first use, so a maker can be registered even while other source files run
// their static initialisers.
std::mutex& makerMutex()
{
    static std::mutex m;
    return m;
}

// Copies the pointer out under the lock, so the maker itself later runs unlocked. Null means a
// kind outside the table or one without a maker.
VideoDecoderMaker videoMaker(int kind)
{
    std::lock_guard<std::mutex> lock(makerMutex());
    return kind >= 0 && kind < int(g_videoMakers.size()) ? g_videoMakers[size_t(kind)] : nullptr;
}

// RegisterVideoDecoderMaker indexes the table on the strength of this test alone, so a kind added
// here must stay below the table's 16 entries.
bool externalVideoKind(int kind)
{
    return kind == kKindMpeg4 || kind == kKindMpeg4Only || kind == kKindMpeg4P || kind == kKindMpeg4R ||
           kind == kKindH264;
}

// The first four bytes of the buffer's data, big-endian; false when fewer.
bool firstWord(CStreamBuffer* buffer, uint32_t* word)
{
    if (!buffer || !buffer->data() || buffer->end() < 4)
        return false;
    const uint8_t* p = buffer->data();
    *word = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return true;
}

} // namespace

void RegisterVideoDecoderMaker(int kind, VideoDecoderMaker maker)
{
    if (!externalVideoKind(kind))
        return;
    std::lock_guard<std::mutex> lock(makerMutex());
    g_videoMakers[size_t(kind)] = maker;
}

void RegisterAudioDecoderMaker(AudioDecoderMaker maker)
{
    std::lock_guard<std::mutex> lock(makerMutex());
    g_audioMaker = maker;
}

// Writes *inputClass only on success. The end code 0x1B9 lies just below the system start code
// range, and a transport stream is known by its first byte alone, so 0x47400010 counts as one. A
// picture start code, 0x00000100, is an unknown start.
int ClassifyStart(uint32_t word, int* inputClass)
{
    if (word == 0x000001B3) {
        *inputClass = kInputElementary;
        return kHostOk;
    }
    if (word == 0x000001B8 || word == 0x000001BA) {
        *inputClass = kInputProgramStream;
        return kHostOk;
    }
    if (word == 0x000001B9)
        return kHostEndCode;
    if (word >= 0x000001BB && word <= 0x000001FF)
        return kHostSystemStartCode;
    if ((word >> 24) == 0x47)
        return kHostTransportStream;
    return kHostUnknownStream;
}

// Only kinds 0, 2 and 8 look at the data; the others are classed by number, so an empty buffer
// passes for them.
int ClassifyKind(int kind, CStreamBuffer* buffer, int* inputClass)
{
    switch (kind) {
    case kKindMpegVideo:
    case kKindMpegVideoOnly:
    case kKindMpegWithAudio: {
        uint32_t word = 0;
        if (!firstWord(buffer, &word))
            return kHostUnknownStream;
        return ClassifyStart(word, inputClass);
    }
    case kKindMpeg4:
    case kKindMpeg4Only:
    case kKindMotionJpeg:
        *inputClass = kInputElementary;
        return kHostOk;
    case kKindMpegAudio:
        *inputClass = kInputAudioOnly;
        return kHostOk;
    case kKindMpeg4P:
    case kKindMpeg4R:
        *inputClass = kInputOwnParser;
        return kHostOk;
    case kKindH264:
        *inputClass = kInputH264;
        return kHostOk;
    default:
        return kHostUnknownStream;
    }
}

CDecoderHost::CDecoderHost()
    : m_videoBuffer(std::make_unique<CStreamBuffer>()), m_audioBuffer(std::make_unique<CStreamBuffer>())
{
    target.redMask = 0xFF0000;
    target.greenMask = 0xFF00;
    target.blueMask = 0xFF;
}

// Defined here because the header only declares the decoder classes, and unique_ptr needs the
// complete types to delete them.
CDecoderHost::~CDecoderHost() = default;

namespace {
constexpr size_t kSummaryHeadBytes = 64;
}

// Null or empty input gives an invalid summary that matches nothing. A block of 1000 bytes keeps
// its first 64 and a checksum of all 1000.
void CDecoderHost::BlockSummary::take(const uint8_t* data, int n)
{
    valid = data && n > 0;
    length = valid ? n : 0;
    crc = valid ? CCrc32().compute(data, size_t(n)) : 0;
    head.assign(data, data + (valid ? std::min(size_t(n), kSummaryHeadBytes) : 0));
}

bool CDecoderHost::BlockSummary::matches(const uint8_t* data, int n) const
{
    // The length is compared before the head, so the head comparison cannot read past the data;
    // the checksum comes last because it reads the whole block.
    return valid && data && n == length && std::equal(head.begin(), head.end(), data) &&
           CCrc32().compute(data, size_t(n)) == crc;
}

// Leaves m_videoKind alone; SetVideoKind and Reset set it themselves.
void CDecoderHost::dropVideo()
{
    m_video.reset();
    m_videoReady = false;
}

void CDecoderHost::dropAudio()
{
    m_audio[0].reset();
    m_audio[1].reset();
    m_audioReady = false;
    m_audioOutput = kAudioNone;
}

// The output settings and the noise filter mode survive, and the next decoder made gets them.
void CDecoderHost::Reset()
{
    dropVideo();
    dropAudio();
    m_videoKind = m_audioKind = -1;
    m_h264Header.clear();
    m_h264HeaderChanged = false;
    m_pictureCount = 0;
    m_lastIndex = -1;
}

void CDecoderHost::SetOutputParams(double brightness, double contrast, double saturation, bool adjustEnabled,
                                   int postProcessingFlags, double sharpness)
{
    m_brightness = brightness;
    m_contrast = contrast;
    m_saturation = saturation;
    m_adjustEnabled = adjustEnabled;
    m_postProcessingFlags = postProcessingFlags;
    m_sharpness = sharpness;
    // The stored values serve decoders made later; one that exists already is told at once.
    if (m_video)
        m_video->SetOutputParams(brightness, contrast, saturation, adjustEnabled, postProcessingFlags, sharpness);
}

void CDecoderHost::SetNoiseFilterMode(int mode)
{
    m_noiseFilterMode = mode;
    if (m_video && m_video->GetFrameOutput())
        m_video->GetFrameOutput()->noiseFilterMode = mode;
}

void CDecoderHost::SetH264Header(const uint8_t* bytes, int length)
{
    const size_t n = bytes && length > 0 ? size_t(length) : 0;
    // Equal bytes leave the flag alone, so repeating the same header with each GOP does not cost a
    // new decoder. The length test for zero keeps memcmp away from null pointers.
    if (n == m_h264Header.size() && (n == 0 || std::memcmp(bytes, m_h264Header.data(), n) == 0))
        return;
    m_h264HeaderChanged = true;
    m_h264Header.assign(bytes, bytes + n);
}

// Keeps the present decoder, without classifying the new data, when kind and H.264 header are
// unchanged. Otherwise the old decoder goes first, so after an error there is none, and a later
// call with the same kind tries again.
int CDecoderHost::SetVideoKind(int kind)
{
    if (m_video) {
        if (kind == m_videoKind && !m_h264HeaderChanged)
            return kHostOk;
        dropVideo();
    }
    m_videoKind = kind;
    dropVideo();
    int inputClass = 0;
    const int error = ClassifyKind(kind, m_videoBuffer.get(), &inputClass);
    if (error != kHostOk)
        return error;
    // Kind 4 succeeds without a video decoder; DecodeUpTo then answers -1.
    if (inputClass == kInputAudioOnly)
        return kHostOk;
    m_videoBuffer->Seek(0);
    if (kind == kKindMpegVideo || kind == kKindMpegVideoOnly) {
        m_video = std::make_unique<CMpegVideoDecoder>();
    } else if (kind == kKindMotionJpeg) {
        m_video = std::make_unique<CJpegDecoder>();
    } else if (externalVideoKind(kind)) {
        const VideoDecoderMaker maker = videoMaker(kind);
        const int variant = kind == kKindMpeg4P ? 0 : kind == kKindMpeg4R ? 1 : 2;
        if (maker)
            m_video = maker(kind, variant, m_h264Header.data(), int(m_h264Header.size()));
        if (kind == kKindH264)
            m_h264HeaderChanged = false;
    }
    // Reached without a decoder when no maker is registered, when the maker returned null, or for
    // kind 8, which no branch above serves.
    if (!m_video)
        return kHostUnknownStream;
    m_video->AttachStream(m_videoBuffer.get(), inputClass == kInputElementary);
    // The settings go in before the trial decode below, as the decoder did not exist when they
    // were made.
    m_video->SetDeinterlaceMode(deinterlaceMode);
    m_video->SetOutputParams(m_brightness, m_contrast, m_saturation, m_adjustEnabled, m_postProcessingFlags,
                             m_sharpness);
    if (m_video->GetFrameOutput())
        m_video->GetFrameOutput()->noiseFilterMode = m_noiseFilterMode;
    m_startPosition = 0;
    // A throw does not fail the call: the decoder stays and the result is still kHostOk.
    try {
        m_video->Seek(0, false);
        // The first picture tells the stream's format.
        if (kind != kKindH264)
            m_video->DecodeUpTo(0, nullptr, true, false, false, false);
    } catch (...) {
    }
    // The trial decode has moved the read position, so the buffer is rewound for the real
    // decoding.
    m_videoBuffer->Seek(0);
    if (kind != kKindMpegVideoOnly && kind != kKindMpeg4Only) {
        try {
            m_video->Seek(m_startPosition, false);
        } catch (...) {
        }
    }
    m_videoReady = true;
    return kHostOk;
}

int CDecoderHost::DecodeVideo(const uint8_t* data, int length, int kind, int pictureCount)
{
    // The same GOP again while a kind-5 decoder has not shown all of it.
    if (m_video && m_videoKind == kKindMpeg4P && kind == kKindMpeg4P && !m_video->IsAtLastPicture() &&
        m_videoSummary.matches(data, length)) {
        // The same bytes may now lie at another address, so they are attached afresh and the read
        // position is carried over. The picture count and last index stay, and the decoder goes on
        // in mid-GOP.
        const int64_t at = m_videoBuffer->nextPosition();
        m_videoBuffer->Attach(data, length + 1);
        m_videoBuffer->Seek(at);
        return kHostOk;
    }
    // Must come before SetVideoKind, which may classify the stream by the first four bytes of the
    // new data.
    m_videoBuffer->Attach(data, length + 1);
    // Other kinds clear the summary, so an old kind-5 block cannot match later.
    if (kind == kKindMpeg4P)
        m_videoSummary.take(data, length);
    else
        m_videoSummary = BlockSummary{};
    const int error = SetVideoKind(kind);
    if (error != kHostOk)
        return error;
    m_pictureCount = pictureCount;
    m_lastIndex = -1;
    if (!m_video)
        return kHostOk;
    try {
        // A decoder kept from the previous GOP skips the set-up in SetVideoKind, so its count and
        // position are set here for every new GOP.
        m_video->SetPictureCount(pictureCount);
        m_video->SetPosition(-1);
        m_videoBuffer->Seek(0);
        if (kind != kKindMpegVideoOnly && kind != kKindMpeg4Only)
            m_video->Seek(0, true);
    } catch (...) {
    }
    return kHostOk;
}

// m_audioReady is set only at the end, so a kind that failed, or an elementary video stream that
// carries no audio, is classified again on the next call.
int CDecoderHost::SetAudioKind(int kind)
{
    if (m_audioReady && kind == m_audioKind)
        return kHostOk;
    dropAudio();
    m_audioKind = kind;
    int inputClass = 0;
    const int error = ClassifyKind(kind, m_audioBuffer.get(), &inputClass);
    if (error != kHostOk)
        return error;
    if (inputClass == kInputElementary)
        return kHostOk;
    if (inputClass == kInputOwnParser) {
        AudioDecoderMaker maker = nullptr;
        {
            // The lock ends with this block, so the maker is called without holding it.
            std::lock_guard<std::mutex> lock(makerMutex());
            maker = g_audioMaker;
        }
        if (maker) {
            m_audio[0] = maker(0, m_audioBuffer.get());
            m_audio[1] = maker(1, m_audioBuffer.get());
        }
        // The output is marked as a pair even without a maker; both decoders are then null.
        m_audioMode = 2;
        m_audioOutput = kAudioPair;
    } else if (inputClass != kInputH264) {
        auto mpeg = std::make_unique<CMpegAudioDecoder>();
        // The last argument is true for bare MPEG audio and false for a program stream, whose
        // audio has to be picked out first.
        mpeg->Attach(m_audioBuffer.get(), 0, kind == kKindMpegAudio || inputClass == kInputAudioOnly);
        m_audio[0] = std::move(mpeg);
        m_audioMode = 0;
        m_audioOutput = kAudioMpeg;
    }
    m_audioBuffer->Seek(0);
    m_audioReady = true;
    return kHostOk;
}

int CDecoderHost::DecodeAudio(const uint8_t* data, int length, int kind)
{
    // Empty input is no error and leaves the attached bytes and the decoders as they are.
    if (!data || length <= 0)
        return kHostOk;
    // Every kind gets all its bytes readable.
    m_audioBuffer->Attach(data, length + 1);
    if (!m_audioReady || kind != m_audioKind) {
        const int error = SetAudioKind(kind);
        if (error != kHostOk)
            return error;
    }
    try {
        m_audioBuffer->Seek(0);
        for (auto& a : m_audio)
            if (a)
                a->Seek(0, 0);
    } catch (...) {
    }
    return kHostOk;
}

// After a throw the decoder stays in place, so a later call can try again.
int CDecoderHost::DecodeUpTo(int targetIndex, bool noReorder, bool continuous, bool always, bool fresh)
{
    if (!m_video)
        return -1;
    try {
        m_lastIndex = m_video->DecodeUpTo(targetIndex, &target, noReorder, continuous, always, fresh);
    } catch (...) {
        m_lastIndex = -1;
    }
    return m_lastIndex;
}
