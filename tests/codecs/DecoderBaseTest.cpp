// The decoder interface: the base's own operations, and a small decoder that
// keeps the interface's contract, driven by the real decoder host.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "codecs/base/DecoderBase.h"
#include "codecs/DecoderHost.h"
#include "codecs/output/FrameOutput.h"
#include "codecs/base/StreamBuffer.h"

namespace decoder_base_test {

namespace {

class RecordingDecoder : public CDecoderBase {
public:
    std::vector<std::string> calls;
    int pictureCount = 0, last = -1, decoded = 0, sizeCalls = 0;
    CFrameOutput output;
    uint8_t* planes[3] = {};
    int pitches[3] = {};

    void SetPictureCount(int count) override { note("SetPictureCount"), pictureCount = count; }
    void SetPosition(int index) override { note("SetPosition"), last = index; }
    bool IsAtLastPicture() override { return note("IsAtLastPicture"), last + 1 == pictureCount; }
    void SetDeinterlaceMode(int mode) override { note("SetDeinterlaceMode"), output.deinterlaceMode = mode % 4; }
    int GetDeinterlaceMode() override { return output.deinterlaceMode; }
    bool IsReady() override { return true; }
    void GetPictureSize(int* w, int* h) override
    {
        ++sizeCalls;
        *w = 352;
        *h = 288;
    }
    int64_t GetFramePeriod() override { return 40000; }
    bool CanHalfSize() override { return true; }
    void SetHalfSizeMode(int mode) override { output.halfSizeMode = mode; }
    int GetHalfSizeMode() override { return output.halfSizeMode; }
    void AttachStream(CStreamBuffer*, bool) override { note("AttachStream"); }
    void SetOutputParams(double b, double c, double s, bool adjust, int flags, double sharpness) override
    {
        note("SetOutputParams");
        output.brightness = b, output.contrast = c, output.saturation = s;
        output.adjustEnabled = adjust, output.postProcessingFlags = flags, output.sharpness = sharpness;
    }
    void ClearPictures() override {}
    void Seek(int64_t position, bool keep) override
    {
        note("Seek " + std::to_string(position) + (keep ? " keep" : ""));
    }
    int DecodeUpTo(int target, const OutputSurface*, bool, bool, bool always, bool) override
    {
        note("DecodeUpTo " + std::to_string(target));
        if (target == last && !always)
            return last;
        if (target <= last) {
            Seek(0, false);
            last = -1;
        }
        decoded += target - last;
        return last = target;
    }
    void RepostPicture(const OutputSurface*) override {}
    bool IsProgressive() override { return true; }
    const int* GetPlanePitches() override { return pitches; }
    uint8_t* const* GetPlanes() override { return planes; }
    CFrameOutput* GetFrameOutput() override { return &output; }
    int GetStatistic1() override { return 0; }
    int GetStatistic2() override { return 0; }
    int GetStatistic3() override { return -1; }

private:
    void note(const std::string& what) { calls.push_back(what); }
};

// The decoder the host's maker table made last, and how many it made.
RecordingDecoder* g_made = nullptr;
int g_madeCount = 0;

std::unique_ptr<CDecoderBase> makeRecording(int, int, const uint8_t*, int)
{
    auto d = std::make_unique<RecordingDecoder>();
    g_made = d.get();
    ++g_madeCount;
    return d;
}

// Registers the recording decoder for the host's media-layer kinds while it lives.
struct RecordingMakers {
    static constexpr int kKinds[] = {1, 3, 5, 6, 9};
    RecordingMakers()
    {
        for (int k : kKinds)
            RegisterVideoDecoderMaker(k, &makeRecording);
    }
    ~RecordingMakers()
    {
        for (int k : kKinds)
            RegisterVideoDecoderMaker(k, nullptr);
        g_made = nullptr;
    }
};

} // namespace

TEST(DecoderBase, SecondSizeEntryAndBaseValue)
{
    RecordingDecoder d;
    CDecoderBase& base = d;
    int w = 0, h = 0;
    base.GetDisplaySize(&w, &h);
    EXPECT_EQ(d.sizeCalls, 1);
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 288);
    EXPECT_EQ(base.SetBaseValue(-1234567890123LL), -1234567890123LL);
    EXPECT_EQ(base.baseValue(), -1234567890123LL);
}

TEST(DecoderBase, ContractOfTheSlots)
{
    RecordingDecoder d;
    const int modes[][2] = {{-5, -1}, {6, 2}, {3, 3}, {4, 0}, {-8, 0}};
    for (const auto& m : modes) {
        d.SetDeinterlaceMode(m[0]);
        EXPECT_EQ(d.GetDeinterlaceMode(), m[1]) << m[0];
    }
    d.SetPictureCount(1);
    d.SetPosition(0);
    EXPECT_TRUE(d.IsAtLastPicture());

    d.SetPictureCount(12);
    d.SetPosition(-1);
    EXPECT_EQ(d.DecodeUpTo(3, nullptr, false, false, false, true), 3);
    EXPECT_EQ(d.decoded, 4);
    EXPECT_EQ(d.DecodeUpTo(3, nullptr, false, false, false, true), 3);
    EXPECT_EQ(d.decoded, 4); // the current index, not always: nothing decoded
    EXPECT_EQ(d.DecodeUpTo(1, nullptr, false, false, false, true), 1);
    EXPECT_EQ(d.decoded, 6); // below the current index: from the GOP's first picture again
    EXPECT_EQ(d.calls.back(), "Seek 0");
}

// The real host's calls for each block: a new kind makes a decoder and
// learns the format from its first picture; the same kind only re-points
// it; kinds 3 (and 2) read on without a seek; kind 5 given the same GOP
// again before its last picture keeps the decoder where it is, even when the
// caller recycled the bytes it gave first.
TEST(DecoderBase, RealHostCallingOrder)
{
    RecordingMakers makers;
    const std::vector<std::string> newDecoder = {"AttachStream", "SetDeinterlaceMode", "SetOutputParams", "Seek 0",
                                                 "DecodeUpTo 0"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> v = newDecoder;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    struct Step {
        const char* name;
        int kind;
        uint8_t fill;   // the block's bytes
        bool made;      // a new decoder
        std::vector<std::string> calls;
    };
    const Step steps[] = {
        {"new kind 1", 1, 0x11, true, with({"Seek 0", "SetPictureCount", "SetPosition", "Seek 0 keep"})},
        {"same kind 1", 1, 0x12, false, {"SetPictureCount", "SetPosition", "Seek 0 keep"}},
        {"new kind 3", 3, 0x13, true, with({"SetPictureCount", "SetPosition"})},
        {"same kind 3", 3, 0x14, false, {"SetPictureCount", "SetPosition"}},
        {"new kind 5", 5, 0x15, true, with({"Seek 0", "SetPictureCount", "SetPosition", "Seek 0 keep"})},
        {"kind 5, the same GOP again", 5, 0x15, false, {"IsAtLastPicture"}},
        {"kind 5, another GOP", 5, 0x16, false,
         {"IsAtLastPicture", "SetPictureCount", "SetPosition", "Seek 0 keep"}},
    };
    CDecoderHost host;
    host.deinterlaceMode = 2;
    host.SetNoiseFilterMode(1);
    std::unique_ptr<uint8_t[]> previous;
    size_t previousLength = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const int madeBefore = g_madeCount;
        if (g_made)
            g_made->calls.clear();
        const size_t length = 40;
        auto block = std::make_unique<uint8_t[]>(length);
        std::fill(block.get(), block.get() + length, s.fill);
        ASSERT_EQ(host.DecodeVideo(block.get(), int(length), s.kind, 3), kHostOk);
        // The caller recycles the block it gave before.
        if (previous)
            std::fill(previous.get(), previous.get() + previousLength, uint8_t(0));
        previous = std::move(block);
        previousLength = length;
        EXPECT_EQ(g_madeCount != madeBefore, s.made);
        ASSERT_EQ(host.video(), g_made);
        EXPECT_EQ(g_made->calls, s.calls);
        EXPECT_EQ(g_made->output.deinterlaceMode, 2);
        EXPECT_EQ(g_made->output.noiseFilterMode, 1);
        EXPECT_EQ(g_made->output.sharpness, -0.3);
        // The first picture of each block: the next block is not at its last one.
        ASSERT_EQ(host.DecodeUpTo(0, true, false, false, false), 0);
    }
}

}  // namespace decoder_base_test
