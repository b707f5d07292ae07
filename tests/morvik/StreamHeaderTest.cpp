// Opening a stream: the argument checks, the stream header check and the
// decoder binding, seen through the exports and the port's stream state.
#include <gtest/gtest.h>

#include "MorvikTestSupport.h"
#include "morvik/decoders/standin/StandInDecoders.h"
#include "morvik/port/stream/DecoderBinding.h"
#include "morvik/port/play/Library.h"
#include "morvik/port/play/PlayPort.h"

namespace stream_header_test {

using namespace morviktest;

namespace {

// Opens streams with varied arguments and headers and checks what the port makes of them. Most
// tests walk a table: a guard holds the port for one row, the last error is set to 0, the stream
// is opened, and result, error code and stream state are compared. The remaining tests look at
// what must not change, such as a port already open, the error entry of another port, the count of
// timer-resolution shares and the balance of decoders created and freed. The decoder checks
// compare entry pointers with those of decoderEntries.
constexpr int32_t kPort = 30; // timer type 2: no timer-resolution share

struct OpenCase {
    const char* name;
    uint32_t headerLength;
    uint32_t bufferSize;
    int32_t result;
    int32_t error;
};

} // namespace

TEST(MorvikOpenStream, ArgumentLimits)
{
    // Both limits of the buffer size are inclusive, and each is paired with the value just outside
    // it. The header needs at least 40 bytes and may be longer.
    const OpenCase cases[] = {
        {"buffer 51199", 40, 51199, 0, MORVIK_ERR_ARGUMENT},
        {"buffer 51200", 40, 51200, 1, 0},
        {"buffer 102400000", 40, 102400000, 1, 0},
        {"buffer 102400001", 40, 102400001, 0, MORVIK_ERR_ARGUMENT},
        {"header 39", 39, 51200, 0, MORVIK_ERR_ARGUMENT},
        {"header 64", 64, 51200, 1, 0},
    };
    HeaderOptions headerOpts;
    auto h = header(headerOpts);
    h.resize(64, 0xEE); // bytes behind the first 40 are not read
    for (const OpenCase& c : cases) {
        PortGuard guard(kPort);
        Vubo_Strova_CloseStream(kPort);
        // Set after the close, so a code left by CloseStream or by the previous row cannot be
        // taken for the result of the open.
        morvik::setLastError(kPort, 0);
        EXPECT_EQ(Vubo_Strova_OpenStream(kPort, h.data(), c.headerLength, c.bufferSize), c.result) << c.name;
        EXPECT_EQ(Vubo_Strova_GetLastError(kPort), c.error) << c.name;
    }
    PortGuard guard(kPort);
    EXPECT_EQ(Vubo_Strova_OpenStream(kPort, nullptr, 40, 51200), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_ARGUMENT);
}

TEST(MorvikOpenStream, OpenPortStaysUntouched)
{
    PortGuard guard(kPort);
    HeaderOptions headerOpts;
    ASSERT_EQ(open(kPort, headerOpts, 51200), 1);
    HeaderOptions other;
    other.width = 176;
    other.height = 144;
    // The second header and buffer size are valid in themselves, so the refusal can only come from
    // the port being open. The size read below must still be that of the first header.
    EXPECT_EQ(open(kPort, other, 60000), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
    int32_t w = 0, h = 0;
    ASSERT_EQ(Vubo_Strova_GetPictureSize(kPort, &w, &h), 1);
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 288);
}

TEST(MorvikOpenStream, FailureOfOnePortKeepsToItsOwnEntry)
{
    // Port 0 is compared with its own earlier value and not with 0, since other tests may have
    // left a code there.
    const int32_t before = Vubo_Strova_GetLastError(0);
    EXPECT_EQ(Vubo_Strova_OpenStream(77, nullptr, 10, 51200), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(77), MORVIK_ERR_ARGUMENT);
    EXPECT_EQ(Vubo_Strova_GetLastError(0), before);
}

struct HeaderCase {
    const char* name;
    uint32_t magic;
    uint32_t version;
    // Decides the size in the rows up to version 0x20040307. The rows from 0x20040308 on leave it
    // 0 and give width and height instead.
    uint32_t pictureFormat;
    uint16_t width, height;
    uint16_t standard;
    int32_t result;
    int32_t error;
    int32_t expectWidth, expectHeight; // picture size when opened
    // The height rounded up to a multiple of 16: 72 becomes 80 and 120 becomes 128, while 240 and
    // 288 stay as they are.
    int32_t paddedHeight;
    // Follows size steps, not the exact picture: 307200 up to 352x288, twice that for 704x288 or
    // 528x320, four times for 704x480 and 704x576.
    int32_t assembly;
};

TEST(MorvikOpenStream, HeaderCheckTable)
{
    const uint32_t H = morvikstream::kMagicH264;
    const uint32_t M = morvikstream::kMagicMpeg4;
    // The version rows sit on both ends of the accepted range and one step outside. Of the refused
    // sizes, 577 is one above the largest height that opens here.
    const HeaderCase cases[] = {
        {"first version", H, 0x20020202, 0x1001, 0, 0, 0x1001, 1, 0, 352, 288, 288, 307200},
        {"last version", H, 0x20040309, 0, 352, 288, 0x1001, 1, 0, 352, 288, 288, 307200},
        {"version below", H, 0x20020201, 0x1001, 0, 0, 0x1001, 0, MORVIK_ERR_VERSION, 0, 0, 0, 0},
        {"version above", H, 0x2004030A, 0, 352, 288, 0x1001, 0, MORVIK_ERR_VERSION, 0, 0, 0, 0},
        {"bad magic", 0x12345678, 0x20040309, 0, 352, 288, 0x1001, 0, MORVIK_ERR_MAGIC, 0, 0, 0, 0},
        {"mpeg4", M, 0x20040309, 0, 352, 288, 0x1001, 1, 0, 352, 288, 288, 307200},
        {"D1 code", H, 0x20040307, 0x1003, 0, 0, 0x1001, 1, 0, 704, 576, 576, 1228800},
        {"D1 code NTSC", H, 0x20040307, 0x1003, 0, 0, 0x1002, 1, 0, 704, 480, 480, 1228800},
        {"2CIF code", H, 0x20040307, 0x1004, 0, 0, 0x1001, 1, 0, 704, 288, 288, 614400},
        {"QCIF code", H, 0x20040307, 0x1002, 0, 0, 0x1001, 1, 0, 176, 144, 144, 307200},
        {"quarter code", H, 0x20040307, 0x1005, 0, 0, 0x1001, 1, 0, 88, 72, 80, 307200},
        {"528 code", H, 0x20040307, 0x1008, 0, 0, 0x1002, 1, 0, 528, 320, 320, 614400},
        {"unknown code", H, 0x20040307, 0x1009, 0, 0, 0x1001, 0, MORVIK_ERR_UNSUPPORTED, 0, 0, 0, 0},
        {"704x576 size", H, 0x20040308, 0, 704, 576, 0x1001, 1, 0, 704, 576, 576, 1228800},
        {"704x240 size", H, 0x20040308, 0, 704, 240, 0x1001, 1, 0, 704, 240, 240, 614400},
        {"width 720", H, 0x20040308, 0, 720, 576, 0x1001, 0, MORVIK_ERR_UNSUPPORTED, 0, 0, 0, 0},
        {"height 577", H, 0x20040308, 0, 352, 577, 0x1001, 0, MORVIK_ERR_UNSUPPORTED, 0, 0, 0, 0},
        {"width 0", H, 0x20040308, 0, 0, 288, 0x1001, 0, MORVIK_ERR_UNSUPPORTED, 0, 0, 0, 0},
        {"352x240 no padding", H, 0x20040308, 0, 352, 240, 0x1002, 1, 0, 352, 240, 240, 307200},
        {"176x120 pads", H, 0x20040308, 0, 176, 120, 0x1002, 1, 0, 176, 120, 128, 307200},
    };
    for (const HeaderCase& c : cases) {
        PortGuard guard(kPort);
        morvik::setLastError(kPort, 0);
        HeaderOptions headerOpts;
        headerOpts.magic = c.magic;
        headerOpts.version = c.version;
        headerOpts.pictureFormat = c.pictureFormat;
        headerOpts.width = c.width;
        headerOpts.height = c.height;
        headerOpts.videoStandard = c.standard;
        EXPECT_EQ(open(kPort, headerOpts, 51200), c.result) << c.name;
        EXPECT_EQ(Vubo_Strova_GetLastError(kPort), c.error) << c.name;
        // A refused header must leave the port closed, so there is no stream whose state could be
        // compared.
        if (c.result != 1) {
            EXPECT_FALSE(morvik::portAt(kPort).isOpen()) << c.name;
            continue;
        }
        int32_t w = 0, h = 0;
        ASSERT_EQ(Vubo_Strova_GetPictureSize(kPort, &w, &h), 1);
        EXPECT_EQ(w, c.expectWidth) << c.name;
        EXPECT_EQ(h, c.expectHeight) << c.name;
        auto s = morvik::portAt(kPort).stream();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->paddedHeight.load(), c.paddedHeight) << c.name;
        // For the quarter code (88 + 15) / 16 * 16 is 103 / 16 = 6, times 16 = 96.
        EXPECT_EQ(s->paddedWidth.load(), (c.expectWidth + 15) / 16 * 16) << c.name;
        EXPECT_EQ(s->assemblySize, c.assembly) << c.name;
        // Comparing two truth values checks both directions: the H.264 entries are bound for their
        // own magic and are not bound for the MPEG-4 row.
        EXPECT_EQ(s->video.create == morvik::decoderEntries().h264.create, c.magic == H) << c.name;
    }
}

struct AudioCase {
    const char* name;
    uint32_t audioFormat;
    uint16_t channels;
    uint16_t bits;
    uint32_t rate;
    int32_t result;
    // Bytes of 1/25 second of sound: 8000 samples * 2 bytes / 25 = 640, and 16000 * 2 channels * 2
    // bytes / 25 = 2560.
    int32_t blockBytes;
    const char* family;
};

TEST(MorvikOpenStream, AudioBinding)
{
    // Format codes without a decoder of their own fall back to ADPCM instead of failing. The last
    // row is refused for its block of 5120 bytes, not for its format.
    const AudioCase cases[] = {
        {"format 0 is ADPCM", 0, 1, 16, 8000, 1, 640, "adpcm"},
        {"unknown is ADPCM", 0x1234, 1, 16, 8000, 1, 640, "adpcm"},
        {"G.729", 0x1002, 1, 16, 8000, 1, 640, "g729"},
        {"G.722.1 24k", 0x1012, 1, 16, 16000, 1, 1280, "g7221"},
        {"G.722.1 unknown rate stays ADPCM", 0x1014, 1, 16, 8000, 1, 640, "adpcm"},
        {"16 kHz stereo 2560", 0, 2, 16, 16000, 1, 2560, "adpcm"},
        {"32 kHz stereo 5120", 0, 2, 16, 32000, 0, 0, ""},
    };
    for (const AudioCase& c : cases) {
        PortGuard guard(kPort);
        morvik::setLastError(kPort, 0);
        HeaderOptions headerOpts;
        headerOpts.systemFormat = 0x1003;
        headerOpts.audioFormat = c.audioFormat;
        headerOpts.channels = c.channels;
        headerOpts.bitsPerSample = c.bits;
        headerOpts.sampleRate = c.rate;
        EXPECT_EQ(open(kPort, headerOpts, 51200), c.result) << c.name;
        if (!c.result) {
            EXPECT_EQ(Vubo_Strova_GetLastError(kPort), 0) << c.name << ": refused without a code";
            continue;
        }
        auto s = morvik::portAt(kPort).stream();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->audioBlockSize, c.blockBytes) << c.name;
        const auto& set = morvik::decoderEntries();
        // Names other than the first two select ADPCM. The refused row with its empty family has
        // already left the loop body.
        const morvik::AudioEntries& want = std::string(c.family) == "g729"    ? set.g729
                                           : std::string(c.family) == "g7221" ? set.g7221
                                                                              : set.adpcm;
        EXPECT_EQ(s->audio.create, want.create) << c.name;
        // The second decoder belongs to the second channel, so mono streams must not have one.
        EXPECT_EQ(s->audioDecoder[1] != nullptr, c.channels == 2) << c.name;
    }
}

TEST(MorvikOpenStream, TimerResolutionShares)
{
    const int32_t port = 3; // ports 0..15 use the multimedia timer
    int32_t type = 0;
    ASSERT_EQ(Vubo_Strova_GetTimerType(port, &type, 0), 1);
    ASSERT_EQ(type, 1);
    ASSERT_EQ(Vubo_Strova_GetTimerType(16, &type, 0), 1);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(Vubo_Strova_GetTimerType(16, nullptr, 0), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(16), MORVIK_ERR_ARGUMENT);

    // Compared as a difference, since other ports may hold shares of their own. The inner scope
    // ends the guard, which closes the port and gives the share back before the next check.
    const int32_t shares = morvik::timerResolutionShares();
    {
        PortGuard guard(port);
        ASSERT_EQ(open(port, HeaderOptions{}), 1);
        EXPECT_EQ(morvik::timerResolutionShares(), shares + 1);
        EXPECT_EQ(Vubo_Strova_SetTimerType(port, 2, 0), 0);
        EXPECT_EQ(Vubo_Strova_GetLastError(port), MORVIK_ERR_STATE);
    }
    EXPECT_EQ(morvik::timerResolutionShares(), shares);

    // With the failure switched on, the open must fail and take no share. The checks up to the
    // switch-off are EXPECTs, so a failed one cannot leave it on for later tests.
    morvik::failTimerResolutionForTest(true);
    EXPECT_EQ(open(port, HeaderOptions{}), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(port), MORVIK_ERR_TIMER_RESOLUTION);
    morvik::failTimerResolutionForTest(false);
    EXPECT_EQ(morvik::timerResolutionShares(), shares);
}

TEST(MorvikOpenStream, FailedOpenReleasesItsDecoders)
{
    // The counters run on across tests, so only the growth during this open counts. Stereo at
    // 32000 gives the block of 5120 bytes that is refused.
    const auto before = standin::counters();
    HeaderOptions headerOpts;
    headerOpts.systemFormat = 0x1003;
    headerOpts.channels = 2;
    headerOpts.sampleRate = 32000; // audio block too large: refused after the audio decoders exist
    EXPECT_EQ(open(kPort, headerOpts), 0);
    const auto after = standin::counters();
    EXPECT_EQ(after.audioCreated - before.audioCreated, after.audioFreed - before.audioFreed);
    EXPECT_FALSE(morvik::portAt(kPort).isOpen());
}

}  // namespace stream_header_test
