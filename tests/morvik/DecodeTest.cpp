// The group parser and the decode thread, driven through the exports with
// streams from the stream writer and the stand-in decoders.
#include <gtest/gtest.h>

#include <mutex>

#include "MorvikTestSupport.h"
#include "SignatureSupport.h"
#include "morvik/port/play/Library.h"
#include "morvik/port/play/PlayPort.h"

namespace decode_test {

using namespace morviktest;
using morvikstream::FrameSpec;
using morvikstream::GroupSpec;

namespace {

constexpr int32_t kPort = 70;

// Opens, registers the collector and plays.
void start(int32_t port, const HeaderOptions& headerOpts, Collector& c, int32_t streams = 3)
{
    // The callback and the choice of streams are set between open and play, so the first decoded
    // group already meets them. A mask of 1 gives pictures only, and the default of 3 gives
    // pictures and sound.
    ASSERT_EQ(open(port, headerOpts), 1);
    ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(port, Collector::onDecode, c.user()), 1);
    ASSERT_EQ(Vubo_Strova_SetDecCBStream(port, streams), 1);
    ASSERT_EQ(Vubo_Strova_Play(port, 0), 1);
}

// The first four bytes of a delivered picture carry the serial of the coded frame it came from.
// Comparing serials checks which pictures arrived and in what order, without comparing pixels.
std::vector<uint32_t> serials(const std::vector<Delivered>& pics)
{
    std::vector<uint32_t> out;
    for (const auto& p : pics)
        out.push_back(le32(p.bytes.data()));
    return out;
}

// Lists the serials in the order the groups are named. A group with several pictures adds several,
// so the result can be longer than the list of groups.
std::vector<uint32_t> writtenSerials(const StreamWriter& w, std::initializer_list<size_t> groups)
{
    std::vector<uint32_t> out;
    for (size_t g : groups)
        for (uint32_t s : w.groups()[g].serials)
            out.push_back(s);
    return out;
}

// Returns a shared pointer, so a test that keeps it can go on reading counters and queues without
// the state being freed under it.
std::shared_ptr<morvik::StreamState> state(int32_t port)
{
    return morvik::portAt(port).stream();
}

// Waits until the last picture delivered is the one with the serial. The
// decode thread takes groups in order, so every group before it is done.
bool waitLastSerial(Collector& c, uint32_t serial)
{
    return waitFor([&] {
        const auto pics = c.picturesCopy();
        return !pics.empty() && le32(pics.back().bytes.data()) == serial;
    });
}

} // namespace

TEST(MorvikParser, GarbageBeforeAGroupIsCountedOnce)
{
    Collector c;
    // Keep the guard declared after the collector. Locals are destroyed in reverse order, so the
    // guard ends while the collector that the decode callback points to still exists.
    PortGuard guard(kPort);
    StreamWriter w(HeaderOptions{});
    w.garbage(1000);
    w.simpleGroup(0x1001, 1);
    w.simpleGroup(0x1003, 1);
    start(kPort, HeaderOptions{}, c);
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_TRUE(c.waitPictures(2));
    // Lost bytes and lost blocks are separate counts: the 1000 bytes in one unbroken run are a
    // single block.
    EXPECT_EQ(state(kPort)->lostBytes.load(), 1000);
    EXPECT_EQ(state(kPort)->lostBlocks.load(), 1);
    EXPECT_EQ(serials(c.picturesCopy()), writtenSerials(w, {0, 1}));
}

TEST(MorvikParser, ImplausibleHeadersAreSkipped)
{
    struct Case {
        const char* name;
        uint32_t frameCount; // stored
        uint32_t type;
    };
    // Stored words carry an offset of 0x1000, so 0x1001 means one frame and 0x1014 twenty. Each
    // case spoils one of the two words and leaves the other plausible, so neither check can hide
    // behind the other.
    for (const Case c : {Case{"frame count 0x1014", 0x1014, 0x1001}, Case{"group type 0x1008", 0x1001, 0x1008},
                         Case{"group type 0x1000", 0x1001, 0x1000}}) {
        Collector col;
        PortGuard guard(kPort);
        StreamWriter w(HeaderOptions{});
        // A group header is 48 bytes. Only the marker at byte 0, the frame count at 16 and the
        // type at 24 are filled in, lowest byte first.
        std::vector<uint8_t> fake(48, 0);
        fake[0] = 1;
        for (int i = 0; i < 4; ++i) {
            fake[16 + i] = uint8_t(c.frameCount >> (8 * i));
            fake[24 + i] = uint8_t(c.type >> (8 * i));
        }
        w.raw(fake);
        w.simpleGroup(0x1001, 1);
        w.simpleGroup(0x1003, 1);
        start(kPort, HeaderOptions{}, col);
        ASSERT_TRUE(push(kPort, w.bytes()));
        ASSERT_TRUE(col.waitPictures(2)) << c.name;
        // Skipped byte by byte: the marker costs one byte, the rest of the
        // fake header the others; the real group behind it is found.
        EXPECT_EQ(state(kPort)->lostBytes.load(), 48) << c.name;
        EXPECT_EQ(state(kPort)->lostBlocks.load(), 1) << c.name;
        EXPECT_EQ(serials(col.picturesCopy()), writtenSerials(w, {0, 1})) << c.name;
    }
}

TEST(MorvikParser, TimeBaseComesFromTheFirstKeyGroup)
{
    Collector c;
    PortGuard guard(kPort);
    StreamWriter w(HeaderOptions{});
    GroupSpec early;
    early.type = 0x1003;
    early.frameNumber = 500;
    early.stamp = 1000;
    early.frames.push_back({0x1004, 77, 0, w.payload(100)});
    w.group(early);
    GroupSpec sub;
    sub.type = 0x1001;
    sub.subNumber = 1; // only sub-number 0 fixes the time base
    // The number and stamp lie far from those of the other groups. If this group fixed the time
    // base, firstStamp would be 5000 instead of 1064.
    sub.frameNumber = 600;
    sub.stamp = 5000;
    w.group(sub);
    GroupSpec key;
    key.type = 0x1001;
    key.frameNumber = 501;
    key.stamp = 1064;
    key.frames.push_back({0x1003, 78, 0, w.payload(100)});
    w.group(key);
    GroupSpec next;
    next.type = 0x1003;
    next.frameNumber = 502;
    next.stamp = 1096;
    next.frames.push_back({0x1004, 79, 0, w.payload(100)});
    w.group(next);
    start(kPort, HeaderOptions{}, c);
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_TRUE(c.waitPictures(2));
    const auto pics = c.picturesCopy();
    // Serial 77 is missing because its group comes before the first key group. It is parsed but
    // neither delivered nor used for the time base.
    EXPECT_EQ(serials(pics), (std::vector<uint32_t>{78, 79}));
    EXPECT_EQ(pics[0].info.stampMs, 0);
    EXPECT_EQ(pics[1].info.stampMs, 500); // 32 units of 1/64 s
    EXPECT_EQ(state(kPort)->firstStamp.load(), 1064);
    // The first frame number is kept as stored, with the 0x1000 offset, while the first stamp is
    // the plain value and GetAbsFrameNum returns a number without the offset.
    EXPECT_EQ(state(kPort)->firstFrameNumber.load(), 501 + 0x1000);
    EXPECT_EQ(Vubo_Strova_GetAbsFrameNum(kPort), 502u);
}

TEST(MorvikParser, SizeChangesByVersion)
{
    struct Case {
        const char* name;
        uint32_t version;
        uint32_t pictureFormat; // header
        uint32_t newWord;       // group size or format word
        int32_t groupType;      // of the group that carries it
        int32_t width, height;  // afterwards
        size_t messages;
    };
    // What the word means depends on the header's version. In the first two rows it holds the
    // width in the low half and the height in the high half, and only a key group may change the
    // size. Version 0x20040307 ignores it, and 0x20020306 reads it as a format, where 0x1001 is
    // 352 x 288 and 0x1003 is 704 x 576.
    const Case cases[] = {
        {"0x20040309 key group", 0x20040309, 0, 704u | 576u << 16, 0x1001, 704, 576, 1},
        {"0x20040309 other group", 0x20040309, 0, 704u | 576u << 16, 0x1003, 352, 288, 0},
        {"0x20040307 none", 0x20040307, 0x1001, 0x1003, 0x1001, 352, 288, 0},
        {"0x20020306 format word", 0x20020306, 0x1001, 0x1003, 0x1001, 704, 576, 1},
    };
    PostedMessages posted;
    HostGuard host(posted);
    for (const Case& c : cases) {
        posted.messages.clear();
        Collector col;
        PortGuard guard(kPort);
        // The message has to be registered before the port is opened, and start() further down
        // does the opening.
        ASSERT_EQ(Vubo_Strova_SetEncChangeMsg(kPort, 0x55, 1234), 1);
        HeaderOptions headerOpts;
        headerOpts.version = c.version;
        headerOpts.pictureFormat = c.pictureFormat;
        StreamWriter w(headerOpts);
        w.simpleGroup(0x1001, 1);
        w.simpleGroup(0x1003, 1);
        // In the key group rows the writer takes over the new word too, so the closing key group
        // repeats it. Otherwise that group would state the old size and change it back.
        if (c.groupType == 0x1001)
            w.setSize(0, 0), w.setFormatWord(c.newWord);
        GroupSpec g;
        g.type = c.groupType;
        g.frameNumber = w.nextFrameNumber();
        g.stamp = 10;
        g.sizeWord = c.newWord;
        g.frames.push_back({uint16_t(c.groupType == 0x1001 ? 0x1003 : 0x1004), 900, 0, w.payload(100)});
        w.group(g);
        w.skipFrames(1);
        w.simpleGroup(0x1001, 1);
        start(kPort, headerOpts, col);
        ASSERT_TRUE(push(kPort, w.bytes()));
        // Four pictures are written and the third belongs to the group under test. Whether the
        // fourth has arrived as well makes no difference, since both have the same size.
        ASSERT_TRUE(col.waitPictures(3)) << c.name;
        int32_t width = 0, height = 0;
        ASSERT_EQ(Vubo_Strova_GetPictureSize(kPort, &width, &height), 1);
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
        const auto pics = col.picturesCopy();
        ASSERT_FALSE(pics.empty());
        EXPECT_EQ(pics.back().info.width, c.width) << c.name;
        EXPECT_EQ(pics.back().info.height, c.height) << c.name;
        EXPECT_EQ(posted.count(), c.messages) << c.name;
        if (c.messages) {
            // The message number comes back first and the port number second, so a host with
            // several ports can tell which one changed.
            EXPECT_EQ(posted.messages[0].first, 1234u);
            EXPECT_EQ(posted.messages[0].second, uintptr_t(kPort));
        }
    }
}

TEST(MorvikParser, EncodingChangeMessageOnlyBeforeOpening)
{
    PortGuard guard(kPort);
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    // The same call succeeds in SizeChangesByVersion, where it comes before the port is opened.
    EXPECT_EQ(Vubo_Strova_SetEncChangeMsg(kPort, 1, 2), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_NEEDS_FILE_MODE);
}

TEST(MorvikDecode, GroupsBeforeTheFirstKeyAreSkipped)
{
    Collector c;
    PortGuard guard(kPort);
    StreamWriter w(HeaderOptions{});
    w.simpleGroup(0x1004, 2);
    w.simpleGroup(0x1003, 1);
    w.simpleGroup(0x1001, 1);
    w.simpleGroup(0x1003, 1);
    w.simpleGroup(0x1004, 2);
    start(kPort, HeaderOptions{}, c);
    ASSERT_TRUE(push(kPort, w.bytes()));
    // The three pictures in the first two groups are dropped. The key group gives one, the next
    // group one and the last group two, which makes four.
    ASSERT_TRUE(c.waitPictures(4));
    EXPECT_EQ(serials(c.picturesCopy()), writtenSerials(w, {2, 3, 4}));
}

TEST(MorvikDecode, KeyGroupsOnly)
{
    Collector c;
    PortGuard guard(kPort);
    StreamWriter w(HeaderOptions{});
    for (int i = 0; i < 7; ++i)
        w.simpleGroup(i % 3 == 0 ? 0x1001 : 0x1003, 1);
    ASSERT_EQ(Vubo_Strova_SetDecodeFrameType(kPort, 7), 1); // out of range: stores 0
    ASSERT_EQ(Vubo_Strova_SetDecodeFrameType(kPort, 1), 1);
    start(kPort, HeaderOptions{}, c);
    // Clears what earlier calls may have recorded, so the check at the end shows that leaving out
    // the other groups is not reported as an error.
    morvik::setLastError(kPort, 0);
    ASSERT_TRUE(push(kPort, w.bytes()));
    // The last group written is a key group. Once its picture is there, the groups before it have
    // been decided on, and a wrongly decoded one would show up in the list.
    ASSERT_TRUE(waitLastSerial(c, w.groups()[6].serials.back()));
    EXPECT_EQ(serials(c.picturesCopy()), writtenSerials(w, {0, 3, 6}));
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), 0);
}

TEST(MorvikDecode, GroupEndedEarly)
{
    Collector c;
    PortGuard guard(kPort);
    StreamWriter w(HeaderOptions{});
    w.simpleGroup(0x1001, 1);
    GroupSpec shortGroup;
    shortGroup.type = 0x1003;
    shortGroup.frameNumber = w.nextFrameNumber();
    shortGroup.stamp = 4;
    // The header promises three frames but one follows, and then the next group starts. The one
    // picture must still be delivered, and the next group must be found at its own header and not
    // swallowed as the missing frames.
    shortGroup.declaredFrames = 3;
    shortGroup.frames.push_back({0x1004, 500, 0, w.payload(90)});
    w.group(shortGroup);
    // group() writes the number given in the spec and does not move the writer's own count.
    // Without this step the next simpleGroup would repeat the same number.
    w.skipFrames(1);
    w.simpleGroup(0x1003, 1);
    w.simpleGroup(0x1003, 1);
    start(kPort, HeaderOptions{}, c);
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_TRUE(c.waitPictures(4));
    EXPECT_EQ(serials(c.picturesCopy()), writtenSerials(w, {0, 1, 2, 3}));
}

TEST(MorvikDecode, DamageMakesThePortWaitForAKey)
{
    struct Case {
        const char* name;
        bool skipErrorData;
        std::vector<size_t> delivered;
    };
    // Group 1 is left out in both cases because of the garbage right behind it. With skipping on,
    // group 2 is lost as well, since the port waits for the key in group 3; with skipping off,
    // decoding goes on at group 2.
    for (const Case& c : {Case{"skip on", true, {0, 3}}, Case{"skip off", false, {0, 2, 3}}}) {
        Collector col;
        PortGuard guard(kPort);
        StreamWriter w(HeaderOptions{});
        w.simpleGroup(0x1001, 1);
        w.simpleGroup(0x1003, 1);
        w.garbage(5); // behind the group: lost data
        w.simpleGroup(0x1003, 1);
        w.simpleGroup(0x1001, 1);
        ASSERT_EQ(Vubo_Strova_SkipErrorData(kPort, c.skipErrorData ? 1 : 0), 1);
        ASSERT_EQ(Vubo_Strova_CheckDiscontinuousFrameNum(kPort, 0), 1); // the damaged group leaves a gap
        start(kPort, HeaderOptions{}, col);
        ASSERT_TRUE(push(kPort, w.bytes()));
        ASSERT_TRUE(waitLastSerial(col, w.groups()[3].serials.back())) << c.name;
        std::vector<uint32_t> want;
        for (size_t g : c.delivered)
            want.push_back(w.groups()[g].serials[0]);
        EXPECT_EQ(serials(col.picturesCopy()), want) << c.name;
        // Both switches are set before the port is opened and can outlast it, so they are put back
        // to 1 for the tests that use this port number later.
        Vubo_Strova_SkipErrorData(kPort, 1);
        Vubo_Strova_CheckDiscontinuousFrameNum(kPort, 1);
    }
}

TEST(MorvikDecode, FrameNumberGapWaitsForAKey)
{
    Collector c;
    PortGuard guard(kPort);
    StreamWriter w(HeaderOptions{});
    w.simpleGroup(0x1001, 1);
    w.simpleGroup(0x1003, 1);
    // The numbers run 0, 1, 4, 5, 6, 7. The group numbered 5 follows 4 without a gap but is still
    // skipped, because only a key group ends the wait; 6 is that key group.
    w.skipFrames(2);
    w.simpleGroup(0x1003, 1); // gap: skipped
    w.simpleGroup(0x1003, 1); // still waiting
    w.simpleGroup(0x1001, 1);
    w.simpleGroup(0x1003, 1);
    start(kPort, HeaderOptions{}, c);
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_TRUE(waitLastSerial(c, w.groups()[5].serials.back()));
    EXPECT_EQ(serials(c.picturesCopy()), writtenSerials(w, {0, 1, 4, 5}));
}

TEST(MorvikDecode, TwelfthPictureReplacesTheOldest)
{
    PortGuard guard(kPort);
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    ASSERT_EQ(Vubo_Strova_SetDisplayBuf(kPort, 51), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_ARGUMENT);
    // The port keeps one node more than asked for, so 10 gives 11. The count can be set only until
    // Play, and 51 is refused even before that.
    ASSERT_EQ(Vubo_Strova_SetDisplayBuf(kPort, 10), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    EXPECT_EQ(Vubo_Strova_SetDisplayBuf(kPort, 10), 0);
    EXPECT_EQ(Vubo_Strova_GetDisplayBuf(kPort), 11);
    StreamWriter w(HeaderOptions{});
    for (int i = 0; i < 12; ++i)
        w.simpleGroup(i == 0 ? 0x1001 : 0x1003, 1);
    ASSERT_TRUE(push(kPort, w.bytes()));
    auto s = state(kPort);
    // No callback takes the pictures and nothing plays them out, so they stay in the display
    // queue. The counter is the sign that the twelfth has been handled.
    ASSERT_TRUE(waitFor([&] { return s->groupsDecoded.load() >= 12; }));
    EXPECT_EQ(Vubo_Strova_GetPlayedFrames(kPort), 12u);
    EXPECT_EQ(s->displayQueue.count(), 11);
    EXPECT_EQ(s->freeNodes.count(), 0);
    // The nodes belong to the queue and are reused for new pictures, so they are read only while
    // displayMutex is held.
    std::lock_guard lock(s->displayMutex);
    morvik::FrameNode* head = s->displayQueue.peekHead();
    morvik::FrameNode* tail = s->displayQueue.peekTail();
    ASSERT_TRUE(head && tail);
    // Pictures 0 to 11 were decoded into 11 nodes. With no free node left, the one holding picture
    // 0 was taken for picture 11, so the queue now runs from 1 to 11.
    EXPECT_EQ(head->frameNumber, 1);
    EXPECT_EQ(tail->frameNumber, 11);
    EXPECT_EQ(le32(tail->picture), w.groups()[11].serials[0]);
    // The interval is in milliseconds: 1000 / 25 pictures per second.
    EXPECT_EQ(tail->interval, 40);
    EXPECT_EQ(Vubo_Strova_GetBufferValue(kPort, 3), 11u);
}

TEST(MorvikDecode, FrameRateOfTheGroup)
{
    Collector c;
    PortGuard guard(kPort);
    StreamWriter w(HeaderOptions{});
    for (int i = 0; i < 3; ++i) {
        GroupSpec g;
        g.type = i == 0 ? 0x1001 : 0x1003;
        g.frameNumber = i;
        g.stamp = 100 + 2 * i;
        g.frameRate = 30;
        g.frames.push_back({uint16_t(i == 0 ? 0x1003 : 0x1004), uint32_t(40 + i), 0, w.payload(64)});
        w.group(g);
    }
    start(kPort, HeaderOptions{}, c);
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_TRUE(c.waitPictures(3));
    const auto pics = c.picturesCopy();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pics[i].info.frameRate, 30);
        // Stamps count 1/64 s from the first key group. The steps of 2 units give 0, 31 and 62 ms,
        // as 31.25 and 62.5 are cut off.
        EXPECT_EQ(pics[i].info.stampMs, int32_t(2 * i * 1000 / 64));
    }
    EXPECT_EQ(Vubo_Strova_GetCurrentFrameRate(kPort), 25u); // set by queued pictures only
}

TEST(MorvikDecode, TwoChannelAudioIsInterleaved)
{
    Collector c;
    PortGuard guard(kPort);
    HeaderOptions headerOpts;
    headerOpts.systemFormat = 0x1003;
    headerOpts.channels = 2;
    headerOpts.sampleRate = 8000;
    StreamWriter w(headerOpts);
    for (int i = 0; i < 4; ++i)
        w.simpleGroup(i == 0 ? 0x1001 : 0x1003, 1, 100, 1, 320);
    start(kPort, headerOpts, c);
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_TRUE(c.waitAudio(4));
    const auto audio = c.audioCopy();
    // The first audio payload, split into its channel halves.
    const auto& bytes = w.bytes();
    // Skips the 48-byte group header and the 20-byte frame header. The audio frame is the first
    // one in the group, so its payload starts here.
    const size_t at = w.groups()[0].offset + 48 + 20;
    const uint8_t* left = bytes.data() + at;
    // The 320-byte payload holds 160 bytes for the left channel followed by 160 for the right.
    // Decoded, they become 320 samples for each channel: 320 * 2 channels * 2 bytes = 1280.
    const uint8_t* right = left + 160;
    ASSERT_EQ(audio[0].size, 1280);
    EXPECT_EQ(audio[0].info.type, 101);
    EXPECT_EQ(audio[0].info.width, 0);
    EXPECT_EQ(audio[0].info.frameRate, 0);
    for (int n = 0; n < 320; ++n) {
        // Samples alternate left and right, two bytes each with the low byte first, so sample pair
        // n starts at byte 4 * n.
        const int16_t l = int16_t(audio[0].bytes[4 * n] | audio[0].bytes[4 * n + 1] << 8);
        const int16_t r = int16_t(audio[0].bytes[4 * n + 2] | audio[0].bytes[4 * n + 3] << 8);
        // Each decoded sample has a payload byte on top and its own index below. The 160 bytes are
        // gone through twice, so sample 200 has left[40] as its high byte and 200 as its low byte.
        ASSERT_EQ(l, int16_t((left[n % 160] << 8) | (n & 0xFF))) << n;
        ASSERT_EQ(r, int16_t((right[n % 160] << 8) | (n & 0xFF))) << n;
    }
}

TEST(MorvikDecode, VideoOnlyToTheCallbackDecodesNoAudio)
{
    Collector c;
    PortGuard guard(kPort);
    HeaderOptions headerOpts;
    headerOpts.systemFormat = 0x1003;
    StreamWriter w(headerOpts);
    for (int i = 0; i < 4; ++i)
        w.simpleGroup(i == 0 ? 0x1001 : 0x1003, 1, 100, 1, 160);
    // The mask 1 asks for pictures only.
    start(kPort, headerOpts, c, 1);
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_TRUE(c.waitPictures(4));
    EXPECT_TRUE(c.audioCopy().empty());
    // Checks more than delivery: the audio frames must not even be decoded when nobody asks for
    // them.
    EXPECT_EQ(state(kPort)->audioBlocks.load(), 0u);
}

TEST(MorvikDecode, MonoAudioBlocks)
{
    struct Case {
        uint32_t audioFormat;
        uint32_t rate;
        int payload;
        int32_t size;
        int32_t type;
        uint16_t bits = 16;
    };
    // The last case's header promises 320-byte blocks (8 bits), but the
    // decoder gives 640 bytes: the PCM buffer takes what the decoder gives.
    for (const Case c : {Case{0, 8000, 160, 640, 100}, Case{0x1011, 16000, 80, 1280, 101},
                         Case{0x1002, 8000, 40, 640, 100}, Case{0, 8000, 160, 640, 100, 8}}) {
        Collector col;
        PortGuard guard(kPort);
        HeaderOptions headerOpts;
        headerOpts.systemFormat = 0x1002; // audio only
        headerOpts.audioFormat = c.audioFormat;
        headerOpts.sampleRate = c.rate;
        headerOpts.bitsPerSample = c.bits;
        StreamWriter w(headerOpts);
        // Each of the three groups holds two audio frames and no picture, which gives the six
        // blocks waited for below.
        for (int i = 0; i < 3; ++i)
            w.simpleGroup(0x1001, 0, 0, 2, c.payload);
        start(kPort, headerOpts, col);
        ASSERT_TRUE(push(kPort, w.bytes()));
        ASSERT_TRUE(col.waitAudio(6)) << c.audioFormat;
        const auto audio = col.audioCopy();
        EXPECT_EQ(audio[0].size, c.size) << c.audioFormat;
        EXPECT_EQ(audio[0].info.type, c.type) << c.audioFormat;
        // The second block is one 25th of a second later. In whole units 64 / 25 is 2, and 2 *
        // 1000 / 64 is 31 ms.
        EXPECT_EQ(audio[1].info.stampMs, int32_t(64 / 25 * 1000 / 64)) << "second block of the group";
        EXPECT_TRUE(col.picturesCopy().empty());
    }
}

TEST(MorvikDecode, BadAudioFrameRecordsError5)
{
    Collector c;
    PortGuard guard(kPort);
    HeaderOptions headerOpts;
    headerOpts.systemFormat = 0x1003;
    StreamWriter w(headerOpts);
    w.simpleGroup(0x1001, 1, 100, 1, 100); // ADPCM blocks need 160 bytes
    w.simpleGroup(0x1003, 1, 100, 1, 160);
    start(kPort, headerOpts, c);
    // The wait below looks only at the last error, so an older value is cleared first. The good
    // audio frame in the second group must not wipe the error out again.
    morvik::setLastError(kPort, 0);
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_TRUE(waitFor([&] { return Vubo_Strova_GetLastError(kPort) == MORVIK_ERR_AUDIO_DECODE; }));
}

TEST(MorvikDecode, CallerBufferGetsACopyAndThePortStillQueues)
{
    Collector c;
    PortGuard guard(kPort);
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    std::vector<uint8_t> small(100);
    // The buffer has to hold a whole picture. At 352 x 288 with quarter-size colour planes that is
    // 352 * 288 * 3 / 2 = 152064 bytes, so 100 is refused.
    EXPECT_EQ(Vubo_Strova_SetDecCallBackEx(kPort, Collector::onDecode, small.data(), 100), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_ARGUMENT);
    std::vector<uint8_t> buffer(352 * 288 * 3 / 2);
    ASSERT_EQ(Vubo_Strova_SetDecCallBackExMend(kPort, Collector::onDecode, buffer.data(), int32_t(buffer.size()),
                                               c.user()),
              1);
    // A decode callback is already set, so another kind is turned down with a state error and the
    // first stays in force.
    EXPECT_EQ(Vubo_Strova_SetDecCallBack(kPort, Collector::onDecode), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    StreamWriter w(HeaderOptions{});
    for (int i = 0; i < 3; ++i)
        w.simpleGroup(i == 0 ? 0x1001 : 0x1003, 1);
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_TRUE(c.waitPictures(3));
    EXPECT_EQ(serials(c.picturesCopy()), writtenSerials(w, {0, 1, 2}));
    // There is one buffer for the pictures that come in, so it ends up with the last one. A caller
    // that needs an earlier picture has to copy it inside the callback.
    EXPECT_EQ(le32(buffer.data()), w.groups()[2].serials[0]);
    // With a caller buffer the port still queues its pictures for display.
    EXPECT_EQ(state(kPort)->displayQueue.count(), 3);
}

namespace {

// The callback adds records on the decode thread while the test polls count(), so both take the
// lock. The bytes are copied inside the callback, so the records do not depend on the port's
// buffer afterwards.
struct OriginalFrames {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> records;
    std::vector<int32_t> frameCounts;
    static void onOriginal(int32_t, const MorvikOriginalFrame* r, uintptr_t user)
    {
        auto* self = reinterpret_cast<OriginalFrames*>(user);
        std::lock_guard g(self->lock);
        self->records.emplace_back(r->data, r->data + r->length);
        self->frameCounts.push_back(r->frameCount);
    }
    size_t count()
    {
        std::lock_guard g(lock);
        return records.size();
    }
};

} // namespace

TEST(MorvikDecode, OriginalFramesCarryTheStreamAsReceived)
{
    OriginalFrames o;
    PortGuard guard(kPort);
    HeaderOptions headerOpts;
    headerOpts.systemFormat = 0x1003;
    StreamWriter w(headerOpts);
    for (int i = 0; i < 3; ++i) {
        GroupSpec g;
        g.type = i == 0 ? 0x1001 : 0x1003;
        // Numbers and stamps start well away from 0. If the port rebased them, as it does in a
        // capture file, the comparison with the written bytes would fail.
        g.frameNumber = 700 + i;
        g.stamp = 9000 + 2 * i;
        g.frames.push_back({0x1001, 0, 0, w.payload(160)});
        g.frames.push_back({uint16_t(i == 0 ? 0x1003 : 0x1004), uint32_t(i), 0, w.payload(200)});
        w.group(g);
    }
    ASSERT_EQ(open(kPort, headerOpts), 1);
    // Asking with 1 as the second argument and version 0x20040308 is refused for this stream. The
    // call after it passes 0 for both and is accepted.
    EXPECT_EQ(Vubo_Strova_GetOriginalFrameCallBack(kPort, 1, 1, 0, 0, 0x20040308,
                                                   OriginalFrames::onOriginal, reinterpret_cast<uintptr_t>(&o)),
              0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_VERSION);
    ASSERT_EQ(Vubo_Strova_GetOriginalFrameCallBack(kPort, 0, 1, 0, 0, 0, OriginalFrames::onOriginal,
                                                   reinterpret_cast<uintptr_t>(&o)),
              1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_TRUE(waitFor([&] { return o.count() >= 4; }));
    std::lock_guard g(o.lock);
    // First the stream header, then each group as it was written.
    EXPECT_EQ(o.records[0], header(headerOpts));
    for (size_t i = 0; i < 3; ++i) {
        const size_t begin = w.groups()[i].offset;
        // A group ends where the next one begins, and the last one at the end of the stream.
        const size_t end = i + 1 < 3 ? w.groups()[i + 1].offset : w.bytes().size();
        EXPECT_EQ(o.records[i + 1], std::vector<uint8_t>(w.bytes().begin() + long(begin), w.bytes().begin() + long(end)))
            << i;
        // The count covers the audio frame as well as the picture.
        EXPECT_EQ(o.frameCounts[i + 1], 2);
    }
}

TEST(MorvikDecode, FieldPlayQueuesTwoFieldsPerPicture)
{
    PortGuard guard(kPort);
    HeaderOptions headerOpts;
    headerOpts.width = 704;
    headerOpts.height = 576; // interlaced with this version and size
    ASSERT_EQ(open(kPort, headerOpts), 1);
    ASSERT_TRUE(state(kPort)->fieldMode);
    ASSERT_EQ(Vubo_Strova_SetDisplayBuf(kPort, 4), 1);
    ASSERT_EQ(Vubo_Strova_SetPlayMode(kPort, 1), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    EXPECT_EQ(Vubo_Strova_SetPlayMode(kPort, 0), 0);
    // In field mode a picture takes two nodes, so the count is twice the usual one: 2 * (4 + 1) =
    // 10.
    EXPECT_EQ(Vubo_Strova_GetDisplayBuf(kPort), 2 * 4 + 2);
    StreamWriter w(headerOpts);
    w.simpleGroup(0x1001, 1);
    w.simpleGroup(0x1003, 1);
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_TRUE(waitFor([&] { return Vubo_Strova_GetPlayedFrames(kPort) >= 2; }));
    auto s = state(kPort);
    // Two pictures become four nodes, a pair of fields for each.
    ASSERT_TRUE(waitFor([&] { return s->displayQueue.count() == 4; }));
    std::lock_guard lock(s->displayMutex);
    std::vector<morvik::FrameNode*> nodes;
    // The nodes are taken out to be looked at in order and put back in the same order below. The
    // lock is held throughout, so no other holder of displayMutex sees the queue without them.
    while (morvik::FrameNode* n = s->displayQueue.removeHead())
        nodes.push_back(n);
    ASSERT_EQ(nodes.size(), 4u);
    // The second field is one stamp unit after the first, which keeps the pair in order and apart.
    EXPECT_EQ(nodes[0]->stamp + 1, nodes[1]->stamp);
    EXPECT_EQ(nodes[0]->interval, 20); // half of 40 ms at 25 pictures per second
    EXPECT_EQ(le32(nodes[1]->picture), w.groups()[0].serials[0]);
    EXPECT_EQ(le32(nodes[3]->picture), w.groups()[1].serials[0]);
    for (morvik::FrameNode* n : nodes)
        s->displayQueue.addTail(n);
}

namespace {

// Collects what the port's callbacks report. The user value is the object's own address, turned
// back by of(). Writers and the checking test both take the lock, because the callbacks come while
// the test thread is waiting.
struct Events {
    std::mutex lock;
    std::vector<int32_t> throws;
    int iFrames = 0;
    std::vector<std::vector<uint8_t>> userData;
    std::vector<MorvikWatermark> watermarks;
    std::vector<std::vector<uint8_t>> watermarkBlocks;
    std::vector<std::pair<int32_t, int32_t>> audio; // size, type
    static Events* of(uintptr_t user) { return reinterpret_cast<Events*>(user); }
    static void onThrow(int32_t, int32_t count, uintptr_t user)
    {
        std::lock_guard g(of(user)->lock);
        of(user)->throws.push_back(count);
    }
    static void onIFrame(int32_t, uintptr_t user)
    {
        std::lock_guard g(of(user)->lock);
        ++of(user)->iFrames;
    }
    static void onUserData(int32_t, const uint8_t* block, int32_t length, uintptr_t user)
    {
        std::lock_guard g(of(user)->lock);
        of(user)->userData.emplace_back(block, block + length);
    }
    static void onWatermark(int32_t, const MorvikWatermark* record, uintptr_t user)
    {
        std::lock_guard g(of(user)->lock);
        // Copying the record copies only its data pointer. The bytes are therefore saved
        // separately, and tests compare watermarkBlocks and not watermarks[i].data.
        of(user)->watermarks.push_back(*record);
        of(user)->watermarkBlocks.emplace_back(record->data, record->data + record->length);
    }
    static void onAudio(int32_t, const uint8_t*, int32_t size, int32_t, int32_t type, uintptr_t user)
    {
        std::lock_guard g(of(user)->lock);
        of(user)->audio.emplace_back(size, type);
    }
    uintptr_t user() { return reinterpret_cast<uintptr_t>(this); }
};

} // namespace

TEST(MorvikDecode, ThrowCallbackCountsLeftOutPictures)
{
    struct Case {
        int32_t throwCount;
        std::vector<int32_t> throws;
        size_t pictures;
    };
    // Six pictures are written in two groups. Allowing one to be left out takes one from each
    // group, so four remain and the callback reports 1 twice. Allowing two changes nothing, since
    // each group has just one B picture to give up.
    for (const Case& c : {Case{0, {}, 6}, Case{1, {1, 1}, 4}, Case{2, {1, 1}, 4}}) {
        Collector col;
        Events e;
        PortGuard guard(kPort);
        ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
        EXPECT_EQ(Vubo_Strova_ThrowBFrameNum(kPort, 3), 0);
        EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_ARGUMENT);
        ASSERT_EQ(Vubo_Strova_ThrowBFrameNum(kPort, c.throwCount), 1);
        ASSERT_EQ(Vubo_Strova_GetThrowBFrameCallBack(kPort, Events::onThrow, e.user()), 1);
        ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, col.user()), 1);
        ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
        StreamWriter w(HeaderOptions{});
        w.simpleGroup(0x1002, 3); // key, P and B frame
        w.simpleGroup(0x1005, 3);
        ASSERT_TRUE(push(kPort, w.bytes()));
        // The number of pictures differs from case to case, so the wait is for both groups to be
        // finished and not for a picture count.
        ASSERT_TRUE(waitFor([&] { return state(kPort)->groupsDecoded.load() >= 2; })) << c.throwCount;
        std::lock_guard g(e.lock);
        EXPECT_EQ(e.throws, c.throws) << c.throwCount;
        EXPECT_EQ(col.picturesCopy().size(), c.pictures) << c.throwCount;
    }
    // The setting is put back to 0, so later tests on this port number do not lose B pictures.
    Vubo_Strova_ThrowBFrameNum(kPort, 0);
}

TEST(MorvikDecode, PausedDecoderReportsKeyGroupsOnly)
{
    Collector col;
    Events e;
    PortGuard guard(kPort);
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    ASSERT_EQ(Vubo_Strova_SetIFrameCallBack(kPort, Events::onIFrame, e.user()), 1);
    // The pause is set before Play, so the first key group already meets a paused decoder. Key
    // groups 0, 3 and 6 are still reported, which gives the three calls waited for.
    ASSERT_EQ(Vubo_Strova_PauseDecoder(kPort, 1), 1);
    ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, col.user()), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    StreamWriter w(HeaderOptions{});
    for (int i = 0; i < 7; ++i)
        w.simpleGroup(i % 3 == 0 ? 0x1001 : 0x1003, 1);
    ASSERT_TRUE(push(kPort, w.bytes()));
    // The third key group is reported when the thread has passed every group before it.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard g(e.lock);
        return e.iFrames >= 3;
    }));
    EXPECT_TRUE(col.picturesCopy().empty());
    ASSERT_EQ(Vubo_Strova_PauseDecoder(kPort, 0), 1);
    StreamWriter more(HeaderOptions{});
    // A new writer counts from 0 again. Skipping seven numbers lets it carry on after the groups 0
    // to 6 already sent.
    more.skipFrames(7);
    more.simpleGroup(0x1001, 1);
    more.simpleGroup(0x1003, 1);
    ASSERT_TRUE(push(kPort, more.bytes()));
    ASSERT_TRUE(waitLastSerial(col, more.groups()[1].serials.back()));
    // The key group reported last may be decoded when the resume comes before its decode.
    auto got = serials(col.picturesCopy());
    // Only this one extra picture is accepted, and only at the front. Any other surplus stays in
    // the list and fails the comparison.
    if (got.size() == 3 && got.front() == w.groups()[6].serials.back())
        got.erase(got.begin());
    EXPECT_EQ(got, writtenSerials(more, {0, 1}));
    Vubo_Strova_PauseDecoder(kPort, 0);
}

TEST(MorvikDecode, UserDataAndWatermarkBlocks)
{
    struct Case {
        const char* name;
        uint32_t flags;
        int blockBytes;
        size_t watermarks;
        int32_t verified;
        bool signedByKey = false;
        bool changed = false;
    };
    // Flag 0x4 makes the block be reported and 0x8 asks for the signature check. Without 0x8 a
    // block counts as verified whatever follows its data. With it, only a 128-byte block whose
    // second half is the key's signature over the first half passes.
    const Case cases[] = {
        {"unsigned 64", 0x4, 64, 1, 1},
        {"signed 128 with a wrong signature", 0xC, 128, 1, 0},
        {"signed 64 is never verified", 0xC, 64, 1, 0},
        {"no user data in the header", 0x0, 64, 0, 0},
        {"signed 128 with the key's signature", 0xC, 128, 1, 1, true},
        {"signed 128, one data byte changed", 0xC, 128, 1, 0, true, true},
        {"signature present, no check asked", 0x4, 128, 1, 1},
    };
    oxtest::TempDir dir;
    for (const Case& c : cases) {
        Events e;
        Collector col;
        PortGuard guard(kPort);
        HeaderOptions headerOpts;
        headerOpts.flags = c.flags;
        ASSERT_EQ(Vubo_Strova_SetCheckWatermarkCallBack(kPort, Events::onWatermark, e.user()), 1);
        ASSERT_EQ(open(kPort, headerOpts), 1);
        // The watermark callback can only be set while the port is closed. The user data callback
        // in the next line is accepted on an open port.
        EXPECT_EQ(Vubo_Strova_SetCheckWatermarkCallBack(kPort, Events::onWatermark, e.user()), 0);
        ASSERT_EQ(Vubo_Strova_SetGetUserDataCallBack(kPort, Events::onUserData, e.user()), 1);
        ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, col.user()), 1);
        ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
        StreamWriter w(headerOpts);
        // These four bytes start the payload of a picture frame and mark it as a watermark block.
        // They are not part of the 64 bytes handed to the callback.
        std::vector<uint8_t> block = {'D', 'V', 'U', 'D'};
        auto body = w.payload(size_t(c.blockBytes));
        if (c.signedByKey) {
            // The first 64 bytes are the data. Their MD5 digest is signed, and the 64-byte
            // signature replaces the second half of the body.
            const std::vector<uint8_t> data(body.begin(), body.begin() + 64);
            const auto signature = morviktest::sign(dir, morviktest::digestInfo(morvik::kDigestMd5, data));
            ASSERT_EQ(signature.size(), 64u);
            std::copy(signature.begin(), signature.end(), body.begin() + 64);
            // The byte is changed after signing and lies in the signed half, so the signature
            // itself is intact but no longer fits the data.
            if (c.changed)
                body[5] ^= 0x10;
        }
        block.insert(block.end(), body.begin(), body.end());
        GroupSpec key;
        key.type = 0x1001;
        key.frames.push_back({0x1003, 5, 0, block});
        w.group(key);
        GroupSpec ud;
        ud.type = 0x1003;
        ud.frameNumber = 1;
        ud.special3 = -1; // the first audio frame is a user-data block
        const auto udBlock = w.payload(100);
        ud.frames.push_back({0x1001, 0, 0, udBlock});
        w.group(ud);
        w.skipFrames(1);
        w.simpleGroup(0x1003, 1);
        ASSERT_TRUE(push(kPort, w.bytes()));
        ASSERT_TRUE(col.waitPictures(2)) << c.name;
        std::lock_guard g(e.lock);
        ASSERT_EQ(e.watermarks.size(), c.watermarks) << c.name;
        // With no watermark reported there is no first record to read, so the row's verified value
        // is not used.
        if (c.watermarks) {
            EXPECT_EQ(e.watermarks[0].length, 64);
            EXPECT_EQ(e.watermarks[0].frameNumber, 0);
            EXPECT_EQ(e.watermarks[0].verified, c.verified) << c.name;
            EXPECT_EQ(e.watermarkBlocks[0], std::vector<uint8_t>(body.begin(), body.begin() + 64));
        }
        // The user data block is delivered in each row, also with flags 0, so the header flags
        // govern the watermark only.
        ASSERT_EQ(e.userData.size(), 1u) << c.name;
        EXPECT_EQ(e.userData[0], udBlock);
    }
}

TEST(MorvikDecode, AudioCallbackSeesEachBlock)
{
    Collector col;
    Events e;
    PortGuard guard(kPort);
    HeaderOptions headerOpts;
    headerOpts.systemFormat = 0x1002;
    ASSERT_EQ(open(kPort, headerOpts), 1);
    ASSERT_EQ(Vubo_Strova_SetAudioCallBack(kPort, Events::onAudio, e.user()), 1);
    ASSERT_EQ(Vubo_Strova_SetDecCallBackExMend(kPort, Collector::onDecode, nullptr, 0, 0), 0);
    std::vector<uint8_t> buffer(352 * 288 * 3 / 2); // the picture size, even without video
    ASSERT_EQ(Vubo_Strova_SetDecCallBackExMend(kPort, Collector::onDecode, buffer.data(), int32_t(buffer.size()),
                                               col.user()),
              1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    // Without a plain decode callback nothing asks for audio until the sound plays.
    morvik::portAt(kPort).soundPlaying.store(1);
    StreamWriter w(headerOpts);
    for (int i = 0; i < 3; ++i)
        w.simpleGroup(0x1001, 0, 0, 1, 160);
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_TRUE(col.waitAudio(3));
    // The audio callback is a separate one from the decode callback, so three blocks in the
    // collector do not show that three have arrived here.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard g(e.lock);
        return e.audio.size() >= 3;
    }));
    morvik::portAt(kPort).soundPlaying.store(0);
    std::lock_guard g(e.lock);
    ASSERT_EQ(e.audio.size(), 3u);
    EXPECT_EQ(e.audio[0], std::make_pair(640, 100));
}

TEST(MorvikDecode, SeekHelpersPlaceTheGroupsPictures)
{
    PortGuard guard(kPort);
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    ASSERT_EQ(Vubo_Strova_ThrowBFrameNum(kPort, 0), 1);
    ASSERT_EQ(Vubo_Strova_SetDisplayBuf(kPort, 4), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    StreamWriter w(HeaderOptions{});
    w.simpleGroup(0x1002, 3); // frames 0, 1, 2
    ASSERT_TRUE(push(kPort, w.bytes()));
    auto s = state(kPort);
    ASSERT_TRUE(waitFor([&] { return s->groupsDecoded.load() >= 1; }));
    morvik::CPlayPort& port = morvik::portAt(kPort);
    std::unique_lock read(s->readMutex);
    ASSERT_EQ(s->displayQueue.count(), 3);
    // A display buffer of 4 gives five nodes. Three hold the pictures of the group and two are
    // free, and the sum of five must hold again after each seek.
    ASSERT_EQ(s->freeNodes.count(), 2);

    // By frame number 1: picture 0 only refilled, picture 1 the result, picture 2 queued.
    morvik::FrameNode* target = port.QueuePicturesForSeek(*s, 3, 1, morvik::CPlayPort::SeekKind::eFrameNumber);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->frameNumber, 1);
    EXPECT_EQ(le32(target->picture), w.groups()[0].serials[1]);
    {
        std::lock_guard lock(s->displayMutex);
        morvik::FrameNode* tail = s->displayQueue.peekTail();
        ASSERT_NE(tail, nullptr);
        EXPECT_EQ(tail->frameNumber, 2);
        EXPECT_EQ(s->freeNodes.peekTail()->frameNumber, 0);
        // The node returned is in neither queue and belongs to the caller. It has to go back to a
        // queue, or the port would be one node short from then on.
        s->freeNodes.addTail(target);
    }
    EXPECT_EQ(s->displayQueue.count() + s->freeNodes.count(), 5);

    // By time: a group before the target only refills; at or after it, all are queued.
    EXPECT_EQ(port.QueuePicturesForSeek(*s, 3, 1000, morvik::CPlayPort::SeekKind::eTime), nullptr);
    // The group starts at time 0, which is not before the target. Its first picture is returned
    // and the other two go to the display queue.
    morvik::FrameNode* head = port.QueuePicturesForSeek(*s, 3, 0, morvik::CPlayPort::SeekKind::eTime);
    ASSERT_NE(head, nullptr);
    std::lock_guard lock(s->displayMutex);
    s->freeNodes.addTail(head);
    EXPECT_EQ(s->displayQueue.count() + s->freeNodes.count(), 5);
}

// A second size change before the host asked for the size posts nothing; a
// change after GetPictureSize posts again.
TEST(MorvikParser, EncodingChangeWaitsForTheHostToReadTheSize)
{
    PostedMessages posted;
    HostGuard host(posted);
    Collector col;
    PortGuard guard(kPort);
    ASSERT_EQ(Vubo_Strova_SetEncChangeMsg(kPort, 0x55, 1234), 1);
    StreamWriter first(HeaderOptions{});
    first.simpleGroup(0x1001, 1);
    first.setSize(704, 576);
    first.simpleGroup(0x1001, 1);
    first.setSize(352, 240);
    first.simpleGroup(0x1001, 1);
    start(kPort, HeaderOptions{}, col);
    ASSERT_TRUE(push(kPort, first.bytes()));
    ASSERT_TRUE(col.waitPictures(3));
    EXPECT_EQ(posted.count(), 1u); // the second change found the first one waiting
    int32_t width = 0, height = 0;
    ASSERT_EQ(Vubo_Strova_GetPictureSize(kPort, &width, &height), 1);
    // The size read is the latest one, 352 x 240, although the only message so far was posted for
    // the change to 704 x 576.
    EXPECT_EQ(height, 240);
    StreamWriter second(HeaderOptions{});
    second.setSize(704, 576);
    // The four groups state the same size, so only the first is a change and one more message is
    // expected, not four.
    for (int i = 0; i < 4; ++i)
        second.simpleGroup(0x1001, 1);
    ASSERT_TRUE(push(kPort, second.bytes()));
    ASSERT_TRUE(col.waitPictures(7));
    EXPECT_EQ(posted.count(), 2u);
}

// A group whose one picture fills the assembly buffer reaches the
// original-frame callback whole; one byte more drops the group, and the drop
// is counted.
TEST(MorvikDecode, OriginalFrameOfAGroupAtTheAssemblySize)
{
    OriginalFrames o;
    PortGuard guard(kPort);
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    ASSERT_EQ(Vubo_Strova_GetOriginalFrameCallBack(kPort, 0, 1, 0, 0, 0, OriginalFrames::onOriginal,
                                                   reinterpret_cast<uintptr_t>(&o)),
              1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    auto s = state(kPort);
    const size_t fits = size_t(s->assemblySize) - 20; // one frame header and its payload
    StreamWriter w(HeaderOptions{});
    GroupSpec g;
    // The assembly buffer holds frame headers and payloads but not the 48-byte group header, which
    // is why only 20 bytes are taken off and the whole record is 48 + 20 + fits.
    g.frames.push_back({0x1003, 1, 0, w.payload(fits)});
    w.group(g);
    g.frameNumber = 1;
    g.frames[0].payload = w.payload(fits + 1);
    w.group(g);
    g.frameNumber = 2;
    g.frames[0].payload = w.payload(100);
    w.group(g);
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_TRUE(waitFor([&] { return o.count() >= 3; })); // the stream header and two groups
    std::lock_guard lock(o.lock);
    EXPECT_EQ(o.records[1].size(), 48 + 20 + fits);
    // Record 0 is the stream header, so record 2 is the third group written. The dropped group
    // leaves no record and does not hold up the one behind it.
    EXPECT_EQ(o.records[2].size(), 48u + 20u + 100u);
    EXPECT_EQ(s->groupsDropped.load(), 1u);
}

// ResetSourceBuffer while the decode thread is inside a group: the rest of
// that group is not taken from the data that follows, so the first picture
// after the reset is the fresh key group's.
TEST(MorvikDecode, ResetSourceBufferDropsTheGroupBeingRead)
{
    Collector c;
    PortGuard guard(kPort);
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, c.user()), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    StreamWriter before(HeaderOptions{});
    before.simpleGroup(0x1001, 1, 300);
    before.simpleGroup(0x1001, 1, 3000);
    // Cuts the second group inside its picture: 48 bytes of group header, 20 of frame header and
    // 1000 of the 3000 payload bytes. The decode thread is left waiting for 2000 more.
    const size_t half = before.groups()[1].offset + 48 + 20 + 1000;
    ASSERT_TRUE(push(kPort, std::vector<uint8_t>(before.bytes().begin(), before.bytes().begin() + long(half))));
    ASSERT_TRUE(c.waitPictures(1));
    // The decode thread has taken the half group and asks for more.
    morvik::CSourceBuffer& ring = morvik::portAt(kPort).source();
    // Read before the wait, so that a change proves a new request on an empty ring. An empty ring
    // alone could mean that the thread is still busy with the bytes it just took.
    const uint32_t seen = ring.emptyGets();
    ASSERT_TRUE(waitFor([&] { return Vubo_Strova_GetSourceBufferRemain(kPort) == 0 && ring.emptyGets() != seen; }));
    ASSERT_EQ(Vubo_Strova_ResetSourceBuffer(kPort), 1);
    StreamWriter fresh(HeaderOptions{}, 7);
    GroupSpec key;
    key.frameNumber = 50;
    // This payload is longer than the 2000 bytes the cut group still lacks. If the thread went on
    // with that group, it would eat the start of the new data and serial 500 would be lost.
    key.frames.push_back({0x1003, 500, 0, fresh.payload(3000)});
    fresh.group(key);
    GroupSpec next;
    next.type = 0x1003;
    next.frameNumber = 51;
    next.frames.push_back({0x1004, 501, 0, fresh.payload(300)});
    fresh.group(next);
    ASSERT_TRUE(push(kPort, fresh.bytes()));
    ASSERT_TRUE(c.waitPictures(3));
    const auto pictures = c.picturesCopy();
    EXPECT_EQ(le32(pictures[0].bytes.data()), before.groups()[0].serials[0]);
    EXPECT_EQ(le32(pictures[1].bytes.data()), 500u);
    EXPECT_EQ(le32(pictures[2].bytes.data()), 501u);
}

// Frame numbers and stamps of a stream that cross the 32-bit limit (stored
// words wrap): pictures keep their order and spacing relative to the first
// key group. Under UBSan a signed overflow in the parser or the sums fails.
TEST(MorvikDecode, NumbersAndStampsCrossingTheLimit)
{
    struct Case {
        const char* name;
        int32_t firstFrame;
        int32_t firstStamp;
        int32_t rate;
    };
    // Stored frame numbers have 0x1000 added, so 0x7FFFEFFD is stored as 0x7FFFFFFD and the fourth
    // picture reaches 0x80000000. The stamps start at 0x7FFFFFF8 and pass the limit at the fourth
    // picture too, with 9 added. In the third row the stored numbers run from -2 to 1 and the
    // stamps from -3 to 6.
    const Case cases[] = {
        {"frame numbers cross", 0x7FFFEFFD, 100, 25},
        {"stamps cross", 5, 0x7FFFFFF8, 25},
        {"both cross", -0x1002, -3, 25},
        {"rate word 0x80000000", 0, 0, int32_t(0x80000000u - 0x1000u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Collector col;
        PortGuard guard(kPort);
        ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
        ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, col.user()), 1);
        ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
        StreamWriter w(HeaderOptions{});
        for (int i = 0; i < 4; ++i) {
            GroupSpec g;
            g.type = i == 0 ? 0x1001 : 0x1003;
            // The sum is made in unsigned arithmetic, which wraps by definition. A signed sum
            // would overflow in the test itself and trip UBSan before the parser is reached.
            g.frameNumber = int32_t(uint32_t(c.firstFrame) + uint32_t(i));
            g.stamp = int32_t(uint32_t(c.firstStamp) + uint32_t(3 * i));
            g.frameRate = c.rate;
            g.frames.push_back({uint16_t(i == 0 ? 0x1003 : 0x1004), uint32_t(10 + i), 0, w.payload(64)});
            w.group(g);
        }
        ASSERT_TRUE(push(kPort, w.bytes()));
        ASSERT_TRUE(col.waitPictures(4));
        const auto pictures = col.picturesCopy();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(le32(pictures[size_t(i)].bytes.data()), uint32_t(10 + i));
            // The stamps are 3 units apart, which gives 0, 46, 93 and 140 ms. The product is made
            // in 64 bits, and the shift by 6 divides by 64 and cuts off the rest.
            EXPECT_EQ(pictures[size_t(i)].info.stampMs, int32_t((int64_t(3 * i) * 1000) >> 6)) << i;
        }
        // Compared as unsigned values so that a number past the limit still matches. The current
        // number is kept without the 0x1000 offset.
        EXPECT_EQ(uint32_t(state(kPort)->currentFrameNumber.load()), uint32_t(c.firstFrame) + 3u);
    }
}

}  // namespace decode_test
