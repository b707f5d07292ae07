/*
 * Turns a GOP, its four-character code and its picture kinds into calls on the decoder host, and
 * keeps a map from display order to stored order. selectDecoder comes first: for video it builds
 * the map and resets the first-call state that DecodeTo, FindPictureEntry and NextAnchor work
 * from. DecodeTo takes display indexes and notes when the GOP's final reference has been decoded,
 * which decides whether the next GOP may carry that reference over. The audio readers draw on the
 * decoders that an audio-side selectDecoder set up.
 */
#include "codecs/GopDecoder.h"

#include <algorithm>
#include <cstring>

#include "codecs/base/AudioDecoderBase.h"
#include "codecs/DcfmSplitter.h"
#include "core/log/Trace.h"

namespace {

constexpr int kKindMpegVideo = 0;
constexpr int kKindMpeg4 = 1;
constexpr int kKindMpegAudio = 4;
constexpr int32_t kPairReadBytes = 2048;

// Compares exactly four bytes, so the code needs no terminator and case matters.
bool is(const char fourCC[4], const char* name) { return std::memcmp(fourCC, name, 4) == 0; }

} // namespace

int GopKindOf(const char fourCC[4])
{
    if (is(fourCC, "H264"))
        return kGopH264;
    if (is(fourCC, "MPG4"))
        return kGopMpeg4;
    if (is(fourCC, "MPP4"))
        return kGopMpeg4P;
    if (is(fourCC, "MPR4"))
        return kGopMpeg4R;
    if (is(fourCC, "MJPG"))
        return kGopMotionJpeg;
    if (is(fourCC, "DCFM"))
        return kGopDcfm;
    if (is(fourCC, "MP2V"))
        return kGopMpegWithAudio;
    if (is(fourCC, "MP4V"))
        return kGopMpeg4WithAudio;
    return kGopMpeg;
}

CGopDecoder::CGopDecoder() = default;

CGopDecoder::~CGopDecoder() = default;

void CGopDecoder::Reset()
{
    // Clearing m_endDelivered below makes the next GOP start without a carried reference.
    m_host.Reset();
    m_endDelivered = false;
    m_marker = -1;
    m_splitter.reset();
    m_counter = 0;
}

int CGopDecoder::selectDecoder(const GopInput* gop, bool video)
{
    if (!gop)
        return kHostOk;
    Trace("Decoder (%lx): Using GOP %08lx for %s\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)),
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(gop)), video ? "video" : "audio");
    const int kind = GopKindOf(gop->fourCC);
    if (kind == kGopDcfm && !m_splitter)
        m_splitter = std::make_unique<CDcfmSplitter>();
    const bool combined = kind == kGopMpegWithAudio || kind == kGopMpeg4WithAudio;
    const bool hasData = gop->data && gop->length > 0;
    // The video part of a combined GOP must lie inside the data.
    if (hasData && combined && (gop->videoLength < 0 || gop->videoLength > gop->length))
        return kHostUnknownStream;

    if (video) {
        const int count = gop->kinds && gop->count > 0 ? gop->count : 0;
        m_noReorder = true;
        for (int i = 0; i < count; ++i)
            if (gop->kinds[i] == kPictureKindBidirectional)
                m_noReorder = false;
        m_map.resize(size_t(count));
        // Starting from the identity leaves a valid entry in any slot the reordering does not
        // fill.
        for (int i = 0; i < count; ++i)
            m_map[size_t(i)] = i;
        if (!m_noReorder) {
            // A bidirectional picture is shown one place earlier than stored, and a reference
            // after the bidirectional ones that follow it. Stored I P B B P B B is shown as I B B
            // P B B P, so the map becomes 0, 2, 3, 1, 5, 6, 4.
            for (int i = 0; i < count; ++i) {
                int position;
                if (gop->kinds[i] == kPictureKindBidirectional) {
                    // A leading bidirectional picture stays where it is.
                    position = i > 0 ? i - 1 : i;
                } else {
                    int j = i + 1;
                    while (j < count && gop->kinds[j] == kPictureKindBidirectional)
                        ++j;
                    position = j - 1;
                }
                m_map[size_t(position)] = i;
            }
        }
        int pictures = count;
        // The map keeps its full size, as FindPictureEntry still searches all entries for the
        // intra picture.
        if (gop->singlePicture) {
            m_noReorder = true;
            pictures = 1;
        }
        m_pictures = pictures;
        // The kinds are read again by DecodeTo, FindPictureEntry and NextAnchor, so they must stay
        // readable after this call returns.
        m_gop = *gop;
        m_hasGop = true;
        // Only a GOP decoded to its end leaves the reference this one needs.
        m_carryReference = m_endDelivered;
        m_endDelivered = false;
        m_firstCall = true;
        // The lookups now answer for the new GOP, while the host keeps its former data and
        // decoder.
        if (!hasData)
            return kHostOk;
        // Must precede DecodeVideo, so that a changed header makes SetVideoKind build a new
        // decoder.
        if (kind == kGopH264)
            m_host.SetH264Header(gop->h264Header, gop->h264HeaderLength);
        if (combined)
            return m_host.DecodeVideo(gop->data, gop->videoLength,
                                      kind == kGopMpegWithAudio ? kKindMpegVideo : kKindMpeg4, pictures);
        if (kind == kGopDcfm) {
            m_splitter->Split(gop->data, uint32_t(gop->length), true);
            return m_host.DecodeVideo(m_splitter->videoData(), int(m_splitter->videoBytes()),
                                      m_splitter->videoKind(), pictures);
        }
        // The value from GopKindOf goes to the host as its decoder kind, so the two numberings
        // must agree for these codes.
        return m_host.DecodeVideo(gop->data, gop->length, kind, pictures);
    }

    if (!hasData)
        return kHostOk;
    // The audio is what follows the video part: a length of 1000 with a videoLength of 900 leaves
    // 100 bytes from offset 900.
    if (combined)
        return m_host.DecodeAudio(gop->data + gop->videoLength, gop->length - gop->videoLength, kKindMpegAudio);
    if (kind == kGopDcfm) {
        m_splitter->Split(gop->data, uint32_t(gop->length), false);
        return m_host.DecodeAudio(m_splitter->audioData(), int(m_splitter->audioBytes()), m_splitter->audioKind());
    }
    return m_host.DecodeAudio(gop->data, gop->length, kind);
}

int CGopDecoder::DecodeTo(int64_t index, bool continuous, bool always)
{
    m_index = index;
    // Fresh unless this call and the one before were both continuous: calls with false, true, true
    // give true, true, false.
    const bool fresh = !(continuous && m_lastContinuous);
    m_lastContinuous = continuous;
    if (index < INT32_MIN || index > INT32_MAX)
        return -1;
    // Playing on from the previous GOP keeps its final reference for this
    // GOP's leading bidirectional pictures; the first continuous call after
    // a stop or a jump, or after a GOP that was left before its end, starts
    // afresh. The GOP's last picture in display order is its final
    // reference, which is handed out from the stores, as the data may end
    // without a sequence end code.
    const bool last = !m_noReorder && index == m_pictures - 1;
    const bool carry = !m_firstCall || m_carryReference;
    m_firstCall = false;
    const int delivered =
        m_host.DecodeUpTo(int(index), m_noReorder, continuous && !fresh && carry && !last, always, fresh);
    if (finalReferenceDecoded(delivered))
        m_endDelivered = true;
    return delivered;
}

// True once the last picture in display order must have been decoded: either it was delivered, or
// only bidirectional pictures, which need it, remain before it. For I B B P B B P, delivering
// index 3 or later qualifies, but index 2 does not, as the reference in slot 3 is still to come.
bool CGopDecoder::finalReferenceDecoded(int delivered) const
{
    if (delivered < 0 || delivered >= m_pictures)
        return false;
    if (delivered == m_pictures - 1)
        return true;
    if (m_noReorder || !m_gop.kinds || int64_t(m_map.size()) < m_pictures)
        return false;
    for (int i = delivered + 1; i < m_pictures - 1; ++i) {
        const int32_t entry = m_map[size_t(i)];
        if (entry < 0 || entry >= m_gop.count || m_gop.kinds[entry] != kPictureKindBidirectional)
            return false;
    }
    return true;
}

// Gives the stored entry of the picture last asked for through DecodeTo, or -1. A single-picture
// GOP answers index 0 with its first intra picture, whatever the map says.
int CGopDecoder::FindPictureEntry() const
{
    if (!m_hasGop)
        return -1;
    const int count = m_gop.kinds && m_gop.count > 0 ? m_gop.count : 0;
    if (m_gop.singlePicture && m_index == 0) {
        for (int i = 0; i < count; ++i)
            if (m_gop.kinds[i] == kPictureKindIntra)
                return i;
        return m_map.empty() ? -1 : m_map[0];
    }
    if (m_index < 0 || m_index >= count || m_index >= int64_t(m_map.size()))
        return -1;
    return m_map[size_t(m_index)];
}

// Finds the first non-bidirectional picture in display order after the given index. With the map
// 0, 2, 3, 1, 5, 6, 4 from above, a search after 0 passes slots 1 and 2 and returns 3. Any
// negative index starts the search at slot 0.
int64_t CGopDecoder::NextAnchor(int64_t after) const
{
    if (!m_hasGop || !m_gop.kinds || m_gop.singlePicture || GopKindOf(m_gop.fourCC) == kGopMotionJpeg)
        return -1;
    const int64_t count = std::min<int64_t>(std::min<int64_t>(m_gop.count, m_pictures), int64_t(m_map.size()));
    for (int64_t i = std::max<int64_t>(after + 1, 0); i < count; ++i) {
        const int32_t entry = m_map[size_t(i)];
        if (entry >= 0 && entry < m_gop.count && m_gop.kinds[entry] != kPictureKindBidirectional)
            return i;
    }
    return -1;
}

// Both readers fill the same buffer, so the bytes of one read must be used before the next. On
// failure *data still points at the buffer, but *length is 0.
bool CGopDecoder::readAudio(CAudioDecoderBase* decoder, bool pair, const uint8_t** data, int32_t* length)
{
    if (m_audioBuffer.empty())
        m_audioBuffer.resize(kAudioBufferBytes);
    *data = m_audioBuffer.data();
    *length = 0;
    if (!decoder)
        return false;
    try {
        if (pair) {
            // Goes in as 2048 and is taken as the length only when DecodeFrame succeeds.
            int32_t bytes = kPairReadBytes;
            if (!decoder->DecodeFrame(m_audioBuffer.data(), &bytes))
                return false;
            *length = bytes;
        } else {
            *length = decoder->ReadRawFrame(m_audioBuffer.data(), kAudioBufferBytes);
        }
    } catch (...) {
        *length = 0;
        return false;
    }
    return *length > 0;
}

bool CGopDecoder::ReadAudio(const uint8_t** data, int32_t* length)
{
    return readAudio(m_host.audio1(), m_host.audioOutput() == CDecoderHost::kAudioPair, data, length);
}

bool CGopDecoder::ReadSecondAudio(const uint8_t** data, int32_t* length)
{
    // A second decoder exists only for the pair, so its frame form is fixed; with MPEG audio it is
    // null and the read fails.
    return readAudio(m_host.audio2(), true, data, length);
}
