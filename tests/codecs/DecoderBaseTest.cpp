// The decoder interface: the base's own operations, and a small decoder that
// keeps the interface's contract, driven in the host's order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/DecoderBase.h"
#include "codecs/FrameOutput.h"
#include "codecs/StreamBuffer.h"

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

// The host's order for a new decoder and one GOP.
void hostStart(CDecoderBase& d, CStreamBuffer& buffer)
{
    d.AttachStream(&buffer, true);
    d.SetDeinterlaceMode(2);
    d.SetOutputParams(0.0, 0.0, 0.0, false, 0, -0.3);
    d.GetFrameOutput()->noiseFilterMode = 1;
    d.Seek(0, false);
    d.DecodeUpTo(0, nullptr, true, false, false, true);
    d.Seek(0, false);
    d.IsAtLastPicture();
    d.SetPictureCount(12);
    d.SetPosition(-1);
    d.Seek(0, true);
}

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

TEST(DecoderBase, HostOrderForANewDecoder)
{
    RecordingDecoder d;
    CStreamBuffer buffer;
    hostStart(d, buffer);
    const std::vector<std::string> want = {
        "AttachStream", "SetDeinterlaceMode", "SetOutputParams", "Seek 0",        "DecodeUpTo 0", "Seek 0",
        "IsAtLastPicture", "SetPictureCount", "SetPosition",     "Seek 0 keep",
    };
    EXPECT_EQ(d.calls, want);
    EXPECT_EQ(d.output.sharpness, -0.3);
    EXPECT_EQ(d.output.noiseFilterMode, 1);
    EXPECT_EQ(d.output.deinterlaceMode, 2);
}
