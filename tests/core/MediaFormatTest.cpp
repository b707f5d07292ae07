// Media formats and the sample buffer.
#include <gtest/gtest.h>

#include "core/data/Buffer.h"
#include "core/data/MediaFormat.h"

namespace media_format_test {

namespace {

TEST(MediaFormatTest, KindsAndDefaults)
{
    struct Case {
        int32_t code;
        bool video, audio;
    };
    // The codes sit at the edges of the ranges: 0 and 7 are video, 9 and 19 are audio, while -1
    // and 8 are neither.
    for (const Case& c : {Case{-1, false, false}, Case{0, true, false}, Case{7, true, false}, Case{8, false, false},
                          Case{9, false, true}, Case{19, false, true}}) {
        CMediaFormat f(c.code);
        EXPECT_EQ(f.IsVideo(), c.video) << c.code;
        EXPECT_EQ(f.IsAudio(), c.audio) << c.code;
    }
    CVideoFormat video;
    EXPECT_EQ(video.GetCode(), -1);
    EXPECT_EQ(video.width, -1);
    EXPECT_EQ(video.height, -1);
    EXPECT_EQ(video.frameRate, -1.0f);
    EXPECT_EQ(video.progressive, 1);
    EXPECT_EQ(video.pitches, nullptr);
    CAudioFormat audio;
    EXPECT_EQ(audio.sampleRate, -1.0);
    EXPECT_EQ(audio.bitsPerSample, -1);
    EXPECT_EQ(audio.channels, -1);
}

TEST(MediaFormatTest, CloneKeepsTheVariant)
{
    CVideoFormat video(kMediaH264, 640, 480, 25.0f);
    auto copy = video.Clone();
    // Clone hands back a base pointer, so the cast shows that the copy is still the derived type
    // with its own fields; a copy cut down to the base would give null here.
    auto* v = dynamic_cast<CVideoFormat*>(copy.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetCode(), kMediaH264);
    EXPECT_EQ(v->width, 640);
    CAudioFormat audio(kMediaAac, 48000, 16, 2);
    auto a = audio.Clone();
    ASSERT_NE(dynamic_cast<CAudioFormat*>(a.get()), nullptr);
    EXPECT_EQ(dynamic_cast<CAudioFormat*>(a.get())->channels, 2);
    // Changing the clone must leave the source's code as it was, which shows that they are
    // separate objects.
    a->SetCode(kMediaMpegAudio);
    EXPECT_EQ(audio.GetCode(), kMediaAac);
}

TEST(BufferTest, DefaultsPlanesAndAssign)
{
    CBuffer b;
    EXPECT_EQ(b.timeMs, -1);
    EXPECT_EQ(b.durationMs, -1);
    EXPECT_EQ(b.frameNumber, -1);
    EXPECT_EQ(b.receiveTimeMs, -1);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.length, 0);
    uint8_t y = 0, u = 0, v = 0;
    uint8_t* planes[3] = {&y, &u, &v};
    b.setYUVData(planes);
    EXPECT_EQ(b.planeV, &v);
    // A null array clears all three plane pointers instead of being read.
    b.setYUVData(nullptr);
    EXPECT_EQ(b.planeY, nullptr);
    EXPECT_EQ(b.planeU, nullptr);
    EXPECT_EQ(b.planeV, nullptr);

    uint8_t block[16] = {};
    CVideoFormat format(kMediaMjpeg);
    CBuffer source;
    source.data = block;
    source.length = 10;
    source.capacity = 16;
    source.timeMs = 1234;
    source.flags = CBuffer::kSync;
    source.setFormat(&format);
    CBuffer copy;
    copy.capacity = 3;
    // The pointers are taken over, not the bytes: copy.data is block itself and copy.format is the
    // address of format, so both must outlive their use through copy. The length of 10 arrives
    // although copy's capacity is 3, so after assign the capacity does not bound the length.
    copy.assign(source);
    EXPECT_EQ(copy.data, block);
    EXPECT_EQ(copy.length, 10);
    EXPECT_EQ(copy.capacity, 3); // the capacity stays the holder's
    EXPECT_EQ(copy.timeMs, 1234);
    EXPECT_EQ(copy.format, &format);
    EXPECT_EQ(copy.flags, CBuffer::kSync);
}

} // namespace

}  // namespace media_format_test
