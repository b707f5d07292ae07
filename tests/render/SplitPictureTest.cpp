// The split picture: its frame ring, frame kinds, pacing of streamed frames,
// field selection, decoding through its codec table and decoder commands;
// and the snake game.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "render/codec/Codec.h"
#include "render/picture/FrameSlot.h"
#include "render/picture/PictureAdjustment.h"
#include "render/codec/SnakeGame.h"
#include "render/stream/SplitPicture.h"
#include "render/codec/WaveletBoard.h"
#include "tracks/records/PictureInfo.h"

namespace split_picture_test {

using namespace ox;

namespace {

// Time in milliseconds that the pictures and games under test read through fakeNow. The Split and
// Snake fixtures set it back in their constructors, so building a second fixture in a test also
// rewinds the clock of the first.
int64_t g_nowMs = 1000000;
int64_t fakeNow()
{
    return g_nowMs;
}

// Pads with zeros up to size and never shortens: bytes("abc") stays 3 bytes, bytes("MPEGSCOM", 40)
// becomes 40.
std::vector<uint8_t> bytes(const std::string& s, size_t size = 0)
{
    std::vector<uint8_t> v(s.begin(), s.end());
    if (v.size() < size)
        v.resize(size, 0);
    return v;
}

// A fixed picture header of version 0; bit 0 of the flag byte is the field
// parity.
std::vector<uint8_t> waveletFrame(int parity = 0, size_t dataBytes = 64, uint8_t tag = 0)
{
    // The tag fills the whole frame first and the header is cleared afterwards, so the tag is left
    // in the data from byte 516 on, where Split::tags() reads it. With the default 64 data bytes
    // the frame is 580 bytes long.
    std::vector<uint8_t> f(516 + dataBytes, tag);
    std::memset(f.data(), 0, 516);
    f[38] = 119;
    f[499] = static_cast<uint8_t>(parity & 1);
    const uint32_t n = static_cast<uint32_t>(dataBytes);
    // The data length sits in the last four header bytes, 512 to 515, directly before the data.
    std::memcpy(&f[512], &n, 4);
    return f;
}

std::vector<uint8_t> extendedFrame()
{
    std::vector<uint8_t> f(600, 0);
    f[38] = CPictureInfo::kFormatMpeg2;
    // The checksum covers bytes 8 to 511, which include the format at byte 38. It therefore has to
    // be computed after the format is set, and a further change to the header needs a new
    // checksum. The field at bytes 6 and 7 lies outside the range it covers.
    const uint16_t crc = CCrc16().compute(f.data() + 8, 512 - 8);
    std::memcpy(&f[6], &crc, 2);
    return f;
}

// Carries neither a format byte nor a checksum. classifyFrame takes it as kFrameJpeg, so tests use
// it to reach the codec registered for that kind.
std::vector<uint8_t> oldHeaderFrame()
{
    std::vector<uint8_t> f(600, 0);
    f[5] = 100; // the year 2000
    f[3] = 1;
    f[4] = 1;
    return f;
}

// An info block of one chunk.
std::vector<uint8_t> infoFrameWith(uint32_t tag, const std::string& value)
{
    // The chunk is built first because the block header states its total size. A four-character
    // value gives 4 + 4 + 4 = 12 chunk bytes, and a frame of 20 bytes with the "INFO" tag and size
    // in front.
    std::vector<uint8_t> chunks;
    ByteWriter w(chunks);
    w.u32(tag);
    w.u32(static_cast<uint32_t>(value.size()));
    w.bytes(value.data(), value.size());
    std::vector<uint8_t> f;
    ByteWriter head(f);
    head.bytes("INFO", 4);
    head.u32(static_cast<uint32_t>(chunks.size()));
    f.insert(f.end(), chunks.begin(), chunks.end());
    return f;
}

std::vector<uint8_t> infoFrame(const char* dataType)
{
    // Reads exactly four characters, so dataType must have at least four.
    return infoFrameWith(fourCC("DTYP"), std::string(dataType, 4));
}

std::vector<uint8_t> snakeFrame(int32_t dx, int32_t dy)
{
    // 5 letters and two 4-byte steps make 13 bytes. The steps start at the odd offsets 5 and 9, so
    // they are copied bytewise and not written through an int32_t pointer.
    std::vector<uint8_t> f = bytes("SNAKE", 13);
    std::memcpy(&f[5], &dx, 4);
    std::memcpy(&f[9], &dy, 4);
    return f;
}

// A codec that records what it was given.
class FakeCodec : public CCodec {
public:
    bool open() override { return allocOutput(64 * 48 * 4); }
    // Notes the split index and level as they stand at the moment of the call, which lets a test
    // prove that the picture set them before decoding and not after.
    bool decode(CFrameSlot& frame, CPictureInfo&) override
    {
        ++decodes;
        lastLength = frame.length();
        lastSplit = splitIndex;
        lastLevel = m_level;
        return ok;
    }
    // Kept apart from lastLevel, which changes in decode() alone; a level that was set but not yet
    // used for a decode does not show there.
    int setDecodeLevel(int level, int, int) override
    {
        m_level = level;
        return 0;
    }
    // While this is false the picture keeps the frame in its slot and decodes it again on the next
    // call.
    bool isFrameDone() override { return done; }
    bool hasNewPicture() override { return newPicture; }
    // The fixed 200 ms makes the shift of a kept frame countable: two decodes move its time by
    // 400.
    int64_t nextFrameTime(int64_t t) override { return t + 200; }

    int decodes = 0;
    size_t lastLength = 0;
    // The start values -1 and -2 are none that a test expects after a decode, so a codec that was
    // never called cannot pass by chance.
    int lastSplit = -1;
    int lastLevel = -2;
    bool ok = true;
    bool done = true;
    bool newPicture = false;

private:
    int m_level = 0;
};

// Stands in for a wavelet board and counts what it is handed. The switch "on" decides whether the
// picture sees it as active; the picture data itself is not looked at.
class FakeBoard : public IWaveletBoard {
public:
    void submitPicture(int split, const uint8_t*, size_t length) override
    {
        lastSplit = split;
        lastLength = length;
        ++submitted;
    }
    void clearPicture() override { ++cleared; }
    bool active() const override { return on; }
    bool on = true;
    int submitted = 0, cleared = 0, lastSplit = -1;
    size_t lastLength = 0;
};

// A picture on the fake clock, with split index 3, which the codecs later see as splitIndex. The
// checks in the constructor are EXPECT because the fatal ASSERT macros return from the function
// and cannot be used in a constructor.
struct Split {
    Split()
    {
        g_nowMs = 1000000;
        picture.clock = &fakeNow;
        EXPECT_TRUE(picture.init(3));
    }
    void put(int mode, const std::vector<uint8_t>& frame) { picture.putFrame(mode, frame.data(), frame.size(), 0); }
    // The first data byte of every valid slot, in ring order.
    std::vector<int> tags()
    {
        // Use this with waveletFrame frames of at least one data byte in the ring; a shorter frame
        // has no byte 516 to read.
        std::vector<int> t;
        for (int i = 0; i < kFrameSlotCount; ++i)
            if (picture.slot(i).valid())
                t.push_back(picture.slot(i).data()[516]);
        return t;
    }
    CSplitPicture picture;
};

} // namespace

TEST(SplitPictureRing, StreamedAndOtherFrames)
{
    // Seven streamed frames: the sixth slot takes the seventh.
    Split s;
    for (int i = 1; i <= 7; ++i)
        s.put(moxial::ePictureModeStream, waveletFrame(0, 8, static_cast<uint8_t>(i)));
    // Frame 6 is the one lost: a full ring overwrites its newest entry and keeps the older ones in
    // their order.
    EXPECT_EQ(s.tags(), (std::vector<int>{1, 2, 3, 4, 5, 7}));
    EXPECT_TRUE(s.picture.streaming());

    // A still frame drops the queued ones.
    Split t;
    for (int i = 1; i <= 3; ++i)
        t.put(moxial::ePictureModeStream, waveletFrame(0, 8, static_cast<uint8_t>(i)));
    t.put(moxial::ePictureModeSingle, waveletFrame(0, 8, 9));
    EXPECT_EQ(t.tags(), (std::vector<int>{9}));
    EXPECT_FALSE(t.picture.streaming());
    // A due time of 0 means that no pacing is in force, so the still picture does not wait for the
    // rhythm of the stream before it.
    EXPECT_EQ(t.picture.dueMs(), 0);
}

TEST(SplitPictureRing, ClassifiesFramesByKind)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        int kind;
    };
    // The frame kind follows from the content alone, as classifyFrame gets no mode. Within an
    // "INFO" block the DTYP chunk decides: four of the types share kFrameMpeg, and JPEG has the
    // same kind as the old header.
    const Case cases[] = {
        {"MPEGSCOM", bytes("MPEGSCOM", 40), kFrameMpeg},
        {"too short to parse", bytes("abc"), kFrameNone},
        {"no header", bytes("not a picture", 100), kFrameNone},
        {"extended versioned header", extendedFrame(), kFrameMpegExtended},
        {"versioned header", waveletFrame(), kFrameWavelet},
        {"SNAKE", snakeFrame(1, 0), kFrameSnake},
        {"INFO MPG2", infoFrame("MPG2"), kFrameMpeg},
        {"INFO MPG4", infoFrame("MPG4"), kFrameMpeg},
        {"INFO MJPG", infoFrame("MJPG"), kFrameMpeg},
        {"INFO DCFM", infoFrame("DCFM"), kFrameMpeg},
        {"INFO JPEG", infoFrame("JPEG"), kFrameJpeg},
        {"old header", oldHeaderFrame(), kFrameJpeg},
    };
    for (const Case& c : cases) {
        // A new info for each case, so that nothing parsed from one frame can help to classify the
        // next.
        CPictureInfo info;
        EXPECT_EQ(CSplitPicture::classifyFrame(c.frame.data(), c.frame.size(), info), c.kind) << c.name;
    }
}

// The step is the wait between streamed pictures. It shrinks as the queue fills: with frames 40 ms
// apart it is 66 with one queued, 40 with three and 0 with six, so a backlog is worked off at
// once. A mean of 1000 ms or more turns the pacing off, while 999 still paces.
TEST(SplitPicturePacing, StepFromTheMeanArrivalAndTheQueue)
{
    struct Case {
        const char* name;
        int intervalMs;
        int put;
        int decoded;
        int64_t step;
    };
    const Case cases[] = {
        {"40 ms, one queued", 40, 2, 1, 66},
        {"40 ms, three queued", 40, 3, 0, 40},
        {"40 ms, six queued", 40, 6, 0, 0},
        {"1000 ms mean", 1000, 3, 0, 0},
        {"999 ms mean, three queued", 999, 3, 0, 999},
    };
    for (const Case& c : cases) {
        Split s;
        for (int i = 0; i < c.put; ++i) {
            // Time passes between frames but not before the first, so n frames give n - 1 equal
            // gaps and the mean is exactly intervalMs. Three frames at 40 ms arrive at 1000000,
            // 1000040 and 1000080.
            if (i)
                g_nowMs += c.intervalMs;
            s.put(moxial::ePictureModeStream, waveletFrame());
        }
        // No codec is registered here; decoding merely takes frames out of the queue to reach the
        // wanted fill.
        for (int i = 0; i < c.decoded; ++i)
            s.picture.decodePending(nullptr, 0, nullptr);
        EXPECT_EQ(s.picture.validSlots(), c.put - c.decoded) << c.name;
        // dueMs is an absolute time, so the base is subtracted to get the step.
        EXPECT_EQ(s.picture.dueMs() - s.picture.pacingBaseMs(), c.step) << c.name;
    }
}

TEST(SplitPicturePacing, OtherModesStopThePacing)
{
    Split s;
    s.put(moxial::ePictureModeStream, waveletFrame());
    g_nowMs += 40;
    s.put(moxial::ePictureModeStream, waveletFrame());
    EXPECT_EQ(s.picture.arrivals(), 2);
    // The mode is changed directly in the ring, because a still frame given to putFrame would drop
    // the queued frames. One waiting frame of another mode is then enough for nextDueTime to
    // forget the arrivals and both times.
    s.picture.slot(1).mode = 3;
    s.picture.nextDueTime();
    EXPECT_EQ(s.picture.arrivals(), 0);
    EXPECT_EQ(s.picture.dueMs(), 0);
    EXPECT_EQ(s.picture.pacingBaseMs(), 0);
}

// Three streamed frames go through one per call. The middle one has no codec and is taken out
// without a decode, so an unknown kind cannot block the frames behind it.
TEST(SplitPictureDecode, CodecTableRingAndQueueFreed)
{
    Split s;
    FakeCodec wavelet, jpeg;
    wavelet.open();
    s.picture.setCodec(kFrameWavelet, &wavelet);
    s.picture.setCodec(kFrameJpeg, &jpeg);
    s.picture.setCodec(7, &jpeg); // outside the table: ignored
    EXPECT_EQ(s.picture.codec(7), nullptr);
    s.picture.decodeLevel = 2;

    s.put(moxial::ePictureModeStream, waveletFrame(0, 8, 1));
    s.put(moxial::ePictureModeStream, snakeFrame(1, 0)); // no snake codec: consumed
    s.put(moxial::ePictureModeStream, waveletFrame(0, 8, 3));
    EXPECT_TRUE(s.picture.decodePending(nullptr, 0, nullptr));
    EXPECT_EQ(wavelet.decodes, 1);
    EXPECT_EQ(wavelet.lastSplit, 3);
    EXPECT_EQ(wavelet.lastLevel, 2);
    EXPECT_EQ(s.picture.lastDecodeMs(), g_nowMs);
    EXPECT_EQ(s.picture.pictureTimeMs, 0); // the shown picture's time is the stream decoder's
    // Two frames still wait. The flag is raised when the last one leaves the queue, and reading it
    // clears it, as the two reads further down show.
    EXPECT_FALSE(s.picture.takeQueueFreed());
    EXPECT_EQ(s.picture.validSlots(), 2);
    s.picture.decodePending(nullptr, 0, nullptr);
    // The count stays at 1 while validSlots falls to 1: this call used up the snake frame.
    EXPECT_EQ(wavelet.decodes, 1);
    EXPECT_EQ(s.picture.validSlots(), 1);
    s.picture.decodePending(nullptr, 0, nullptr);
    EXPECT_EQ(wavelet.decodes, 2);
    EXPECT_EQ(s.picture.lastConsumedMode(), moxial::ePictureModeStream);
    EXPECT_TRUE(s.picture.takeQueueFreed());
    EXPECT_FALSE(s.picture.takeQueueFreed());
    EXPECT_EQ(s.picture.pendingTime(), kNothingPending);

    // A failed decode is reported only with the error display on.
    s.put(moxial::ePictureModeSingle, waveletFrame());
    wavelet.ok = false;
    EXPECT_TRUE(s.picture.decodePending(nullptr, 0, nullptr));
    s.put(moxial::ePictureModeSingle, waveletFrame());
    // The same failure now makes decodePending return false. The frame is used up all the same, so
    // a broken picture is not tried again.
    wavelet.errorDisplay = 1;
    EXPECT_FALSE(s.picture.decodePending(nullptr, 0, nullptr));
    EXPECT_EQ(s.picture.validSlots(), 0);
}

// The clock stands still between the two calls, yet the second one decodes although the frame's
// time has moved on by 200. decodePending does not itself wait for that time; a caller finds it
// through pendingTime.
TEST(SplitPictureDecode, UnfinishedFramesStayWithTheirTimeMoved)
{
    Split s;
    FakeCodec snake;
    snake.done = false;
    snake.newPicture = true;
    s.picture.setCodec(kFrameSnake, &snake);
    s.put(moxial::ePictureModeSingle, snakeFrame(1, 0));
    const int64_t arrival = s.picture.head().arrivalMs;
    EXPECT_EQ(s.picture.pendingTime(), arrival);
    s.picture.decodePending(nullptr, 0, nullptr);
    s.picture.decodePending(nullptr, 0, nullptr);
    EXPECT_EQ(snake.decodes, 2);
    EXPECT_TRUE(s.picture.head().valid());
    EXPECT_EQ(s.picture.head().arrivalMs, arrival + 400);
    EXPECT_EQ(s.picture.decodeCount(), 2);
}

// An active board gets the picture in both modes. What differs is what the codec sees: in mode 0
// just the first 512 bytes, in mode 1 the whole 516 + 64 = 580. Without an active board the codec
// gets the full frame even in mode 0.
TEST(SplitPictureDecode, ActiveBoardTakesWaveletPictures)
{
    struct Case {
        bool active;
        int mode;
        size_t decodedLength;
    };
    const Case cases[] = {{true, 0, 512}, {true, 1, 580}, {false, 0, 580}};
    for (const Case& c : cases) {
        Split s;
        FakeCodec wavelet;
        s.picture.setCodec(kFrameWavelet, &wavelet);
        FakeBoard board;
        board.on = c.active;
        s.put(moxial::ePictureModeSingle, waveletFrame(0, 64));
        s.picture.decodePending(&board, c.mode, nullptr);
        EXPECT_EQ(board.submitted, c.active ? 1 : 0);
        EXPECT_EQ(wavelet.lastLength, c.decodedLength) << c.active << c.mode;
    }
    EXPECT_FALSE(NoWaveletBoard().active());
}

// Selection starts with parity 0, but this source sends parity 1. Ten frames are dropped, and the
// eleventh switches the selection over and is decoded, so a source with one parity does not stay
// dark. Dropped frames leave the queue like decoded ones.
TEST(SplitPictureDecode, FieldSelectionDropsTheOtherParity)
{
    Split s;
    FakeCodec wavelet;
    s.picture.setCodec(kFrameWavelet, &wavelet);
    s.picture.setExFieldMode(1);
    EXPECT_EQ(s.picture.fieldParity(), 0);
    for (int i = 1; i <= 11; ++i) {
        s.put(moxial::ePictureModeSingle, waveletFrame(1));
        s.picture.decodePending(nullptr, 0, nullptr);
        EXPECT_EQ(wavelet.decodes, i == 11 ? 1 : 0) << i;
        EXPECT_EQ(s.picture.validSlots(), 0);
    }
    EXPECT_EQ(s.picture.fieldParity(), 1);
    // The switch resets the count, so the next change of parity again needs a full run of dropped
    // frames.
    EXPECT_EQ(s.picture.droppedFields(), 0);
    // The chosen parity passes; the other one is dropped again.
    s.put(moxial::ePictureModeSingle, waveletFrame(1));
    s.picture.decodePending(nullptr, 0, nullptr);
    s.put(moxial::ePictureModeSingle, waveletFrame(0));
    s.picture.decodePending(nullptr, 0, nullptr);
    // 2 and not 3: the parity 1 frame was decoded, the parity 0 frame after it was dropped and
    // counted.
    EXPECT_EQ(wavelet.decodes, 2);
    EXPECT_EQ(s.picture.droppedFields(), 1);
    // Not within a synchronisation group.
    s.picture.syncGroup = 4;
    s.put(moxial::ePictureModeSingle, waveletFrame(0));
    s.picture.decodePending(nullptr, 0, nullptr);
    // Parity 0 is decoded although 1 is selected, because a set syncGroup suspends the dropping.
    EXPECT_EQ(wavelet.decodes, 3);
}

TEST(SplitPictureCommands, DecoderCommands)
{
    struct Case {
        int command;
        int headMode;
        int wantHeadMode;
        bool a, b;
    };
    // Command 1 turns head modes 3 and 4 into 1 and leaves 5 alone. Commands 2 and 8 set one
    // overlay switch each; 0 and 10 change nothing checked here.
    const Case cases[] = {
        {1, 3, 1, false, false}, {1, 4, 1, false, false}, {1, 5, 5, false, false},
        {2, 3, 3, true, false},  {8, 3, 3, false, true},  {0, 3, 3, false, false},
        {10, 3, 3, false, false},
    };
    for (const Case& c : cases) {
        // A new picture per command, since the switches hold their state from one command to the
        // next.
        Split s;
        s.put(c.headMode, waveletFrame());
        s.picture.applyDecoderCommand(c.command, 0, nullptr);
        EXPECT_EQ(s.picture.head().mode, c.wantHeadMode) << c.command;
        EXPECT_EQ(s.picture.overlaySwitchA(), c.a) << c.command;
        EXPECT_EQ(s.picture.overlaySwitchB(), c.b) << c.command;
    }
    Split s;
    s.picture.applyDecoderCommand(2, 0, nullptr);
    s.picture.applyDecoderCommand(8, 0, nullptr);
    // Command 3 clears switch A and must leave B set; command 9 then clears B.
    s.picture.applyDecoderCommand(3, 0, nullptr);
    EXPECT_FALSE(s.picture.overlaySwitchA());
    EXPECT_TRUE(s.picture.overlaySwitchB());
    s.picture.applyDecoderCommand(9, 0, nullptr);
    EXPECT_FALSE(s.picture.overlaySwitchB());

    // Command 6 keeps "MPEGSCOM" frames.
    Split m;
    m.put(moxial::ePictureModeStream, waveletFrame(0, 8, 1));
    m.put(moxial::ePictureModeStream, bytes("MPEGSCOM", 600));
    m.put(moxial::ePictureModeStream, waveletFrame(0, 8, 3));
    m.picture.applyDecoderCommand(6, 0, nullptr);
    // The kept frame stays in slot 1, its old place; clearing its neighbours does not move it to
    // the front of the ring.
    EXPECT_EQ(m.picture.validSlots(), 1);
    EXPECT_EQ(std::memcmp(m.picture.slot(1).data(), "MPEGSCOM", 8), 0);
}

TEST(SplitPictureCommands, CropByFractions)
{
    struct Case {
        PictureRect rect;
        double f[4];
        PictureRect want;
    };
    // The fractions are left, top, right and bottom, measured within the rectangle and added to
    // its origin. 768 * 0.25 = 192 and 576 * 0.75 = 432; the second case shows that an origin of
    // (100, 50) is kept. Equal fractions give an empty rectangle and not an error.
    const Case cases[] = {
        {{0, 0, 768, 576}, {0.25, 0.25, 0.75, 0.75}, {192, 144, 576, 432}},
        {{100, 50, 300, 150}, {0.0, 0.0, 1.0, 1.0}, {100, 50, 300, 150}},
        {{10, 10, 13, 13}, {0.5, 0.5, 0.5, 0.5}, {12, 12, 12, 12}}, // 1.5 rounds away from zero
    };
    for (const Case& c : cases) {
        const PictureRect r = CSplitPicture::cropBy(c.rect, c.f);
        EXPECT_EQ(r.left, c.want.left);
        EXPECT_EQ(r.top, c.want.top);
        EXPECT_EQ(r.right, c.want.right);
        EXPECT_EQ(r.bottom, c.want.bottom);
    }
}

// ---------------------------------------------------------------- snake

namespace {

// Runs a game without a SplitPicture. The fixture plays the picture's part: it fills the slot,
// sets the arrival time and moves it on after each advance.
struct Snake {
    Snake()
    {
        g_nowMs = 5000000;
        game.clock = &fakeNow;
        EXPECT_TRUE(game.open());
    }
    // Stores a "SNAKE" frame and runs the first decode.
    void begin(int32_t dx, int32_t dy)
    {
        const auto f = snakeFrame(dx, dy);
        slot.store(moxial::ePictureModeSingle, f.data(), f.size());
        // The time is set by hand, as the frame does not come through putFrame. The game counts
        // its intervals from it.
        slot.arrivalMs = g_nowMs;
        ASSERT_EQ(info.parse(f.data(), f.size()), kPictureParsed);
        ASSERT_TRUE(game.decode(slot, info));
    }
    SnakeState state()
    {
        SnakeState s;
        // The state is read from the slot and not from the game object: it lives in the slot's
        // second buffer, next to the frame it belongs to.
        EXPECT_TRUE(CSnakeGame::state(slot, s));
        return s;
    }
    void setState(const SnakeState& s)
    {
        // Writes over the buffer without checking its size, so begin() has to run first; its
        // decode creates the state.
        std::memcpy(slot.second.data(), &s, sizeof s);
    }
    // Advances by the given number of intervals.
    void advance(int steps)
    {
        // Counted from the slot's time and not from the present clock, so time a test has already
        // let pass is not added on top. After 199 ms, advance(1) still ends exactly one interval
        // after the arrival.
        g_nowMs = slot.arrivalMs + int64_t(steps) * CSnakeGame::kStepMs;
        ASSERT_TRUE(game.decode(slot, info));
        // Does what decodePending does with an unfinished frame. Without it the next advance would
        // start from the old time.
        slot.arrivalMs = game.nextFrameTime(slot.arrivalMs);
    }
    uint32_t pixel(int x, int y)
    {
        uint32_t v;
        std::memcpy(&v, game.outputBuffer() + 4 * (y * CSnakeGame::kWidth + x), 4);
        // The mask removes the fourth byte, leaving the colour to compare. Callers pass 8 * cell +
        // 4, a point inside the 8 x 8 pixel cell.
        return v & 0xFFFFFF;
    }
    CSnakeGame game;
    CFrameSlot slot;
    CPictureInfo info;
};

} // namespace

TEST(SnakeGame, StartsAndMovesEveryInterval)
{
    Snake s;
    s.begin(1, 0);
    EXPECT_FALSE(s.game.hasNewPicture());
    // A running game is not done, so its frame keeps its slot and is decoded again and again.
    EXPECT_FALSE(s.game.isFrameDone());
    SnakeState st = s.state();
    EXPECT_EQ(st.length, 4);
    EXPECT_EQ(st.segments[0][0], 20);
    EXPECT_EQ(st.segments[0][1], 16);
    EXPECT_EQ(st.segments[3][1], 19);
    // Drawn: the head white, the tail green, the food.
    EXPECT_EQ(s.pixel(8 * 20 + 4, 8 * 16 + 4), 0xFFFFFFu);
    EXPECT_EQ(s.pixel(8 * 20 + 4, 8 * 19 + 4), 0x288028u);
    EXPECT_EQ(s.pixel(8 * st.foodX + 4, 8 * st.foodY + 4), 0xD0C040u);

    // Less than an interval: nothing.
    g_nowMs += 199;
    ASSERT_TRUE(s.game.decode(s.slot, s.info));
    EXPECT_FALSE(s.game.hasNewPicture());
    s.advance(1);
    EXPECT_TRUE(s.game.hasNewPicture());
    st = s.state();
    EXPECT_EQ(st.segments[0][0], 21);
    EXPECT_EQ(st.segments[0][1], 16);
    // The body follows the head: segment 1 now holds the cell (20, 16) that the head has left.
    EXPECT_EQ(st.segments[1][0], 20);
    EXPECT_EQ(st.dirX, 1);

    // The food order is the same in every game.
    Snake other;
    // The other game starts in another direction and has taken no step, so neither affects where
    // the first food lies.
    other.begin(0, 1);
    EXPECT_EQ(other.state().foodX, s.state().foodX);
}

// The board has 40 columns and 32 rows, and leaving it on one side enters at the opposite edge.
// This is not a remainder: 5 + 2147483647 modulo 40 would be 12, but the head is expected in
// column 0. The sum also does not fit an int, so these cases guard the arithmetic as well.
TEST(SnakeGame, StepsWrapEndAndEat)
{
    struct Case {
        const char* name;
        int headX, headY, dx, dy;
        int wantX, wantY;
    };
    const Case cases[] = {
        {"left from column 0", 0, 5, -1, 0, 39, 5},
        {"up from row 0", 5, 0, 0, -1, 5, 31},
        {"right from column 39", 39, 5, 1, 0, 0, 5},
        {"down from row 31", 5, 31, 0, 1, 5, 0},
        {"the largest step right", 5, 5, 2147483647, 0, 0, 5},
        {"the largest step up", 5, 5, 0, -2147483647 - 1, 5, 31},
    };
    for (const Case& c : cases) {
        Snake s;
        s.begin(c.dx, c.dy);
        SnakeState st = s.state();
        // Two segments and food at (20, 20), off the path, leave the wrap as the one thing that
        // can happen in the step.
        st.length = 2;
        st.segments[0][0] = c.headX;
        st.segments[0][1] = c.headY;
        // Just the sign of the step counts. Moving right from column 39 puts the tail in 38,
        // moving left from 0 puts it in 1, and the largest step right from 5 puts it in 4, so the
        // tail stays on the board.
        st.segments[1][0] = c.headX - (c.dx > 0) + (c.dx < 0); // one cell behind
        st.segments[1][1] = c.headY - (c.dy > 0) + (c.dy < 0);
        st.foodX = 20;
        st.foodY = 20;
        s.setState(st);
        s.advance(1);
        st = s.state();
        EXPECT_EQ(st.segments[0][0], c.wantX) << c.name;
        EXPECT_EQ(st.segments[0][1], c.wantY) << c.name;
        EXPECT_FALSE(s.game.gameOver()) << c.name;
    }

    // Direction (0, 0): the head meets itself.
    Snake still;
    still.begin(0, 0);
    still.advance(1);
    EXPECT_TRUE(still.game.gameOver());
    const SnakeState over = still.state();
    still.advance(1);
    // Once the game is over, further intervals must leave the state unchanged byte for byte.
    EXPECT_EQ(std::memcmp(&over, &still.slot.second[0], sizeof over), 0);

    // Eating: one segment longer, the tail stays, new food on a free cell.
    Snake eat;
    eat.begin(0, -1);
    SnakeState st = eat.state();
    // The snake starts with its head at (20, 16) and moves up, so (20, 15) is the cell it enters
    // next.
    st.foodX = 20;
    st.foodY = 15;
    eat.setState(st);
    eat.advance(1);
    st = eat.state();
    EXPECT_EQ(st.length, 5);
    EXPECT_EQ(st.segments[0][1], 15);
    // Row 19 is where the tail started. Growth comes from not removing it in the step that eats.
    EXPECT_EQ(st.segments[4][1], 19);
    for (int i = 0; i < st.length; ++i)
        EXPECT_FALSE(st.segments[i][0] == st.foodX && st.segments[i][1] == st.foodY);
}

TEST(SnakeGame, LateArrivalCatchesUpAllSteps)
{
    Snake s;
    s.begin(1, 0);
    g_nowMs = s.slot.arrivalMs + 1000;
    ASSERT_TRUE(s.game.decode(s.slot, s.info));
    // 1000 ms are five intervals of 200, all done in a single decode: column 20 + 5 = 25.
    EXPECT_EQ(s.state().segments[0][0], 25);
}

// ---------------------------------------------------------------- picture operations

namespace {

// A codec whose picture is a 16 x 8 ramp.
class RampCodec : public FakeCodec {
public:
    bool open() override
    {
        if (!allocOutput(16 * 8 * 4))
            return false;
        // Set here because the inherited decode() does not touch them; the 16 comes back as the
        // width of the adjustment.
        m_lineLength = 16;
        m_height = 8;
        for (int i = 0; i < 16 * 8; ++i) {
            uint8_t* p = outputBuffer() + 4 * i;
            // The largest value is 127 * 2 = 254, so the ramp fits a byte without wrapping round.
            p[0] = p[1] = p[2] = static_cast<uint8_t>(i * 2);
        }
        return true;
    }
};

GfxOperation operation(int command, double a = 0, double b = 0, double c = 0, double d = 0)
{
    GfxOperation op;
    op.command = command;
    op.values[0] = a;
    op.values[1] = b;
    op.values[2] = c;
    op.values[3] = d;
    return op;
}

// A picture with a still frame queued as operation 0 but not yet loaded. The first decodePending
// loads it and then runs what the test queued behind it. The size 320 x 240 is the one later crops
// and restores refer to.
struct Edited : Split {
    Edited()
    {
        EXPECT_TRUE(codec.open());
        picture.setCodec(kFrameJpeg, &codec);
        picture.setSize(320, 240, 32);
        GfxOperation load = operation(0);
        load.frame = oldHeaderFrame();
        load.frameMode = moxial::ePictureModeSingle;
        picture.queueGfxOperation(load);
    }
    RampCodec codec;
};

} // namespace

TEST(SplitPictureOperations, LoadThenApplyInOrder)
{
    Edited e;
    // No frame is in the ring; the queued operation alone makes work pending, due at once.
    EXPECT_EQ(e.picture.pendingTime(), g_nowMs);
    e.picture.queueGfxOperation(operation(3, 0.2, 0, 0));
    e.picture.queueGfxOperation(operation(2));
    e.picture.queueGfxOperation(operation(4));
    // One call works through the whole queue, the load and the three operations after it, with a
    // single decode.
    e.picture.decodePending(nullptr, 0, nullptr);
    EXPECT_EQ(e.codec.decodes, 1);
    CPictureAdjustment& a = e.picture.adjustment();
    ASSERT_TRUE(a.active());
    EXPECT_EQ(a.width(), 16);
    EXPECT_EQ(a.undoDepth(true), 2); // levels, then grey
    EXPECT_EQ(e.picture.queuedGfxOperations(), 0u);
    EXPECT_TRUE(e.picture.pictureInfo.isModified(0));
    EXPECT_TRUE(e.picture.undoStepsChanged());
    // Reading the flag clears it, so a change in the undo steps is reported once.
    EXPECT_FALSE(e.picture.undoStepsChanged());

    // Undo one, then everything.
    e.picture.queueGfxOperation(operation(7));
    e.picture.decodePending(nullptr, 0, nullptr);
    EXPECT_EQ(a.undoDepth(true), 1);
    EXPECT_TRUE(e.picture.undoStepsChanged());
    e.picture.queueGfxOperation(operation(8));
    e.picture.decodePending(nullptr, 0, nullptr);
    EXPECT_EQ(a.undoDepth(true), 0);

    // A new frame ends the editing and restores the size.
    e.picture.setSize(100, 100, 32);
    // This zoom is still queued when the new frame arrives and is thrown away with the editing;
    // the width returns to 320 from the 100 set above.
    e.picture.queueGfxOperation(operation(9, 0.5, 0.5));
    e.put(moxial::ePictureModeSingle, oldHeaderFrame());
    e.picture.decodePending(nullptr, 0, nullptr);
    EXPECT_FALSE(a.active());
    EXPECT_EQ(e.picture.queuedGfxOperations(), 0u);
    EXPECT_EQ(e.picture.width(), 320);
    EXPECT_FALSE(e.picture.undoStepsChanged());
}

TEST(SplitPictureOperations, CropZoomAndRepaint)
{
    struct Case {
        const char* name;
        GfxOperation op;
        PictureRect source;
        int zoomStep;
        int width;
    };
    // The crop works on 320 x 240: a quarter gives 80 and 60, three quarters 240 and 180. A
    // fraction that is not a number leaves the whole picture, and zooming out stops at step 0.
    const Case cases[] = {
        {"crop", operation(6, 0.25, 0.25, 0.75, 0.75), {80, 60, 240, 180}, 0, 320},
        {"crop by no number", operation(6, std::nan(""), 0, 1, 1), {0, 0, 320, 240}, 0, 320},
        {"zoom in", operation(9, 0.5, 0.5), {0, 0, 0, 0}, 1, 320},
        {"zoom out at step 0", operation(10, 0.5, 0.5), {0, 0, 0, 0}, 0, 320},
        {"repaint to the default size", operation(11, 1), {0, 0, 768, 576}, 0, 320},
        {"repaint flags 2", operation(11, 2), {0, 0, 0, 0}, 0, 320},
    };
    for (const Case& c : cases) {
        Edited e;
        e.picture.queueGfxOperation(c.op);
        e.picture.decodePending(nullptr, 0, nullptr);
        EXPECT_EQ(e.picture.sourceRect.left, c.source.left) << c.name;
        EXPECT_EQ(e.picture.sourceRect.top, c.source.top) << c.name;
        EXPECT_EQ(e.picture.sourceRect.right, c.source.right) << c.name;
        EXPECT_EQ(e.picture.sourceRect.bottom, c.source.bottom) << c.name;
        EXPECT_EQ(e.picture.adjustment().zoomStep(), c.zoomStep) << c.name;
        // The size a repaint set goes back to what it was.
        EXPECT_EQ(e.picture.width(), c.width) << c.name;
    }
}

// A null pointer is accepted with length 0 and refused with a length above it. An empty frame
// still occupies its slot until decodePending takes it out, and then frees the queue like a normal
// one.
TEST(SplitPictureRing, EmptyFramesIntoAnUnusedSlot)
{
    CFrameSlot slot;
    EXPECT_TRUE(slot.store(2, nullptr, 0));
    EXPECT_TRUE(slot.valid());
    EXPECT_EQ(slot.length(), 0u);
    EXPECT_FALSE(slot.store(2, nullptr, 5));
    Split s;
    s.picture.putFrame(moxial::ePictureModeSingle, nullptr, 0, 0);
    EXPECT_TRUE(s.picture.head().valid());
    s.picture.decodePending(nullptr, 0, nullptr);
    EXPECT_FALSE(s.picture.head().valid());
    EXPECT_TRUE(s.picture.takeQueueFreed());
}

TEST(SplitPictureRing, StillFramesKeepAWaitingAttachFrame)
{
    // An attach frame still waiting for the stream decoder stays at the head
    // while status pages and pictures replace each other behind it.
    Split s;
    s.put(moxial::ePictureModeStream, waveletFrame(0, 8, 1));
    s.put(moxial::ePictureModeSingle, bytes("MPEGSCOM", 16));
    // The attach frame has dropped the streamed frame before it, but the frames put next must not
    // drop the attach frame.
    EXPECT_EQ(s.picture.validSlots(), 1);
    s.put(moxial::ePictureModeStream, waveletFrame(0, 8, 2));
    s.put(5, bytes("Keine Verbindung", 70));
    s.put(moxial::ePictureModeSingle, waveletFrame(0, 8, 3));
    ASSERT_EQ(s.picture.validSlots(), 2);
    EXPECT_EQ(std::memcmp(s.picture.head().data(), "MPEGSCOM", 8), 0);

    // Once taken, the picture behind it comes next.
    FakeCodec mpeg;
    s.picture.setCodec(kFrameMpeg, &mpeg);
    s.picture.decodePending(nullptr, 0, nullptr);
    EXPECT_EQ(mpeg.decodes, 1);
    ASSERT_TRUE(s.picture.head().valid());
    EXPECT_EQ(s.picture.head().data()[516], 3);
}

// Windows copy the picture information and the MPEG thread resizes the
// picture, both under the output's lock, while the decompression thread
// decodes (run under TSan to see the threads).
TEST(SplitPictureThreads, InfoAndSizeUnderTheLockWhileFramesDecode)
{
    Split s;
    FakeCodec jpeg;
    s.picture.setCodec(kFrameJpeg, &jpeg);
    std::atomic<bool> done{false};
    std::atomic<int> named0{0};
    std::thread window([&] {
        for (int i = 0; !done; ++i) {
            s.picture.lock(false);
            // The copy includes the camera name, a string the decoding thread rewrites. Copying it
            // outside the lock would be a data race; comparing the copy after the unlock is not,
            // as it belongs to this thread.
            const CPictureInfo copy = s.picture.pictureInfo;
            s.picture.setSize(i % 2 ? 176 : 352, i % 2 ? 144 : 288, 32);
            s.picture.unlock(false);
            named0 += copy.cameraName == "Tor A" ? 1 : 0;
            std::this_thread::yield();
        }
    });
    constexpr int kFrames = 2000;
    for (int i = 0; i < kFrames; ++i) {
        // The names have 5 and 23 characters, so the string changes its length with every frame
        // and a copy made during the change would be noticed. The last index, 1999, is odd, which
        // leaves "Tor A" at the end.
        s.put(moxial::ePictureModeSingle, infoFrameWith(fourCC("CMNM"), i % 2 ? "Tor A" : "Tor Nord West, Einfahrt"));
        s.picture.decodePending(nullptr, 0, nullptr);
    }
    // Must come before the join, as the window thread loops until it sees the flag.
    done = true;
    window.join();
    EXPECT_EQ(jpeg.decodes, kFrames);
    s.picture.lock(false);
    EXPECT_EQ(s.picture.pictureInfo.cameraName, "Tor A");
    s.picture.unlock(false);
}

}  // namespace split_picture_test

// A frame slot's block holds the last frame and zeros after it, whether the
// block grew for the frame or was longer already.
TEST(FrameSlot, BlockHoldsTheFrameAndZerosAfterIt)
{
    struct Step {
        size_t length;
        size_t capacity; // the block's size afterwards
    };
    // The block grows but does not shrink: 16 bytes after 64 leave a capacity of 64, and 3 after
    // 100 leave 100.
    const Step steps[] = {{64, 64}, {16, 64}, {0, 64}, {100, 100}, {100, 100}, {3, 100}};
    ox::CFrameSlot slot;
    // A new non-zero value for each step, so bytes left over from an earlier frame differ both
    // from the new frame and from the zeros expected behind it.
    uint8_t fill = 1;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.length);
        const std::vector<uint8_t> frame(s.length, fill++);
        ASSERT_TRUE(slot.store(5, s.length ? frame.data() : nullptr, s.length));
        EXPECT_EQ(slot.length(), s.length);
        ASSERT_EQ(slot.capacity(), s.capacity);
        std::vector<uint8_t> want(s.capacity, 0);
        std::copy(frame.begin(), frame.end(), want.begin());
        EXPECT_EQ(std::vector<uint8_t>(slot.data(), slot.data() + slot.capacity()), want);
        EXPECT_EQ(slot.mode, 5);
    }
    EXPECT_FALSE(slot.store(5, nullptr, 8));
}
