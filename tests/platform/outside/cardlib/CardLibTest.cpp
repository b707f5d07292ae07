// The simulated decoder cards: named in OxlenDevices.ini, every call logged,
// inputs refused on request and numbered test pictures with capture on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/outside/cardlib/CardLib.h"
#include "support/TestSupport.h"

namespace card_lib_test {

namespace {

std::vector<uint8_t> header(uint16_t width, uint16_t height)
{
    // A 40-byte stream header with its numbers stored low byte first: the version at offset 8, the
    // width at 28 and the height at 30. A width of 176 is stored as 0xB0, 0x00.
    std::vector<uint8_t> h(40, 0);
    const uint32_t version = 0x20040308;
    for (int i = 0; i < 4; ++i)
        h[8 + size_t(i)] = uint8_t(version >> (8 * i));
    h[28] = uint8_t(width);
    h[29] = uint8_t(width >> 8);
    h[30] = uint8_t(height);
    h[31] = uint8_t(height >> 8);
    return h;
}

std::string callLog()
{
    // The first call, without a buffer, only asks for the length. One more byte makes room for the
    // terminating zero, which is removed again before returning.
    std::string text(size_t(CardLib_CallLog(nullptr, 0)) + 1, '\0');
    CardLib_CallLog(text.data(), int32_t(text.size()));
    text.pop_back();
    return text;
}

class CardLib : public ::testing::Test {
protected:
    void useDevices(const std::string& text)
    {
        // The file is written before the reset, so that the library finds the new cards when it
        // starts afresh.
        oxtest::writeFile((home.path() / "OxlenDevices.ini").string(), text);
        CardLib_Reset();
    }
    // The cards and the log are global to the library and would otherwise leak into the next test.
    void TearDown() override { CardLib_Reset(); }
    oxtest::ScopedDataHome home;
};

// Receives the captured pictures. The library takes a plain function and one user word, so
// onPicture is static and gets its object back from that word; the object must outlive the
// capture.
struct Captured {
    std::vector<uint32_t> numbers;
    int32_t channel = -1;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t fill = 0;
    static void onPicture(int32_t channel, const uint8_t* p, int32_t width, int32_t height, uint32_t, uintptr_t user)
    {
        auto* self = reinterpret_cast<Captured*>(user);
        // The picture number is in the first four bytes, low byte first.
        self->numbers.push_back(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        self->channel = channel;
        self->width = width;
        self->height = height;
        // A YV12 picture takes width * height * 3 / 2 bytes, 38016 for 176 by 144, so this is the
        // last byte, at 38015.
        self->fill = p[size_t(width) * size_t(height) * 3 / 2 - 1];
    }
};

} // namespace

TEST_F(CardLib, CardsComeFromTheDeviceFile)
{
    struct Case {
        const char* name;
        const char* file;
        int32_t boards;
        int32_t channels;
    };
    // Names match in any case and with blanks around the equals sign, and other keys are ignored,
    // so the two cards give 4 + 2 = 6 channels. A card with a refused channel count is not counted
    // as a board either.
    const Case cases[] = {
        {"no file entry", "[Drives]\n1=/dev/null\n", 0, 0},
        {"one card of 4", "[Boards]\nDecoderCard1=4\n", 1, 4},
        {"two cards", "[Boards]\nDecoderCard1=4\ndecodercard2 = 2\nOther=9\n", 2, 6},
        {"17 channels refused", "[Boards]\nDecoderCard1=17\n", 0, 0},
        {"0 channels refused", "[Boards]\nDecoderCard1=0\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also drops the channel that the previous case left open.
        useDevices(c.file);
        EXPECT_EQ(GetBoardCount(), c.boards);
        EXPECT_EQ(InitDSPs(), c.channels);
        EXPECT_EQ(HW_InitDecDevice(0), c.channels);
        int32_t handle = 0;
        EXPECT_EQ(HW_ChannelOpen(0, &handle), c.channels > 0 ? 0 : -1);
    }
    useDevices("[Boards]\nDecoderCard1=4\nDecoderCard2=2\n");
    CardBoardDetail d{};
    // Boards count from 0: board 1 is the second card, with its 2 channels in the first word, and
    // board 2 is past the end.
    EXPECT_EQ(GetBoardDetail(1, &d), 0);
    EXPECT_EQ(d.words[0], 2u);
    EXPECT_EQ(GetBoardDetail(2, &d), -1);
}

TEST_F(CardLib, ChannelPlaysNumberedPicturesAndRefusesOnRequest)
{
    useDevices("[Boards]\nDecoderCard1=4\n");
    ASSERT_EQ(HW_InitDecDevice(0), 4);
    int32_t handle = 0;
    // The handle is not the channel number: channel 2 gets handle 3, as the log lines at the end
    // show.
    ASSERT_EQ(HW_ChannelOpen(2, &handle), 0);
    int32_t again = 0;
    EXPECT_EQ(HW_ChannelOpen(2, &again), -1); // already open
    EXPECT_EQ(HW_ChannelOpen(4, &again), -1); // no such channel
    const uint8_t block[100] = {};
    EXPECT_EQ(HW_InputData(handle, block, 100), -1); // no stream yet
    const auto h = header(176, 144);
    ASSERT_EQ(HW_OpenStream(handle, h.data(), 40), 0);
    // A channel holds one stream at a time; it has to be closed before another is opened.
    EXPECT_EQ(HW_OpenStream(handle, h.data(), 40), -1);
    int32_t width = 0;
    int32_t height = 0;
    ASSERT_EQ(HW_GetPictureSize(handle, &width, &height), 0);
    EXPECT_EQ(width, 176);
    EXPECT_EQ(height, 144);
    Captured captured;
    ASSERT_EQ(RegisterDecoderVideoCaptureCallback(Captured::onPicture, reinterpret_cast<uintptr_t>(&captured)), 0);
    ASSERT_EQ(HW_SetDecoderVideoCapture(handle, 1, 0), 0);
    EXPECT_EQ(HW_InputData(handle, block, 100), 100); // not playing: taken, no picture
    ASSERT_EQ(HW_Play(handle), 0);
    CardLib_RefuseNextInputs(2);
    // A refused input returns 0, not the -1 of an error, so the caller is expected to offer the
    // same block again.
    EXPECT_EQ(HW_InputData(handle, block, 100), 0);
    EXPECT_EQ(HW_InputData(handle, block, 100), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(HW_InputData(handle, block, 100), 100);
    EXPECT_EQ(HW_InputAudioData(handle, block, 50), 50); // sound makes no picture
    // One picture for each video block taken while playing. The block before HW_Play, the two
    // refused ones and the sound use up no number.
    EXPECT_EQ(captured.numbers, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(captured.channel, 2);
    EXPECT_EQ(captured.width, 176);
    // The picture is filled with its own number, so the third one ends in 3.
    EXPECT_EQ(captured.fill, 3);
    uint32_t played = 0;
    ASSERT_EQ(HW_GetPlayedFrames(handle, &played), 0);
    EXPECT_EQ(played, 3u);
    std::vector<uint8_t> picture(176 * 144 * 3 / 2);
    // A buffer one byte too small is refused rather than filled in part.
    EXPECT_EQ(HW_GetYV12Image(handle, picture.data(), int32_t(picture.size()) - 1), -1);
    ASSERT_EQ(HW_GetYV12Image(handle, picture.data(), int32_t(picture.size())), 0);
    EXPECT_EQ(picture[0], 3);
    oxtest::TempDir dir;
    const std::string bmp = dir.file("p.bmp");
    ASSERT_EQ(HW_ConvertToBmpFile(picture.data(), int32_t(picture.size()), 176, 144, bmp.c_str(), 0), 0);
    const auto file = oxtest::readFile(bmp);
    // The BMP headers take 14 + 40 = 54 bytes. A row of 176 * 3 = 528 bytes is already a multiple
    // of 4 and needs no padding, so the file has 54 + 528 * 144 = 76086 bytes.
    ASSERT_EQ(file.size(), 54u + 176u * 3u * 144u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(HW_Stop(handle), 0);
    EXPECT_EQ(HW_CloseStream(handle), 0);
    EXPECT_EQ(HW_ChannelClose(handle), 0);
    EXPECT_EQ(HW_Play(handle), -1); // closed
    const std::string log = callLog();
    // Opening is logged with the channel number, the later calls with the handle.
    EXPECT_NE(log.find("HW_ChannelOpen(2)\n"), std::string::npos);
    EXPECT_NE(log.find("HW_InputData(3, 100)\n"), std::string::npos);
    EXPECT_NE(log.find("HW_ChannelClose(3)\n"), std::string::npos);
}

}  // namespace card_lib_test
