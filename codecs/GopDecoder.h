// CGopDecoder: what a stream decoder of the playback pipeline feeds whole
// GOPs to. It picks the decoder kind from the GOP's FourCC, feeds the GOP's
// video or audio part to its CDecoderHost, keeps the display order of the
// GOP's pictures and answers: decode up to picture n, which picture-list
// entry is the current picture, the next block of audio.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/DecoderHost.h"

class CDcfmSplitter;

// The fields of a GOP record that the GOP decoder reads (the caller keeps the
// record alive until the next GOP).
struct GopInput {
    const uint8_t* data = nullptr;
    int32_t length = 0;
    const int32_t* kinds = nullptr; // picture kinds in stream order: 1 intra, 4 bidirectional
    int32_t count = 0;
    char fourCC[4] = {};            // as the bytes lie in memory
    int32_t videoLength = 0;        // "MP2V", "MP4V": the video part's length
    uint8_t singlePicture = 0;      // nonzero: the GOP is shown as one picture
    const uint8_t* h264Header = nullptr;
    int32_t h264HeaderLength = 0;
};

// Kinds of GOPs by FourCC.
enum GopKind : int {
    kGopMpeg = 0,
    kGopMpeg4 = 1,
    kGopMpeg4P = 5,
    kGopMpeg4R = 6,
    kGopMpeg4WithAudio = 7,
    kGopMpegWithAudio = 8,
    kGopH264 = 9,
    kGopMotionJpeg = 10,
    kGopDcfm = 11,
};
int GopKindOf(const char fourCC[4]);

class CGopDecoder {
public:
    static constexpr int kPictureKindIntra = 1;
    static constexpr int kPictureKindBidirectional = 4;
    static constexpr int kAudioBufferBytes = 4096;

    CGopDecoder();
    virtual ~CGopDecoder();
    CGopDecoder(const CGopDecoder&) = delete;
    CGopDecoder& operator=(const CGopDecoder&) = delete;

    // Feeds the video (or audio) part of a GOP; host error code, 0 for a
    // null or empty GOP.
    int selectDecoder(const GopInput* gop, bool video);
    // The index of the picture delivered, -1 without a decoder or on an error.
    int DecodeTo(int64_t index, bool continuous, bool always);
    // The picture-list index (stream order) of the current picture, -1 for none.
    int FindPictureEntry() const;
    // The display index of the first picture after `after` that a sequential
    // decoder decodes on its way to any later picture (not bidirectional);
    // -1 when there is none or the GOP's pictures are decoded independently.
    int64_t NextAnchor(int64_t after) const;
    bool ReadAudio(const uint8_t** data, int32_t* length);
    bool ReadSecondAudio(const uint8_t** data, int32_t* length);
    void SetOutputSurface(const OutputSurface& surface) { m_host.target = surface; }
    void Reset();

    // The picture index of the last DecodeTo (or as set).
    int64_t currentIndex() const { return m_index; }
    void setCurrentIndex(int64_t index) { m_index = index; }
    CDecoderHost& host() { return m_host; }
    bool noReorder() const { return m_noReorder; }
    const std::vector<int32_t>& displayOrder() const { return m_map; }

private:
    // Whether the decoder holds the current GOP's final reference once the
    // picture at display index `delivered` was handed out: the last picture
    // itself, or with bidirectional pictures any picture after the anchor
    // before it (that anchor, and the bidirectional pictures after it, are
    // decoded after the final reference). A GOP left early on its way to its
    // end, as the playback clock does when it catches up, so still leaves
    // the reference the next GOP's first bidirectional pictures need.
    bool finalReferenceDecoded(int delivered) const;
    bool readAudio(CAudioDecoderBase* decoder, bool pair, const uint8_t** data, int32_t* length);

    GopInput m_gop;
    bool m_hasGop = false;
    int64_t m_index = 0;
    int32_t m_counter = 0;
    CDecoderHost m_host;
    std::vector<uint8_t> m_audioBuffer;
    std::vector<int32_t> m_map;
    bool m_noReorder = true;
    int m_pictures = 0; // pictures of the current GOP
    // Decoding on across GOPs: the current GOP's final reference (its last
    // picture in display order) was decoded, the GOP before it ended so, and
    // no call was made for this GOP yet (see finalReferenceDecoded).
    bool m_endDelivered = false;
    bool m_carryReference = false;
    bool m_firstCall = true;
    bool m_lastContinuous = false;
    int64_t m_marker = -1;
    std::unique_ptr<CDcfmSplitter> m_splitter;
};
