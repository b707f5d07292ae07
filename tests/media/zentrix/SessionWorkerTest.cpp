// The Zentrix session worker: command order and wake-up on its own thread,
// commands without a connection, the any-stream flag and the mailbox chunk
// walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <unistd.h>

#include "media/zentrix/ZentrixSessionWorker.h"
#include "media/zentrix/ZentrixStreamConnection.h"
#include "core/files/ResourceTable.h"
#include "render/picture/FrameSlot.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/RenderResources.h"
#include "render/stream/SplitPictureSet.h"
#include "render/picture/PictureOutput.h"
#include "tracks/records/PictureInfo.h"
#include "support/SharedBlockScope.h"
#include "support/TestSupport.h"

namespace session_worker_test {

using namespace ox;

namespace {

// Each test gets a fresh worker and two outputs. TearDown shuts the worker down because members
// are destroyed in reverse order: the outputs go before the worker, and its thread must not still
// be using them. The block scope is declared first and so goes last, after the worker.
class SessionWorkerTest : public ::testing::Test {
protected:
    void TearDown() override { worker.shutdown(); }

    // The command carries bare pointers to the state word and the output, so both must stay alive
    // until the worker has finished with them.
    ZentrixCommand startStream(int32_t handle, std::atomic<int32_t>* word, CPictureOutput* out)
    {
        ZentrixCommand c;
        c.code = kZxStartStream;
        c.handle = handle;
        c.text = "127.0.0.1";
        c.display = out;
        c.stateWord = word;
        c.w4 = 40;
        return c;
    }

    // Removes the "ZentrixGSM" block afterwards.
    oxtest::SharedBlockScope scope;
    CZentrixSessionWorker worker;
    CPictureOutput outputs[2];
};

TEST_F(SessionWorkerTest, OnlyANewStreamWakesTheSleepingWorkerAndOrderIsKept)
{
    ASSERT_TRUE(worker.start());
    // The worker has to be asleep before the post. If it were still on its way to sleep, it could
    // pick the delay up by itself and the check below would say nothing about waking.
    ASSERT_TRUE(oxtest::waitUntilThreadsSleep("CodecMPEG4"));
    ZentrixCommand delay;
    delay.code = kZxDelay;
    delay.handle = 1;
    delay.w4 = 500;
    worker.postCommand(delay);
    ASSERT_TRUE(oxtest::waitUntilThreadsSleep("CodecMPEG4"));
    EXPECT_TRUE(worker.commandsPending()); // still asleep
    std::atomic<int32_t> word{-1};
    worker.postCommand(startStream(1, &word, &outputs[0]));
    for (int i = 0; i < 100000 && word.load() != kStreamPrepared; ++i)
        ASSERT_TRUE(oxtest::waitUntilThreadsSleep("CodecMPEG4", 100) || true);
    ASSERT_EQ(word.load(), kStreamPrepared);
    // With the thread stopped, the test can look into the connection without the worker changing
    // it meanwhile.
    ASSERT_TRUE(worker.Stop(5000));
    ASSERT_NE(worker.connection(1), nullptr);
    // The delay ran first, without a connection: the new one has no target depth.
    EXPECT_EQ(worker.connection(1)->pipeline().targetDepth(), 0);
}

TEST_F(SessionWorkerTest, CommandsWithoutAConnection)
{
    // No thread is started here: drainCommands works through the queue on the calling thread, so
    // the results can be read straight after it.
    ASSERT_TRUE(worker.setUp());
    std::atomic<int32_t> word{0};
    ZentrixCommand connect;
    connect.code = kZxConnect;
    connect.handle = 9;
    connect.stateWord = &word;
    worker.postCommand(connect);
    ZentrixCommand levels;
    levels.code = kZxPictureLevels;
    levels.handle = 9;
    levels.w1 = 100;
    levels.w2 = 216;
    levels.w3 = 90;
    worker.postCommand(levels);
    worker.drainCommands();
    // Connecting a handle that has no connection reports 5 in the state word and creates nothing,
    // as the count of 0 below confirms. The levels use the same unknown handle and still take
    // effect, because they belong to the worker and not to a connection.
    EXPECT_EQ(word.load(), 5);
    EXPECT_EQ(worker.brightness(), 100);
    EXPECT_EQ(worker.contrast(), 255); // 216 x 128 / 108 = 256, at most 255
    EXPECT_EQ(worker.colour(), 90);
    EXPECT_EQ(worker.connectionCount(), 0u);
}

// The worker as a codec of the picture pipeline: decode answers true, the
// level is ignored, open starts the thread; command 14 sets its levels.
TEST_F(SessionWorkerTest, IsACodecWhoseLevelsAreThePictureLevels)
{
    // The calls go through the base class, as the picture pipeline would make them. Frame and info
    // are left as constructed, since decode answers true without a picture in them.
    CCodec& codec = worker;
    CFrameSlot frame;
    CPictureInfo info;
    EXPECT_TRUE(codec.decode(frame, info));
    EXPECT_EQ(codec.setDecodeLevel(3, 352, 288), 0);
    ASSERT_TRUE(codec.open());
    EXPECT_TRUE(worker.IsRunning());
    ASSERT_TRUE(oxtest::waitUntilThreadsSleep("CodecMPEG4"));
    // From here the test drains the queue itself, so the thread must be gone or either of them
    // could take a command.
    ASSERT_TRUE(worker.Stop(5000));

    struct Case {
        int32_t brightness, contrast, colour;
        bool active;
    };
    // Contrast 108 scales to 128, so the second case has 128 in all three levels and must switch
    // the adjustments off again after the first. The third differs in contrast alone, where 216
    // gives 256 and is held at 255. In the first, 120 gives 142.
    for (const Case& k : {Case{100, 120, 90, true}, Case{128, 108, 128, false}, Case{128, 216, 128, true}}) {
        ZentrixCommand levels;
        levels.code = kZxPictureLevels;
        levels.handle = 9;
        levels.w1 = k.brightness;
        levels.w2 = k.contrast;
        levels.w3 = k.colour;
        worker.postCommand(levels);
        worker.drainCommands();
        const int scaled = std::min(k.contrast * 128 / 108, 255);
        EXPECT_DOUBLE_EQ(codec.brightness(), CCodec::brightnessFactor(k.brightness));
        EXPECT_DOUBLE_EQ(codec.contrast(), CCodec::contrastFactor(scaled));
        EXPECT_DOUBLE_EQ(codec.colour(), CCodec::contrastFactor(k.colour));
        EXPECT_EQ(codec.adjustmentsActive(), k.active) << k.contrast;
    }
}

TEST_F(SessionWorkerTest, AnyStreamFlagFollowsEveryConnection)
{
    ASSERT_TRUE(worker.setUp());
    std::atomic<int32_t> words[2] = {{0}, {0}};
    worker.postCommand(startStream(1, &words[0], &outputs[0]));
    worker.postCommand(startStream(2, &words[1], &outputs[1]));
    worker.drainCommands();
    ASSERT_EQ(worker.connectionCount(), 2u);
    struct Step {
        int32_t handle, flag;
        bool any;
    };
    // The flag is true while at least one connection has it set. The third step clears stream 1
    // but stream 2 still holds it, and only the fourth, with both cleared, turns it off.
    for (const Step s : {Step{1, 1, true}, Step{2, 1, true}, Step{1, 0, true}, Step{2, 0, false}}) {
        ZentrixCommand c;
        c.code = kZxStreamFlag;
        c.handle = s.handle;
        c.w1 = s.flag;
        worker.postCommand(c);
        worker.drainCommands();
        EXPECT_EQ(worker.anyStreamFlag(), s.any) << s.handle << " " << s.flag;
    }
    // Closing removes just the connection with this handle and reports idle through the word given
    // in the command. Stream 2 stays, so the count drops from 2 to 1.
    ZentrixCommand close;
    close.code = kZxClose;
    close.handle = 1;
    close.stateWord = &words[0];
    worker.postCommand(close);
    worker.drainCommands();
    EXPECT_EQ(worker.connectionCount(), 1u);
    EXPECT_EQ(words[0].load(), kStreamIdle);
}

// A 2 x 2 BMP file of 24-bit pixels.
std::vector<uint8_t> smallBmp()
{
    // The headers take 14 + 40 = 54 bytes. A row of two pixels is 6 bytes, padded to 8 because BMP
    // rows are multiples of four, so two rows make 16.
    std::vector<uint8_t> b(54 + 16, 0);
    // BMP fields are little-endian, lowest byte first: the file size of 70 is stored as 46 00 00
    // 00 in hex.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, 2);
    put32(22, 2);
    // One plane and 24 bits per pixel are 16-bit fields. Their high bytes are already zero from
    // the fill.
    b[26] = 1;
    b[28] = 24;
    put32(34, 16);
    for (size_t i = 54; i < b.size(); ++i)
        b[i] = 0xC0;
    return b;
}

// The cases run one after another on the same canvas, and their order matters: the first leaves a
// default font, and the second expects none, so a load must not keep the font of the load before.
// The default comes from the first item only, even when a later font is good.
TEST(ZentrixOverlayResources, FontsAndPicturesIntoTheCanvas)
{
    RegisterRenderResources();
    const auto arial10 = findResource(kResourceTypeBinData, "ARIAL10");
    const auto arial12 = findResource(kResourceTypeBinData, "ARIAL12");
    ASSERT_FALSE(arial10.empty());
    ASSERT_FALSE(arial12.empty());
    const std::vector<uint8_t> garbage(64, 0x5A);
    const std::vector<uint8_t> bmp = smallBmp();
    const SplitFont font10{"ARIAL10", arial10.data(), arial10.size(), nullptr};
    const SplitFont font12{"ARIAL12", arial12.data(), arial12.size(), nullptr};
    const SplitFont noData{"none", nullptr, 0, nullptr};
    const SplitFont bad{"bad", garbage.data(), garbage.size(), nullptr};
    struct Case {
        const char* what;
        std::vector<SplitFont> fonts;
        std::vector<const std::vector<uint8_t>*> pictures; // null: an item without data
        bool result;
        bool defaultFont;
    };
    // A refused item makes the whole load answer false, while an item with no data is passed over.
    // In the last case the font has already become the default although the picture fails.
    const Case cases[] = {
        {"two fonts, a picture and an empty item", {font10, font12}, {&bmp, nullptr}, true, true},
        {"the first item without data: no default font", {noData, font10}, {}, true, false},
        {"a refused font", {bad, font12}, {}, false, false},
        {"a refused picture", {font10}, {&garbage}, false, true},
    };
    COsdCanvas& canvas = ZentrixOverlayCanvas();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<ZentrixOverlayPicture> pictures;
        for (const auto* p : k.pictures)
            pictures.push_back({p ? p->data() : nullptr, p ? p->size() : 0, 0});
        EXPECT_EQ(LoadZentrixOverlayResources(k.fonts.data(), static_cast<int>(k.fonts.size()), nullptr,
                                              pictures.data(), static_cast<int>(pictures.size())),
                  k.result);
        EXPECT_EQ(ZentrixOverlayFont() != nullptr, k.defaultFont);
        if (k.defaultFont) {
            EXPECT_TRUE(canvas.hasFont(ZentrixOverlayFont()));
            // The text after a tab starts at 100 (64 without the tab width).
            OsdRect r;
            canvas.drawTextWrapped(r, ZentrixOverlayFont(), OsdRect{0, 0, 1000, 200}, "A\tB", 0xFFFFFF, false, 0);
            EXPECT_GT(r.right, 100) << "tab width 100";
        }
        // The colour is expected for the item without data and for the refused picture too, so it
        // does not depend on the picture being loaded.
        for (const ZentrixOverlayPicture& p : pictures)
            EXPECT_EQ(p.colour, 0xFF0000u);
    }
}

TEST(ZentrixAudioChunks, WalkIsBoundedByTheBytesLeft)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int chunks;
    };
    // Builds an 8-byte header, with the length lowest byte first and then the kind, followed by n
    // filler bytes. The length leaves the header out, so chunk(33, 1) is 41 bytes long.
    auto chunk = [](uint32_t n, uint32_t kind) {
        std::vector<uint8_t> c = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24),
                                  uint8_t(kind), 0, 0, 0};
        c.resize(8 + n, 0x11);
        return c;
    };
    auto join = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Only the low length byte changes, so the header now announces 200 bytes where 33 follow. The
    // walk must stop before handing that chunk on.
    std::vector<uint8_t> overLong = chunk(33, 1);
    overLong[0] = 200;
    // The zero-length case has a good chunk after the empty one, and the count of 1 shows that the
    // walk ends there and does not skip ahead. The last case has 3 bytes, fewer than a header
    // needs.
    const Case cases[] = {
        {"two channels", join({chunk(33, 1), chunk(33, 2)}), 2},
        {"zero length stops", join({chunk(33, 1), {0, 0, 0, 0, 1, 0, 0, 0}, chunk(33, 2)}), 1},
        {"over-long length stops", overLong, 0},
        {"header cut short", {33, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int total = 0;
        EXPECT_EQ(WalkAudioChunks(c.bytes.data(), static_cast<int32_t>(c.bytes.size()),
                                  [&](int32_t kind, const uint8_t*, int32_t n) {
                                      EXPECT_TRUE(kind == 1 || kind == 2);
                                      total += n;
                                  }),
                  c.chunks);
        // The lengths handed to the callback must agree with the returned count: two chunks give
        // 66, and a walk that stops at once gives 0.
        EXPECT_EQ(total, 33 * c.chunks);
    }
}

} // namespace

}  // namespace session_worker_test
