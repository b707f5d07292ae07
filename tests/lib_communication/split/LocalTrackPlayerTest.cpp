// The local track player: opening a medium (refusals, display settings,
// the answers of a GOP track), picture tracks written by the local track
// writer (stepping with its boundary, time, filter, neighbour and event
// searches, the delivered records), and GOP tracks through the stream
// channel: an ffmpeg-made MPEG-2 track decoded by a test consumer to
// ffmpeg's pictures, play runs with their look-ahead, and the GOP chunk
// message of a backup copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../codecs/MpegVideoTestSupport.h"
#include "../tracks/HdrTrackSupport.h"
#include "../tracks/MpegTrackStreams.h"
#include "GopSlotDecoder.h"
#include "LocalTrackTestSupport.h"
#include "core/data/ByteBuffer.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/split/stream/LocalTrackPlayer.h"
#include "protocol/RecorderCodes.h"
#include "support/TestSupport.h"
#include "tracks/queue/DecoderCommandQueue.h"
#include "tracks/records/GopMessage.h"
#include "tracks/formats/HdrTrackAccess.h"
#include "tracks/formats/Mp4TrackAccess.h"
#include "tracks/records/ResultEntry.h"
#include "tracks/drives/WinFile.h"

namespace local_track_player_test {

namespace {

using namespace localtest;

constexpr int kSplit = 3;

CCommandSnapshot command(int32_t code, int64_t value = 0, int32_t flag = 0)
{
    CCommandSnapshot s;
    s.words[CCommandSnapshot::kCode] = code;
    s.words[CCommandSnapshot::kFlag] = flag;
    s.setValue(value);
    return s;
}

class PlayerTest : public testing::Test {
protected:
    void SetUp() override { loadProgramTree(); }
    void TearDown() override { player.close(); }

    // Opens `path` and clears the opening answers.
    void open(const std::string& path)
    {
        ASSERT_TRUE(player.open(kSplit, false, path, &answers));
        opening = takeAnswers(answers);
    }
    // Runs one command to its end.
    std::vector<Answer> run(const CCommandSnapshot& c)
    {
        EXPECT_TRUE(player.queueCommand(c));
        for (int pass = 0; pass < 100 && !player.commandsEmpty(); ++pass)
            player.process();
        return takeAnswers(answers);
    }

    oxtest::ScopedDataHome home;
    oxtest::TempDir dir;
    CValueList answers;
    CLocalTrackPlayer player;
    std::vector<Answer> opening;
};

// ---- opening ----

TEST_F(PlayerTest, AMediumNoAccessTakesIsRefused)
{
    struct Case {
        const char* name;
        Bytes content;  // empty: no file
        std::vector<int32_t> statuses;
    };
    const Case cases[] = {
        {"missing", {}, {2}},
        {"garbage", Bytes(3000, 0x5A), {3}},
        {"short", Bytes(7, 1), {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        if (!c.content.empty())
            oxtest::writeFile(path, c.content);
        EXPECT_FALSE(player.open(kSplit, false, path, &answers));
        const auto got = takeAnswers(answers);
        EXPECT_EQ(statuses(got), c.statuses);
        EXPECT_FALSE(player.isOpen());
        EXPECT_FALSE(player.isTrackOpen());
    }
}

TEST_F(PlayerTest, AMissingFileReportsTheDeviceFlag)
{
    EXPECT_FALSE(player.open(kSplit, false, dir.file("none"), &answers));
    const auto got = takeAnswers(answers);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].data.size(), 4u);
    EXPECT_EQ(got[0].data, Bytes({0, 0, 0, 0}));
}

TEST_F(PlayerTest, ElementWithoutAnOpenableMediumHasNoHandler)
{
    const std::string path = dir.file("garbage");
    oxtest::writeFile(path, Bytes(4096, 0x33));
    CComElement element;
    ASSERT_TRUE(element.attach(nullptr, nullptr, kSplit));
    element.next().setState(2, false);
    element.next().setLocalMedium(path);
    element.updateStates();
    element.run();
    EXPECT_EQ(element.activeHandler(), nullptr);
    bool saw3 = false;
    for (int i = 0; i < element.answers().count(); ++i)
        saw3 = saw3 || (element.answers().valueAt(i)->type == 0 && element.answers().valueAt(i)->id == 3);
    EXPECT_TRUE(saw3);
}

TEST_F(PlayerTest, OpeningALocalMediumQueuesTheTrackTimesThenTheCamera)
{
    const std::string path = dir.file("track.wlt");
    ASSERT_TRUE(writeTrack(path, "WLET", {pictureRecord(0), pictureRecord(1)}));
    CComElement element;
    ASSERT_TRUE(element.attach(nullptr, nullptr, kSplit));
    element.next().setState(2, false);
    element.next().setLocalMedium(path);
    element.next().setCamera(3, 0);
    element.updateStates();
    ASSERT_TRUE(element.run());
    ASSERT_NE(element.activeHandler(), nullptr);
    ASSERT_EQ(element.playbackList().size(), 2u);
    EXPECT_EQ(element.playbackList()[0].code(), 16);
    EXPECT_EQ(element.playbackList()[0].words[3], 1) << "forward";
    EXPECT_EQ(element.playbackList()[1].code(), 9);
    EXPECT_EQ(element.playbackList()[1].words[6], 3) << "the current camera";
    EXPECT_FALSE(element.keepAliveEnabled());
}

TEST_F(PlayerTest, OpeningAPictureTrackResetsTheDisplaySettings)
{
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        displaySetting(kSplit, "Contrast")->setInt(10);
        displaySetting(kSplit, "PostProcessingFlags")->setInt(7);
    }
    const std::string path = dir.file("track.wlt");
    ASSERT_TRUE(writeTrack(path, "WLET", {pictureRecord(0), pictureRecord(1)}));
    open(path);
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    for (const char* key : {"Contrast", "Brightness", "Color"})
        EXPECT_EQ(displaySetting(kSplit, key)->getInt(), 128) << key;
    EXPECT_EQ(displaySetting(kSplit, "PostProcessingFlags")->getInt(), 0);
    EXPECT_DOUBLE_EQ(displaySetting(kSplit, "StrengthAdjust")->getDouble(), -0.3);
    EXPECT_FALSE(player.gopMode());
    ASSERT_FALSE(opening.empty());
    EXPECT_EQ(opening.back().type, 3);  // the track number
    EXPECT_EQ(player.trackLength(), 2);
}

// A picture track names the cameras of the pictures it reads at its start,
// middle and end when it opens; a camera first seen between those places
// (pictures 40 to 45 of 200) is named with the others once one of its
// pictures is shown, and only then.
TEST_F(PlayerTest, ACameraFirstSeenInsideAPictureTrackIsNamedWhenItsPictureIsShown)
{
    const auto camerasNamed = [](const std::vector<Answer>& got) {
        std::vector<int32_t> masks;
        for (const Answer& a : got)
            if (a.type == 3 && a.data.size() == sizeof(int32_t)) {
                int32_t mask = 0;
                std::memcpy(&mask, a.data.data(), sizeof mask);
                masks.push_back(mask);
            }
        return masks;
    };
    const auto trackOf = [&](const std::string& name, int count, int from, int to) {
        std::vector<Bytes> records;
        for (int i = 0; i < count; ++i) {
            PictureSpec shape;
            shape.index = i;
            shape.camera = i >= from && i < to ? 5 : 1;
            records.push_back(pictureRecord(shape));
        }
        const std::string path = dir.file(name);
        EXPECT_TRUE(writeTrack(path, "WLET", records));
        return path;
    };
    // The cameras as a track of camera 5 alone, and of camera 1 alone, name them.
    open(trackOf("five.wlt", 2, 0, 2));
    const auto five = camerasNamed(opening);
    ASSERT_EQ(five.size(), 1u);
    player.close();
    open(trackOf("mixed.wlt", 200, 40, 46));
    const auto one = camerasNamed(opening);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_NE(one[0], 0);
    ASSERT_EQ(one[0] & five[0], 0) << "camera 5 is not read at the open";
    const struct {
        int64_t index;
        std::vector<int32_t> named;
    } cases[] = {
        {20, {}},
        {42, {one[0] | five[0]}},
        {43, {}},
        {199, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const auto got = run(command(13, c.index));
        ASSERT_EQ(pictures(got).size(), 1u);
        EXPECT_EQ(camerasNamed(got), c.named);
    }
}

// ---- picture tracks ----
// ---- picture tracks ----

class PictureTrack : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        for (int i = 0; i < kCount; ++i)
            records.push_back(pictureRecord(specOf(i)));
        path = dir.file("pictures.wlt");
        ASSERT_TRUE(writeTrack(path, "WLET", records));
        open(path);
    }
    virtual PictureSpec specOf(int i) const
    {
        PictureSpec s;
        s.index = i;
        return s;
    }
    // The one picture delivered and the position it reported.
    void expectDelivered(const std::vector<Answer>& got, int index, int32_t kind)
    {
        const auto shown = pictures(got);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], records[static_cast<size_t>(index)]);
        for (const Answer& a : got) {
            if (a.type == 1) {
                EXPECT_EQ(a.id, kind);
            }
        }
        const PositionRecord p = lastPosition(got);
        ASSERT_TRUE(p.found);
        EXPECT_EQ(p.index, index);
        EXPECT_EQ(p.last, kCount - 1);
        EXPECT_EQ(p.time, recordTime(records[static_cast<size_t>(index)]));
        EXPECT_EQ(player.pictureTime(), p.time);
    }

    static constexpr int kCount = 10;
    std::string path;
    std::vector<Bytes> records;
};

TEST_F(PictureTrack, GoToFirstLastAndIndexDeliverTheRecords)
{
    expectDelivered(run(command(1)), 0, 1);
    expectDelivered(run(command(8)), kCount - 1, 1);
    expectDelivered(run(command(13, 4)), 4, 1);
    EXPECT_EQ(player.trackPosition(), 4);
}

TEST_F(PictureTrack, IndexesOutsideTheTrackPostTheirEnd)
{
    run(command(13, 4));
    EXPECT_EQ(statuses(run(command(13, kCount))), std::vector<int32_t>{20});
    EXPECT_EQ(player.trackPosition(), 4);
    CCommandSnapshot before = command(13);
    before.words[6] = -1;
    EXPECT_EQ(statuses(run(before)), std::vector<int32_t>{19});
}

TEST_F(PictureTrack, StepBackAtTheFirstPictureReportsOnTheSecondTry)
{
    run(command(1));
    auto first = run(command(4));
    EXPECT_TRUE(statuses(first).empty());
    expectDelivered(first, 0, 4);
    EXPECT_EQ(player.boundary(), CLocalTrackPlayer::kBoundaryFirst);
    EXPECT_EQ(statuses(run(command(4))), std::vector<int32_t>{19});
    // Forward again leaves the boundary.
    expectDelivered(run(command(5)), 1, 3);
    EXPECT_EQ(player.boundary(), CLocalTrackPlayer::kBoundaryNone);
}

TEST_F(PictureTrack, StepForwardAtTheLastPictureReportsOnTheSecondTry)
{
    run(command(8));
    EXPECT_TRUE(statuses(run(command(5))).empty());
    EXPECT_EQ(statuses(run(command(5))), std::vector<int32_t>{20});
}

TEST_F(PictureTrack, StepCountsComeFromWordSeven)
{
    struct Case {
        const char* name;
        int32_t code;
        int32_t word6, word7;
        int from, to;
    };
    const Case cases[] = {
        {"single", 5, 1, 0, 2, 3},
        {"lowHalfPlusOne", 5, 0, 2, 2, 5},
        {"highHalfReplaces", 5, 0, (4 << 16) | 1, 2, 6},
        {"backByThree", 4, 0, 2, 7, 4},
        {"highHalfIgnoredForOne", 5, 0, (4 << 16), 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(command(13, c.from));
        CCommandSnapshot step = command(c.code);
        step.words[6] = c.word6;
        step.words[7] = c.word7;
        expectDelivered(run(step), c.to, c.code == 5 ? 3 : 4);
    }
}

TEST_F(PictureTrack, TimeSearchFindsTheNearestPicture)
{
    const int64_t t0 = recordTime(records[0]);
    struct Case {
        const char* name;
        int64_t time;
        int index;
    };
    const Case cases[] = {
        {"beforeTheFirst", t0 - 100000, 0},
        {"exact", t0 + 5 * 40, 5},
        {"nearerTheLower", t0 + 6 * 40 + 15, 6},
        {"nearerTheHigher", t0 + 6 * 40 + 25, 7},
        {"afterTheLast", t0 + 100000, kCount - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectDelivered(run(command(11, c.time)), c.index, 1);
    }
}

// Searches that walk a long stretch of the track read a bounded part of it
// per pass, keeping the command at the head, so one split never holds the
// communication thread for the whole track.
struct LongWalkCase {
    const char* name;
    int timeStepMs;      // 0: every picture of one moment
    int32_t cameraMask;  // for command 9 first; -1 none
    int32_t code;
    int32_t expectedStatus;  // -1: a picture is delivered
};

void PrintTo(const LongWalkCase& c, std::ostream* os)
{
    *os << c.name;
}

class LongWalk : public PlayerTest, public testing::WithParamInterface<LongWalkCase> {};

TEST_P(LongWalk, ReadsABoundedStretchPerPass)
{
    const LongWalkCase& c = GetParam();
    constexpr int kPictures = 5000;
    std::vector<Bytes> records;
    for (int i = 0; i < kPictures; ++i) {
        PictureSpec s;
        s.index = i % 8;  // small records; the time runs on by the offset
        s.timeStepMs = c.timeStepMs;
        s.timeOffsetMs = c.timeStepMs * (i - i % 8);
        records.push_back(pictureRecord(s));
    }
    const std::string path = dir.file("long.wlt");
    ASSERT_TRUE(writeTrack(path, "WLET", records));
    open(path);
    if (c.cameraMask != -1)
        run(command(9, c.cameraMask));
    ASSERT_TRUE(player.queueCommand(command(c.code, recordTime(records.back()))));
    player.process();
    EXPECT_FALSE(player.commandsEmpty()) << "one pass walked the whole track";
    EXPECT_TRUE(takeAnswers(answers).empty());
    int passes = 1;
    while (!player.commandsEmpty() && passes < 100) {
        player.process();
        ++passes;
    }
    EXPECT_TRUE(player.commandsEmpty());
    EXPECT_LE(passes, 10);
    const auto got = takeAnswers(answers);
    if (c.expectedStatus >= 0) {
        EXPECT_EQ(statuses(got), std::vector<int32_t>{c.expectedStatus});
    } else {
        ASSERT_EQ(pictures(got).size(), 1u);
        EXPECT_EQ(pictures(got)[0], records[0]) << "walked back to the first picture";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Searches, LongWalk,
    testing::Values(LongWalkCase{"TimeSearchNoPicturePasses", 40, 1 << 5, 11, -1},
                    LongWalkCase{"TimeSearchOneMoment", 0, -1, 11, -1},
                    LongWalkCase{"EventSearchToTheEnd", 40, -1, 17, 20}),
    [](const testing::TestParamInfo<LongWalkCase>& info) { return std::string(info.param.name); });

TEST_F(PictureTrack, TimesOfTheTrackAndTheCameraFilter)
{
    const auto got = run(command(16));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 2);
    EXPECT_EQ(got[0].id, 2);
    ASSERT_EQ(got[0].data.size(), 16u);
    ox::ByteReader r(got[0].data);
    EXPECT_EQ(r.i64(), recordTime(records[0]));
    EXPECT_EQ(r.i64(), recordTime(records[kCount - 1]));
    // Command 9 sets the camera filter and delivers nothing.
    EXPECT_TRUE(run(command(9, 1 << 1)).empty());
}

TEST_F(PictureTrack, CommandTenReportsWhenAsked)
{
    EXPECT_TRUE(run(command(10)).empty());
    CCommandSnapshot c = command(10);
    c.words[7] = 1 << 8;
    const auto got = run(c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 8);
    EXPECT_EQ(got[0].id, 13);
}

TEST_F(PictureTrack, ASearchCommandEndsWithItsAnswer)
{
    const auto got = run(command(13, 2, CCommandSnapshot::kFlagSearchStep));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().type, 13);
    EXPECT_EQ(got.back().id, 0);
}

// Pictures 4 and 5 are the two fields of one moment, picture 7 alone is of
// camera 2, and the per-camera values change at picture 6.
class FieldTrack : public PictureTrack {
protected:
    PictureSpec specOf(int i) const override
    {
        PictureSpec s;
        s.index = i;
        s.timeStepMs = 300;
        if (i == 4 || i == 5) {
            s.pictureType = static_cast<uint16_t>(i == 4 ? 1 : 2);
            s.timeOffsetMs = i == 5 ? -300 : 0;  // one moment
        }
        if (i == 7)
            s.camera = 2;
        s.values = {i >= 6 ? 9u : 1u, 2u};
        return s;
    }
};

TEST_F(FieldTrack, FilterSearchDeliversAFieldPairAsOneAnswer)
{
    run(command(13, 3));
    const auto got = run(command(15));
    const auto shown = pictures(got);
    ASSERT_EQ(shown.size(), 1u);
    Bytes pair = records[4];
    pair.insert(pair.end(), records[5].begin(), records[5].end());
    EXPECT_EQ(shown[0], pair);
    EXPECT_EQ(lastPosition(got).index, 4);
    // A single picture after the pair.
    run(command(13, 5));
    EXPECT_EQ(pictures(run(command(15))), std::vector<Bytes>{records[6]});
}

TEST_F(FieldTrack, EventSearchFindsTheNextChangeOfTheValues)
{
    run(command(13, 1));
    EXPECT_EQ(pictures(run(command(17))), std::vector<Bytes>{records[6]});
    EXPECT_EQ(statuses(run(command(17))), std::vector<int32_t>{20});
    EXPECT_EQ(pictures(run(command(18))), std::vector<Bytes>{records[5]});
}

TEST_F(FieldTrack, NeighbourSearchWidensUntilTheFilterPasses)
{
    run(command(9, 1 << 2));  // camera 2 only
    EXPECT_EQ(pictures(run(command(19, 4))), std::vector<Bytes>{records[7]});
    run(command(9, 1 << 5));  // no picture of camera 5
    EXPECT_EQ(statuses(run(command(19, 4))), std::vector<int32_t>{21});
}

TEST_F(FieldTrack, TimeSearchWithPartnerDeliversTheSecondField)
{
    const auto got = run(command(12, recordTime(records[4])));
    const auto shown = pictures(got);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], records[4]);
    EXPECT_EQ(shown[1], records[5]);
    EXPECT_EQ(lastPosition(got).index, 4);
}

// Slot files and single picture files play like recorder tracks.
TEST_F(PlayerTest, SlotFilesDeliverTheirRing)
{
    // Short configuration: 8 slots of 2 KB, pictures 0-4 written.
    const std::string base = dir.file("Ring");
    std::vector<Bytes> records;
    Bytes data(8 * 2048);
    for (int i = 0; i < 5; ++i) {
        records.push_back(pictureRecord(i));
        std::copy(records.back().begin(), records.back().end(), data.begin() + i * 2048);
    }
    oxtest::writeFile(base + "000000.dat", data);
    Bytes config;
    ox::ByteWriter w(config);
    w.u32(8);
    w.u16(2);
    w.u8(0);
    w.u32(6);  // the write position (5, after the last picture) + 1
    w.u8(0);
    oxtest::writeFile(base + ".cfg", config);
    open(base + ".cfg");
    ASSERT_EQ(player.trackLength(), 5);
    std::vector<Bytes> shown = pictures(run(command(1)));
    for (int i = 1; i < 5; ++i) {
        const auto more = pictures(run(command(5)));
        shown.insert(shown.end(), more.begin(), more.end());
    }
    EXPECT_TRUE(shown == records);
}

TEST_F(PlayerTest, APictureFileDeliversItsPicture)
{
    // Marked data, then the header that ends with its own mark.
    Bytes data(700);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13 + 1);
    ox::ByteWriter(data.data(), 4).u32(0xFFFFFFFFu);
    recwrite::FixedHeader h;
    h.pictureNumber = 4711;
    Bytes header = recwrite::writeFixedHeader(h);
    ox::ByteWriter(header.data() + 508, 4).u32(0xBBBBBBBBu);
    Bytes file = data;
    file.insert(file.end(), header.begin(), header.end());
    const std::string path = dir.file("picture.jpg");
    oxtest::writeFile(path, file);
    open(path);
    EXPECT_FALSE(player.gopMode());
    const auto shown = pictures(run(command(1)));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), shown[0].begin()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), shown[0].end() - static_cast<long>(data.size())));
}

// A filter search over a long stretch of pictures whose headers do not
// parse posts status 18 once, not once per picture, and reads the stretch
// over several passes.
TEST_F(PlayerTest, AFilterSearchOverBadHeadersPostsEighteenOnceAndGoesOnInPasses)
{
    constexpr int kCount = 2500;
    std::vector<Bytes> records;
    for (int i = 0; i < kCount; ++i) {
        Bytes r = pictureRecord(i % 8);
        if (i > 0 && i < kCount - 1)
            std::memcpy(r.data(), "INFO", 4);  // an info block that does not parse
        records.push_back(std::move(r));
    }
    const std::string path = dir.file("bad.wlt");
    ASSERT_TRUE(writeTrack(path, "WLET", records));
    open(path);
    ASSERT_TRUE(player.queueCommand(command(1)));
    player.process();
    takeAnswers(answers);
    ASSERT_TRUE(player.queueCommand(command(15)));
    int passes = 0;
    for (; passes < 10 && !player.commandsEmpty(); ++passes)
        player.process();
    EXPECT_EQ(passes, 3);
    const auto got = takeAnswers(answers);
    EXPECT_EQ(statuses(got), std::vector<int32_t>{CLocalTrackPlayer::kStatusBadHeader});
    const auto shown = pictures(got);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0] == records.back());
    EXPECT_EQ(player.trackPosition(), kCount - 1);
}

// ---- a picture track played by its split element ----

// A split element in state 2 on a picture track, driven pass by pass with a
// clock the test moves 10 ms a pass; the split's decoder takes every picture
// the pass delivers at once, and is ready for the next command then.
class PlayedPictureTrack : public PlayerTest {
protected:
    void make(int count, int timeStepMs)
    {
        for (int i = 0; i < count; ++i) {
            PictureSpec s;
            s.index = i;
            s.timeStepMs = timeStepMs;
            records.push_back(pictureRecord(s));
        }
        const std::string path = dir.file("played-" + std::to_string(++made) + ".wlt");
        ASSERT_TRUE(writeTrack(path, "WLET", records));
        elementOwner = std::make_unique<CComElement>();
        ASSERT_TRUE(element().attach(nullptr, nullptr, kSplit));
        element().setClock([this] { return ms; });
        element().next().setState(2, false);
        element().next().setLocalMedium(path);
        element().updateStates();
        ASSERT_TRUE(element().run());
        ASSERT_NE(element().activeHandler(), nullptr);
        passUntilIdle();
    }
    // One pass; the pictures it delivered (as indexes of the records, told
    // by their bytes) are noted with the clock, and the statuses it posted.
    void pass()
    {
        ms += 10;
        element().run();
        for (const Answer& a : takeAnswers(element().answers())) {
            if (a.type == 1 && !a.data.empty()) {
                const auto at = std::find(records.begin(), records.end(), a.data);
                shown.push_back({at == records.end() ? -1 : static_cast<int>(at - records.begin()), ms});
                element().setDecoderReady(true);
            } else if (a.type == 0) {
                posted.push_back(a.id);
            } else if (a.type == 8 && a.data.size() >= 4) {
                waits.push_back(a.data[0]);
            }
        }
    }
    void passUntilIdle()
    {
        for (int n = 0; n < 50; ++n)
            pass();
    }
    // Passes until `status` is posted (at most `limit` passes).
    bool passUntilStatus(int32_t status, int limit)
    {
        for (int n = 0; n < limit; ++n) {
            if (std::find(posted.begin(), posted.end(), status) != posted.end())
                return true;
            pass();
        }
        return false;
    }
    void clearNotes()
    {
        shown.clear();
        posted.clear();
        waits.clear();
    }

    struct Shown {
        int picture;
        int64_t at;
    };
    CComElement& element() { return *elementOwner; }

    int64_t ms = 1000000;
    int made = 0;
    std::unique_ptr<CComElement> elementOwner;
    std::vector<Bytes> records;
    std::vector<Shown> shown;
    std::vector<int32_t> posted;
    std::vector<int32_t> waits;  // (8, 3) answers: 17 wait starts, 19 it ends
};

// Play to either end of the track: the split stops on the end's picture with
// the notice, never waits for a picture that does not come, and takes the
// next command.
TEST_F(PlayedPictureTrack, PlayToAnEndStopsThereAndTakesTheNextCommand)
{
    make(12, 40);
    const struct {
        const char* name;
        int32_t start, play, notice, endPicture, then, thenPicture;
    } runs[] = {
        {"play forward from the first picture", 1, 6, 20, 11, 1, 0},
        {"play back from the last picture", 8, 3, 19, 0, 8, 11},
        {"play forward, then a step back", 1, 6, 20, 11, 4, 10},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        element().queueCommand(command(run.start), 1, true);
        passUntilIdle();
        clearNotes();
        element().queueCommand(command(run.play), 1, true);
        ASSERT_TRUE(passUntilStatus(run.notice, 2000)) << "no end notice";
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().picture, run.endPicture);
        // Ten seconds on: no wait for a picture.
        for (int n = 0; n < 1000; ++n)
            pass();
        EXPECT_TRUE(waits.empty()) << "the wait state began at the track's end";
        clearNotes();
        element().queueCommand(command(run.then), 1, true);
        passUntilIdle();
        ASSERT_EQ(shown.size(), 1u) << "the command after the end did nothing";
        EXPECT_EQ(shown[0].picture, run.thenPicture);
    }
}

// Play shows each picture when its time stamp says, counted from the picture
// the play starts on (two passes late at the most: the one that takes the
// command and the one that finds the picture due), forward and back, and
// whatever pace the track was recorded at.
TEST_F(PlayedPictureTrack, PlayShowsThePicturesAtTheirTimeStamps)
{
    const struct {
        const char* name;
        int stepMs;
        int32_t start, play, first, last;
    } runs[] = {
        {"8 pictures a second, forward", 125, 1, 6, 0, 15},
        {"25 pictures a second, forward", 40, 1, 6, 0, 15},
        {"3 pictures a second, back", 330, 8, 3, 15, 0},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        records.clear();
        make(16, run.stepMs);
        element().queueCommand(command(run.start), 1, true);
        passUntilIdle();
        clearNotes();
        const int64_t playAt = ms;
        const int direction = run.first < run.last ? 1 : -1;
        element().queueCommand(command(run.play), 1, true);
        ASSERT_TRUE(passUntilStatus(run.play == 6 ? 20 : 19, 2000)) << "no end notice";
        // The pictures after the first, each once, in order (the last one
        // again at the end).
        std::vector<int> order;
        for (const Shown& s : shown)
            if (order.empty() || order.back() != s.picture)
                order.push_back(s.picture);
        std::vector<int> expected;
        for (int i = run.first + direction;; i += direction) {
            expected.push_back(i);
            if (i == run.last)
                break;
        }
        EXPECT_EQ(order, expected);
        ASSERT_FALSE(shown.empty());
        std::vector<bool> seen(records.size());
        for (const Shown& s : shown) {
            if (s.picture < 0 || seen[static_cast<size_t>(s.picture)])
                continue;
            seen[static_cast<size_t>(s.picture)] = true;
            const int64_t due = playAt + std::abs(s.picture - run.first) * int64_t{run.stepMs};
            EXPECT_GE(s.at, due) << "picture " << s.picture << " early";
            EXPECT_LE(s.at, due + 20) << "picture " << s.picture << " late";
            if (s.at < due || s.at > due + 20)
                break;
        }
    }
}

// ---- GOP tracks ----

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kGopPictures = 6;
constexpr int kMpegPictures = 18;

// An ffmpeg MPEG-2 stream of `pictures` numbered pictures at `stream`,
// its reference decode and its GOPs (at least three).
void makeGopStream(const std::string& stream, int pictures, const std::string& options,
                   std::vector<oxtest::YuvPicture>& reference, std::vector<mpegstream::Gop>& gops)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    ASSERT_TRUE(oxtest::makeMpegStream(stream, kWidth, kHeight, pictures, options, "mpeg2video"));
    reference = oxtest::ffmpegDecode(stream, kWidth, kHeight, 1, "xvid");
    ASSERT_EQ(reference.size(), static_cast<size_t>(pictures));
    std::string error;
    ASSERT_TRUE(mpegstream::split(oxtest::readFile(stream), mpegstream::Codec::Mpeg2, gops, error)) << error;
    ASSERT_GE(gops.size(), 3u);
}

// Takes the channel's messages and decodes the GOPs as the stream decoder
// would; gives a GOP's slot back when the next one arrives.
class ChannelConsumer {
public:
    explicit ChannelConsumer(CDecoderCommandQueue& channel) : m_channel(channel) {}

    // Handles every queued message; the display place shown, or -1.
    int64_t run()
    {
        int64_t shown = -1;
        for (const CDecoderCommand& c : m_channel.take()) {
            messages.push_back(c);
            if (c.code == CDecoderCommand::kGopReady) {
                if (c.append) {
                    queued.push_back(c.slot);
                    continue;
                }
                take(c.slot);
            } else if (c.code == CDecoderCommand::kPosition && m_slot >= 0) {
                shown = c.index;
                // A GOP's leading pictures need the GOP before: this
                // decoder decodes one GOP alone and leaves them out.
                luma.clear();
                if (decode && c.index >= m_keyPlace)
                    luma = m_decoder.decodeLuma(c.index, kWidth, kHeight);
                auto report = m_channel.report();
                report.updated = 1;
                report.currentGop = m_slot;
                report.position = static_cast<int32_t>(c.index);
                m_channel.setReport(report);
            }
        }
        return shown;
    }
    // Gives back the GOPs queued by a play run.
    void releaseQueued()
    {
        for (int slot : queued)
            m_channel.setInUse(slot, false);
        queued.clear();
    }

    bool decode = true;
    std::vector<uint8_t> luma;
    std::vector<CDecoderCommand> messages;
    std::vector<int> queued;
    Bytes lastGop;

private:
    void take(int slot)
    {
        if (m_slot >= 0)
            m_channel.setInUse(m_slot, false);
        m_slot = slot;
        const CResultEntry& e = m_channel.slot(m_slot).entry;
        lastGop.assign(e.data.data(), e.data.data() + e.data.length());
        m_keyPlace = e.entries.empty() ? 0 : e.entries.front().index;
        if (decode)
            m_decoder.select(e);
    }

    CDecoderCommandQueue& m_channel;
    streamtest::GopSlotDecoder m_decoder;
    int m_slot = -1;
    int64_t m_keyPlace = 0;  // display place of the GOP's first stored picture
};

class MpegTrack : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        makeGopStream(dir.file("track.m2v"), kMpegPictures,
                      "-c:v mpeg2video -g " + std::to_string(kGopPictures) +
                          " -bf 2 -flags +cgop -sc_threshold 1000000000",
                      reference, gops);
        if (HasFatalFailure() || IsSkipped())
            return;
        std::vector<Bytes> messages;
        int64_t first = 0;
        for (size_t g = 0; g < gops.size(); ++g) {
            messages.push_back(mpegstream::buildMessage(gops[g], static_cast<uint32_t>(g), first, mpegstream::Codec::Mpeg2));
            for (size_t i = 0; i < gops[g].pictures.size(); ++i) {
                gopOf.push_back(static_cast<int>(g));
                gopStart.push_back(static_cast<int>(first));
            }
            first += static_cast<int64_t>(gops[g].pictures.size());
        }
        ASSERT_EQ(first, kMpegPictures);
        path = dir.file("track.mpg");
        ASSERT_TRUE(writeTrack(path, "MPEG", messages));
        open(path);
    }
    // Runs a command; the consumer shows stored picture `index` as ffmpeg
    // decodes it.
    void expectShown(const CCommandSnapshot& c, int index)
    {
        ASSERT_TRUE(player.queueCommand(c));
        for (int pass = 0; pass < 10 && !player.commandsEmpty(); ++pass)
            player.process();
        const int64_t place = consumer.run();
        ASSERT_GE(place, 0);
        const int g = gopOf[static_cast<size_t>(index)];
        const int start = gopStart[static_cast<size_t>(index)];
        EXPECT_EQ(place, gops[static_cast<size_t>(g)].pictures[static_cast<size_t>(index - start)].display);
        if (consumer.decode) {
            EXPECT_EQ(consumer.luma, reference[static_cast<size_t>(start + place)].planes[0]) << "picture " << index;
        }
        player.process();  // takes the consumer's report
        const auto got = takeAnswers(answers);
        const PositionRecord p = lastPosition(got);
        ASSERT_TRUE(p.found);
        EXPECT_EQ(p.index, index);
        EXPECT_EQ(p.last, kMpegPictures - 1);
        EXPECT_EQ(player.trackPosition(), index);
    }

    std::string path;
    std::vector<oxtest::YuvPicture> reference;
    std::vector<mpegstream::Gop> gops;
    std::vector<int> gopOf, gopStart;  // per stored picture: its GOP and the GOP's first picture
    ChannelConsumer consumer{player.channel()};
};

TEST_F(MpegTrack, OpeningAnnouncesTheChannel)
{
    EXPECT_TRUE(player.gopMode());
    EXPECT_FALSE(player.hdrMode());
    EXPECT_TRUE(player.holdFirstPicture());
    bool attach = false, opened = false;
    for (const Answer& a : opening) {
        int32_t kind = 0;
        uint32_t handle = 0;
        if (a.type == 1 && a.id == 1 && ParseDecoderAttachFrame(a.data.data(), a.data.size(), kind, handle)) {
            attach = kind == 1 && handle == player.channelHandle();
        }
        if (a.type == 8 && a.id == 3 && a.data.size() == 4) {
            opened = a.data[0] == moxial::eDoneOpenedGop;
        }
    }
    EXPECT_TRUE(attach);
    EXPECT_TRUE(opened);
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    EXPECT_EQ(displaySetting(kSplit, "PostProcessingFlags")->getInt(), 0);
}

// Steps go in display order (the stored picture shown n-th), go-tos to the
// stored index.
TEST_F(MpegTrack, PicturesAfterStepsAndPositionsEqualFfmpegs)
{
    const auto shownAt = [this](int number) {
        for (size_t i = 0; i < gopOf.size(); ++i)
            if (gopStart[i] + static_cast<int>(gops[static_cast<size_t>(gopOf[i])].pictures[i - static_cast<size_t>(gopStart[i])].display) == number)
                return static_cast<int>(i);
        return -1;
    };
    expectShown(command(1), shownAt(0));
    for (int n = 1; n <= 7; ++n)  // over a GOP boundary
        expectShown(command(5), shownAt(n));
    expectShown(command(4), shownAt(6));
    expectShown(command(4), shownAt(5));  // back into the first GOP
    expectShown(command(13, 14), 14);
    expectShown(command(13, 3), 3);
    expectShown(command(8), shownAt(kMpegPictures - 1));
}

// A backup whose range begins inside an open GOP: the file holds the GOPs
// from the one before the range on (ffmpeg's -g 12 -bf 2, open GOPs), so
// its first GOP's two leading B pictures refer to a GOP the file lacks.
// Every label names the picture its content shows (ffmpeg's decode of the
// whole stream); the picture number is the one the label's time gives.
class OpenGopBackup : public PlayerTest {
protected:
    static constexpr int kPictures = 48;
    void SetUp() override
    {
        PlayerTest::SetUp();
        makeGopStream(dir.file("open.m2v"), kPictures, "-c:v mpeg2video -g 12 -bf 2 -sc_threshold 1000000000",
                      reference, gops);
        if (HasFatalFailure() || IsSkipped())
            return;
        std::vector<Bytes> messages;
        int64_t first = 0;
        for (size_t g = 0; g < gops.size(); ++g) {
            gopFirst.push_back(static_cast<int>(first));
            if (g > 0)  // the file begins with the second GOP
                messages.push_back(mpegstream::buildMessage(gops[g], static_cast<uint32_t>(g), first, mpegstream::Codec::Mpeg2));
            else
                skipped = static_cast<int>(gops[g].pictures.size());
            first += static_cast<int64_t>(gops[g].pictures.size());
        }
        // The leading B pictures of the file's first GOP.
        const auto& lead = gops[1].pictures;
        firstDecodable = skipped + static_cast<int>(lead.front().display);
        ASSERT_GT(lead.front().display, 0u) << "the GOP is not open";
        const std::string path = dir.file("backup.mpg");
        ASSERT_TRUE(writeTrack(path, "MPEG", messages));
        open(path);
        consumer.run();  // the first picture the split holds
        takeAnswers(answers);
    }
    // Runs a command; the number of the picture its label names (-1: no
    // position reported), checked against the content shown.
    int step(const CCommandSnapshot& c, std::vector<int32_t>* posted = nullptr)
    {
        EXPECT_TRUE(player.queueCommand(c));
        for (int pass = 0; pass < 10 && !player.commandsEmpty(); ++pass)
            player.process();
        const int64_t place = consumer.run();
        player.process();
        const auto got = takeAnswers(answers);
        if (posted)
            *posted = statuses(got);
        const PositionRecord p = lastPosition(got);
        if (!p.found || place < 0)
            return -1;
        const int number = static_cast<int>((p.time - mpegstream::kBaseTimeMs) / mpegstream::kFrameMs);
        // The test's decoder decodes one GOP alone: a GOP's leading
        // pictures (which need the GOP before) are told by their place.
        size_t g = 0;
        while (g + 1 < gopFirst.size() && gopFirst[g + 1] <= number)
            ++g;
        const int at = number - gopFirst[g];
        EXPECT_EQ(place, at) << "the label names picture " << number;
        if (at >= static_cast<int>(gops[g].pictures.front().display)) {
            EXPECT_TRUE(consumer.luma == reference[static_cast<size_t>(number)].planes[0])
                << "the label names picture " << number << ", the content is another";
        }
        return number;
    }

    std::vector<int> gopFirst;  // number of each GOP's first picture shown
    int skipped = 0;         // pictures of the GOP the file lacks
    int firstDecodable = 0;  // number of the file's first decodable picture
    std::vector<oxtest::YuvPicture> reference;
    std::vector<mpegstream::Gop> gops;
    ChannelConsumer consumer{player.channel()};
};

TEST_F(OpenGopBackup, StepsGoInDisplayOrderFromTheFirstDecodablePictureToTheLast)
{
    std::vector<int32_t> posted;
    EXPECT_EQ(step(command(1)), firstDecodable);
    // A step back from there: the leading pictures are no positions.
    EXPECT_EQ(step(command(4), &posted), -1);
    EXPECT_EQ(posted, std::vector<int32_t>{CLocalTrackPlayer::kStatusFirstReached});
    std::vector<int> forward;
    for (int n = 0; n < kPictures; ++n) {
        const int number = step(command(5), &posted);
        if (number < 0)
            break;
        forward.push_back(number);
    }
    std::vector<int> expected;
    for (int number = firstDecodable + 1; number < kPictures; ++number)
        expected.push_back(number);
    EXPECT_EQ(forward, expected) << "forward steps";
    EXPECT_EQ(posted, std::vector<int32_t>{CLocalTrackPlayer::kStatusLastReached}) << "past the last picture";
    std::vector<int> back;
    for (int n = 0; n < kPictures; ++n) {
        const int number = step(command(4), &posted);
        if (number < 0)
            break;
        back.push_back(number);
    }
    expected.clear();
    for (int number = kPictures - 2; number >= firstDecodable; --number)
        expected.push_back(number);
    EXPECT_EQ(back, expected) << "back steps";
    EXPECT_EQ(posted, std::vector<int32_t>{CLocalTrackPlayer::kStatusFirstReached}) << "before the first picture";
    // The track's end is its last picture shown, and a step past it says so.
    EXPECT_EQ(step(command(8)), kPictures - 1);
    EXPECT_EQ(step(command(5), &posted), -1);
    EXPECT_EQ(posted, std::vector<int32_t>{CLocalTrackPlayer::kStatusLastReached});
    EXPECT_EQ(step(command(4)), kPictures - 2);
}

TEST_F(MpegTrack, TimeSearchPicksByTheCommandFlag)
{
    const int64_t t6 = player.pictureTimeAt(6);
    const int64_t t7 = player.pictureTimeAt(7);
    ASSERT_GT(t7, t6);
    struct Case {
        const char* name;
        int64_t time;
        int32_t flag;
    };
    const Case cases[] = {
        {"exact", t6, 0},
        {"firstAtOrAfter", t6 + 1, 8},
        {"lastAtOrBefore", t7 - 1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(player.queueCommand(command(11, c.time, c.flag)));
        player.process();
        const auto got = takeAnswers(answers);
        const PositionRecord p = lastPosition(got);
        ASSERT_TRUE(p.found);
        EXPECT_EQ(p.time, c.flag == 8 ? t7 : t6);
        consumer.run();
    }
    ASSERT_TRUE(player.queueCommand(command(11, player.pictureTimeAt(kMpegPictures - 1) + 1000, 8)));
    player.process();
    EXPECT_EQ(statuses(takeAnswers(answers)), std::vector<int32_t>{21});
}

TEST_F(MpegTrack, APlayRunKeepsItsLookAheadAndEndsAtTheTrackEnd)
{
    consumer.decode = false;
    expectShown(command(1), 0);
    CCommandSnapshot play = command(5);
    play.words[6] = 1;
    ASSERT_TRUE(player.queueCommand(play));
    player.process();
    EXPECT_TRUE(player.playRunActive());
    player.process();
    // The look-ahead of six-picture GOPs is 5, more than the track holds,
    // so the run hands every remaining GOP and then ends with the end
    // message and status 20.
    EXPECT_EQ(CLocalTrackPlayer::lookAheadFor(kGopPictures), 5);
    consumer.run();
    int appended = 0;
    bool endMessage = false;
    for (const CDecoderCommand& c : consumer.messages) {
        appended += c.code == CDecoderCommand::kGopReady && c.append ? 1 : 0;
        endMessage = endMessage || (c.code == CDecoderCommand::kHalt && c.option == 1);
    }
    EXPECT_EQ(appended, static_cast<int>(gops.size()) - 1);
    EXPECT_TRUE(endMessage);
    EXPECT_FALSE(player.playRunActive());
    const auto got = takeAnswers(answers);
    EXPECT_EQ(statuses(got), std::vector<int32_t>{20});
    // The stop the run queued for itself halts the channel.
    EXPECT_EQ(player.commandCount(), 1u);
    player.process();
    consumer.run();
    EXPECT_EQ(consumer.messages.back().code, CDecoderCommand::kHalt);
}

// With a decoder attached the run hands every GOP, then waits: the end halt
// and status 20 go out only when the decoder has taken every queued message
// and waits for more, so it shows the GOPs it holds. A decoder that waits for
// more pictures before it starts is told once that no more come.
TEST_F(MpegTrack, TheRunEndsWhenTheDecoderHasShownWhatItHolds)
{
    struct Case {
        const char* name;
        uint8_t started;
        int endOfStream;  // end-of-stream messages while the run waits
    };
    const Case cases[] = {
        {"playing", 1, 0},
        {"waiting to start", 0, 1},
    };
    consumer.decode = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectShown(command(1), 0);
        consumer.messages.clear();
        CCommandSnapshot play = command(5);
        play.words[6] = 1;
        ASSERT_TRUE(player.queueCommand(play));
        auto decoderTurn = [&](uint8_t needData) {
            consumer.run();
            player.channel().updateReport([&](CDecoderCommandQueue::Report& r) {
                r.enabled = 1;
                r.started = c.started;
                r.needData = needData;
                r.commandsSeen = 1;
            });
        };
        auto count = [&](int32_t code, int32_t option) {
            int n = 0;
            for (const CDecoderCommand& m : consumer.messages)
                n += m.code == code && m.option == option ? 1 : 0;
            return n;
        };
        for (int pass = 0; pass < 4; ++pass) {
            player.process();
            decoderTurn(0);
        }
        EXPECT_TRUE(player.playRunActive());
        EXPECT_EQ(count(CDecoderCommand::kHalt, 1), 0);
        EXPECT_EQ(count(CDecoderCommand::kEndOfStream, 0), c.endOfStream);
        EXPECT_EQ(statuses(takeAnswers(answers)), std::vector<int32_t>{});
        // The decoder has shown the last GOP and waits for more.
        decoderTurn(1);
        player.process();
        consumer.run();
        EXPECT_FALSE(player.playRunActive());
        EXPECT_EQ(count(CDecoderCommand::kHalt, 1), 1);
        EXPECT_EQ(statuses(takeAnswers(answers)), std::vector<int32_t>{20});
        // The queued stop halts the channel.
        player.process();
        consumer.run();
        EXPECT_EQ(consumer.messages.back().code, CDecoderCommand::kHalt);
        consumer.releaseQueued();
        player.channel().clearReport();
    }
}

TEST_F(MpegTrack, ARunBackwardEndsWithNineteen)
{
    consumer.decode = false;
    expectShown(command(13, 13), 13);
    CCommandSnapshot play = command(4);
    play.words[6] = 1;
    ASSERT_TRUE(player.queueCommand(play));
    for (int pass = 0; pass < 4; ++pass)
        player.process();
    EXPECT_FALSE(player.playRunActive());
    const auto got = takeAnswers(answers);
    EXPECT_EQ(statuses(got), std::vector<int32_t>{19});
}

TEST_F(MpegTrack, ARunWaitsForFreeSlotsInsteadOfStalling)
{
    consumer.decode = false;
    expectShown(command(1), 0);
    // Hold every slot: the run must neither block nor fail.
    for (int s = 0; s < CDecoderCommandQueue::kSlotCount; ++s)
        player.channel().setInUse(s, true);
    CCommandSnapshot play = command(5);
    play.words[6] = 1;
    ASSERT_TRUE(player.queueCommand(play));
    player.process();
    player.process();
    EXPECT_TRUE(player.playRunActive());
    EXPECT_TRUE(statuses(takeAnswers(answers)).empty());
    // A go-to waits its turn too and runs once a slot is free.
    player.channel().releaseAll();
    player.process();
    consumer.run();
    EXPECT_TRUE(std::any_of(consumer.messages.begin(), consumer.messages.end(),
                            [](const CDecoderCommand& c) { return c.code == CDecoderCommand::kGopReady; }));
}

TEST_F(MpegTrack, ABackupCopyPostsTheGopAsAChunkMessage)
{
    player.channel().take();  // the opening reset
    ASSERT_TRUE(player.queueCommand(command(13, 7, CLocalTrackPlayer::kBackupCopyFlag)));
    player.process();
    const auto got = takeAnswers(answers);
    const auto shown = pictures(got);
    ASSERT_EQ(shown.size(), 1u);
    GopDescription d;
    CByteBuffer data;
    std::vector<GopFrameEntry> entries;
    ASSERT_EQ(CGopMessage::Parse(shown[0].data(), static_cast<int32_t>(shown[0].size()), d, data, entries),
              eGopMessageOk);
    const auto& gop = gops[static_cast<size_t>(gopOf[7])];
    ASSERT_EQ(entries.size(), gop.pictures.size());
    Bytes expected;
    for (const auto& p : gop.pictures)
        expected.insert(expected.end(), p.bytes.begin(), p.bytes.end());
    EXPECT_EQ(Bytes(data.data(), data.data() + data.length()), expected);
    EXPECT_EQ(d.cameraNumber, 3);
    // Nothing went to the channel, and the copy stands on the GOP's last picture.
    EXPECT_EQ(player.channel().pendingCount(), 0u);
    EXPECT_EQ(player.trackPosition(), gopStart[7] + static_cast<int64_t>(gop.pictures.size()) - 1);
}

// .hdr and MP4 tracks: each GOP reaches the channel byte for byte as the
// track reads it.
class GopMedium : public PlayerTest {
protected:
    // Opens `path` in the player and in a reader of that format.
    template <class Track>
    void expectGopsAsStored(const std::string& path)
    {
        open(path);
        EXPECT_TRUE(player.gopMode());
        CWinFile file;
        ASSERT_TRUE(file.Open(path.c_str(), CDataSource::eModeRead));
        Track reference;
        ASSERT_TRUE(reference.Open(&file, 0));
        expectGopsAsStored(reference);
        reference.Close();
    }
    void expectGopsAsStored(CTrackAccess& reference)
    {
        ChannelConsumer consumer(player.channel());
        consumer.decode = false;
        int64_t position = 0;
        int gops = 0;
        while (position < player.trackLength()) {
            CResultEntry gop;
            const GopSummary s = reference.ReadGop(position, gop, false);
            ASSERT_FALSE(s.IsEmpty());
            ASSERT_TRUE(player.queueCommand(command(13, position)));
            player.process();
            ASSERT_GE(consumer.run(), 0);
            EXPECT_TRUE(consumer.lastGop == Bytes(gop.data.data(), gop.data.data() + gop.data.length()))
                << "GOP at " << position;
            EXPECT_EQ(lastPosition(takeAnswers(answers)).found, false);  // no report taken yet
            player.process();
            EXPECT_EQ(lastPosition(takeAnswers(answers)).index, position);
            position = s.end - reference.GetFirst();
            ++gops;
        }
        EXPECT_GE(gops, 2);
    }
};

TEST_F(GopMedium, AnHdrTrackDeliversItsGopRecords)
{
    std::vector<Bytes> records;
    hdrtest::RecordOptions o;
    for (uint32_t g = 0; g < 3; ++g) {
        o.gopNumber = g;
        o.firstSequence = g * 3;
        records.push_back(hdrtest::buildRecord(Bytes(8, 1), hdrtest::patternFrames({300, 120, 90}, static_cast<uint8_t>(g + 1)), o));
    }
    const std::string path = dir.file("track.h264");
    ASSERT_TRUE(writeTrack(path, "H264", records));
    expectGopsAsStored<CHdrTrackAccess>(path);
    EXPECT_TRUE(player.hdrMode());
}

TEST_F(GopMedium, AnMp4FileDeliversItsGops)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    const std::string path = dir.file("track.mp4");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25:duration=0.6 "
                                 "-c:v mpeg4 -bf 0 -g 5 '" + path + "' 2>&1"),
              0);
    expectGopsAsStored<CMp4TrackAccess>(path);
    EXPECT_TRUE(player.mp4Mode());
}

// GOP messages of made-up data: `gops` GOPs of `pictures` pictures of the
// stream kind, each picture starting with a start code as a stored stream
// must.
std::vector<Bytes> syntheticGops(const char (&kind)[5], int gops, int pictures)
{
    std::vector<Bytes> messages;
    for (int g = 0; g < gops; ++g) {
        GopDescription d;
        d.cameraNumber = 2;
        d.fourCC = ox::fourCC(kind);
        std::vector<GopMessagePicture> pics;
        Bytes data;
        for (int i = 0; i < pictures; ++i) {
            GopMessagePicture p;
            p.timeMs = 13370000000000LL + (g * pictures + i) * 40;
            p.number = g * pictures + i;
            p.offset = static_cast<uint32_t>(data.size());
            p.kind = i == 0 ? 1 : 2;
            p.dataType = d.fourCC;
            pics.push_back(p);
            const uint8_t startCode[] = {0, 0, 1, 0xB6};
            data.insert(data.end(), startCode, startCode + sizeof startCode);
            data.insert(data.end(), 100 + static_cast<size_t>(i), static_cast<uint8_t>(g * pictures + i));
        }
        messages.push_back(CGopMessage::Build(d, pics, data.data(), data.size()));
    }
    return messages;
}

TEST(PlayRun, TheLookAheadFollowsThePicturesPerGop)
{
    const std::pair<int64_t, int32_t> table[] = {{1, 10}, {2, 8},  {3, 6},  {4, 6},  {5, 5},
                                                 {9, 5},  {10, 4}, {24, 4}, {25, 3}, {100, 3}};
    for (const auto& [pictures, slots] : table)
        EXPECT_EQ(CLocalTrackPlayer::lookAheadFor(pictures), slots) << pictures;
}

// A forward play run over twelve GOPs of three pictures, started at the
// first picture, with the channel filled once.
class SyntheticRun : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        const std::string path = dir.file("run.mpg");
        ASSERT_TRUE(writeTrack(path, "MPEG", syntheticGops("MPG4", 12, 3)));
        open(path);
        consumer.decode = false;
        ASSERT_TRUE(player.queueCommand(command(1)));
        player.process();
        consumer.run();
        consumer.messages.clear();
        CCommandSnapshot play = command(5);
        play.words[6] = 1;
        ASSERT_TRUE(player.queueCommand(play));
        player.process();  // starts the run
        player.process();  // fills the channel
    }

    ChannelConsumer consumer{player.channel()};
};

TEST_F(SyntheticRun, APlayRunKeepsItsLookAheadOfSlotsFilled)
{
    auto inUse = [&] {
        int n = 0;
        for (int i = 0; i < CDecoderCommandQueue::kSlotCount; ++i)
            n += player.channel().inUse(i) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(player.lookAhead(), 6);
    EXPECT_EQ(inUse(), 6);
    consumer.run();
    EXPECT_EQ(consumer.queued.size(), 5u);
    // The consumer plays two GOPs and gives them back: the next pass refills.
    player.channel().setInUse(consumer.queued[0], false);
    player.channel().setInUse(consumer.queued[1], false);
    player.process();
    EXPECT_EQ(inUse(), 6);
    EXPECT_TRUE(player.playRunActive());
    // Empty answers tell the element that the run goes on.
    const auto got = takeAnswers(answers);
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const Answer& a) { return a.type == 1 && a.id == 0; }));
}

// The codes of a list of channel messages.
std::vector<int32_t> codesOf(const std::vector<CDecoderCommand>& messages)
{
    std::vector<int32_t> codes;
    for (const CDecoderCommand& c : messages)
        codes.push_back(c.code);
    return codes;
}

TEST_F(SyntheticRun, AGoToDuringARunSendsAStepMessageInsideTheGopInPlay)
{
    // The run's start told the decoder to play forward.
    consumer.run();
    ASSERT_FALSE(consumer.messages.empty());
    EXPECT_EQ(consumer.messages[0].code, CDecoderCommand::kPlay);
    EXPECT_EQ(consumer.messages[0].forward, 1);
    EXPECT_EQ(player.lookAhead(), 6);

    struct Case {
        const char* name;
        int64_t target;
        std::vector<int32_t> codes;  // the messages of the run's next pass
        int32_t lookAhead;
    };
    const Case cases[] = {
        // Pictures 0-2 are the GOP in play: the decoder only goes on at once.
        {"inside", 2, {CDecoderCommand::kEndOfStream}, 1},
        // Another GOP is shown, and the decoder plays on from there.
        {"outside", 30, {CDecoderCommand::kGopReady, CDecoderCommand::kPosition, CDecoderCommand::kPlay}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        consumer.messages.clear();
        ASSERT_TRUE(player.queueCommand(command(13, c.target)));
        player.process();  // moves the run's target
        consumer.run();
        EXPECT_TRUE(consumer.messages.empty());
        player.process();  // the run's pass
        consumer.run();
        EXPECT_EQ(codesOf(consumer.messages), c.codes);
        EXPECT_EQ(player.lookAhead(), c.lookAhead);
        EXPECT_TRUE(player.playRunActive());
    }
    // The pass after a step message keeps the table's look-ahead again.
    player.process();
    EXPECT_EQ(player.lookAhead(), 6);
}

TEST_F(SyntheticRun, AStepOfTheOtherDirectionEndsTheRunAndStopsTheDecoder)
{
    consumer.run();
    consumer.messages.clear();
    ASSERT_TRUE(player.queueCommand(command(4)));
    player.process();
    EXPECT_FALSE(player.playRunActive());
    consumer.run();
    ASSERT_EQ(consumer.messages.size(), 1u);
    EXPECT_EQ(consumer.messages[0].code, CDecoderCommand::kHalt);
    EXPECT_EQ(consumer.messages[0].option, 0);  // a stop, not the end message
}

TEST_F(PlayerTest, AGopTrackShowsItsFirstPictureAtOpenUnlessItIsMpp4)
{
    struct Case {
        char kind[5];
        bool hold;
    };
    const Case cases[] = {{"MPG4", true}, {"MPR4", true}, {"MPP4", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string path = dir.file(std::string("hold_") + c.kind + ".mpg");
        ASSERT_TRUE(writeTrack(path, "MPEG", syntheticGops(c.kind, 3, 4)));
        open(path);
        EXPECT_EQ(player.holdFirstPicture(), c.hold);
        auto messages = player.channel().take();
        // The close of the track before, not taken yet, comes first and alone.
        if (messages.size() == 1 && messages[0].code == CDecoderCommand::kClose)
            messages = player.channel().take();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0].code, CDecoderCommand::kOpen);
        if (c.hold) {
            ASSERT_EQ(codesOf(messages),
                      (std::vector<int32_t>{CDecoderCommand::kOpen, CDecoderCommand::kGopReady, CDecoderCommand::kPosition}));
            EXPECT_EQ(messages[1].append, 0);
            EXPECT_TRUE(player.channel().inUse(messages[1].slot));
            EXPECT_EQ(player.channel().slot(messages[1].slot).entry.entries.size(), 4u);
            EXPECT_EQ(player.trackPosition(), 0);
        } else {
            EXPECT_EQ(messages.size(), 1u);
        }
        player.close();
    }
}

TEST_F(PlayerTest, AnMpp4TrackAsksForPostProcessing)
{
    const std::vector<Bytes> messages = syntheticGops("MPP4", 2, 3);
    const std::string path = dir.file("mpp4.mpg");
    ASSERT_TRUE(writeTrack(path, "MPEG", messages));
    open(path);

    EXPECT_EQ(player.streamKind(), ox::fourCC("MPP4"));
    EXPECT_FALSE(player.holdFirstPicture());
    bool opened = false;
    for (const Answer& a : opening)
        opened = opened || (a.type == 8 && a.id == 3 && a.data.size() == 4 && a.data[0] == moxial::eDoneOpenedMpp4);
    EXPECT_TRUE(opened);
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    EXPECT_EQ(displaySetting(kSplit, "PostProcessingFlags")->getInt(), 7);
}

}  // namespace

// TRACKEND and TRACKBEGIN right after the opening, before the decoder told
// anything of the GOPs since: its report of the opening's GOP is older than
// the track end and must not take the position back, nor make the way back
// to the first picture a show message into the GOP that the decoder no
// longer holds.
TEST_F(GopMedium, AnOldReportDoesNotTakeThePositionBack)
{
    std::vector<Bytes> records;
    hdrtest::RecordOptions o;
    for (uint32_t g = 0; g < 4; ++g) {
        o.gopNumber = g;
        o.firstSequence = g * 3;
        records.push_back(hdrtest::buildRecord(Bytes(8, 1), hdrtest::patternFrames({200, 90, 80}, static_cast<uint8_t>(g + 1)), o));
    }
    const std::string path = dir.file("track.h264");
    ASSERT_TRUE(writeTrack(path, "H264", records));
    open(path);
    ASSERT_TRUE(player.gopMode());
    ChannelConsumer consumer(player.channel());
    consumer.decode = false;
    consumer.run();  // the opening's GOP and its first picture: reported, not taken yet
    const Bytes first = consumer.lastGop;

    ASSERT_TRUE(player.queueCommand(command(8)));
    player.process();
    const PositionRecord afterEnd = lastPosition(takeAnswers(answers));
    EXPECT_FALSE(afterEnd.found && afterEnd.index != 11) << "went back to " << afterEnd.index;
    EXPECT_EQ(player.trackPosition(), 11);

    ASSERT_TRUE(player.queueCommand(command(1)));
    player.process();
    consumer.run();
    EXPECT_TRUE(consumer.lastGop == first) << "the first picture was shown from another GOP";
    player.process();
    EXPECT_EQ(lastPosition(takeAnswers(answers)).index, 0);
}

}  // namespace local_track_player_test
