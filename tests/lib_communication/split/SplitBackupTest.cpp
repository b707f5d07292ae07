// The split backup from a local medium: a split element in state 2 plays a
// track written by the local track writer and copies it into a temporary
// folder, whole or cut into parts, as a "WLET" or "MPEG" track that reads
// back picture for picture; picture exports hand one request per picture
// with names that never collide; the search item log; the connection's send
// pause while the writer is behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../codecs/MpegVideoTestSupport.h"
#include "../StreamGopMessages.h"
#include "../tracks/HdrTrackSupport.h"
#include "../tracks/MpegTrackStreams.h"
#include "LocalTrackTestSupport.h"
#include "core/data/ByteStream.h"
#include "core/services/ApplicationServices.h"
#include "core/text/OptionParser.h"
#include "lib_communication/split/stream/ComElementBase.h"
#include "protocol/ValueList.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/split/stream/BackupParts.h"
#include "lib_communication/split/stream/LocalTrackPlayer.h"
#include "lib_communication/split/stream/SplitBackup.h"
#include "protocol/DeviceInfoEntries.h"
#include "protocol/RecorderCodes.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "support/TestSupport.h"
#include "tracks/formats/HdrTrackAccess.h"
#include "tracks/formats/LocalTrackAccessKest.h"
#include "tracks/formats/LocalTrackWriter.h"
#include "tracks/formats/MpegTrackAccess.h"
#include "tracks/records/GopMessage.h"
#include "tracks/records/ResultEntry.h"
#include "tracks/drives/WinFile.h"

namespace split_backup_test {

namespace {

using namespace localtest;

constexpr int kSplit = 3;

class RecordingServices : public IApplicationServices {
public:
    // Each picture is reported as the export job would: written, or failed
    // for the `failing` ones (counted from 0); with `held` not at all.
    void ExportPicture(PictureExportRequest request) override
    {
        if (!held)
            request.report(!failing.contains(static_cast<int>(requests.size())));
        requests.push_back(std::move(request));
    }
    std::vector<PictureExportRequest> requests;
    std::set<int> failing;
    bool held = false;
};

// Every picture record of a recorder-format track file.
std::vector<Bytes> readRecords(const std::string& path)
{
    std::vector<Bytes> out;
    CWinFile file;
    if (!file.Open(path.c_str(), CDataSource::eModeRead))
        return out;
    CLocalTrackAccessKest track;
    if (!track.Open(&file, 0))
        return out;
    for (int32_t i = 0; i < track.GetPictureCount(); ++i) {
        track.SetPosition(i);
        if (!track.ReadPicture())
            break;
        out.emplace_back(track.GetBuffer(), track.GetBuffer() + track.GetLength());
    }
    track.Close();
    return out;
}

// The data of every GOP of a track file of that format.
template <class Track>
std::vector<Bytes> readGops(const std::string& path)
{
    std::vector<Bytes> out;
    CWinFile file;
    if (!file.Open(path.c_str(), CDataSource::eModeRead))
        return out;
    Track track;
    if (!track.Open(&file, 0))
        return out;
    int64_t position = 0;
    while (position < track.GetPictureCount()) {
        CResultEntry gop;
        const GopSummary s = track.ReadGop(position, gop, false);
        if (s.IsEmpty())
            break;
        out.emplace_back(gop.data.data(), gop.data.data() + gop.data.length());
        position = s.end - track.GetFirst();
    }
    track.Close();
    return out;
}

// Equal picture lists, told by count and first differing picture.
testing::AssertionResult samePictures(const std::vector<Bytes>& got, const std::vector<Bytes>& expected)
{
    if (got.size() != expected.size())
        return testing::AssertionFailure() << got.size() << " pictures, expected " << expected.size();
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != expected[i])
            return testing::AssertionFailure() << "picture " << i << " differs";
    return testing::AssertionSuccess();
}

class BackupTest : public testing::Test {
protected:
    void SetUp() override
    {
        loadProgramTree();
        SetApplicationServices(&services);
        ASSERT_TRUE(element.attach(nullptr, nullptr, kSplit));
    }
    void TearDown() override
    {
        element.reset();
        SetApplicationServices(nullptr);
    }
    void openLocal(const std::string& path)
    {
        element.next().setState(2, false);
        element.next().setLocalMedium(path);
        element.updateStates();
        element.run();
        ASSERT_EQ(element.activeHandler(), &element.localPlayer());
        element.answers().removeAll();
    }
    // Runs the element until the backup is over; the answers seen.
    std::vector<Answer> runBackup(const CComElement::BackupRequest& request)
    {
        EXPECT_TRUE(element.startBackup(request));
        std::vector<Answer> seen;
        for (int pass = 0; pass < 5000 && element.runsBackup(); ++pass) {
            element.setDecoderReady(true);
            element.run();
            auto got = takeAnswers(element.answers());
            seen.insert(seen.end(), got.begin(), got.end());
        }
        EXPECT_FALSE(element.runsBackup());
        return seen;
    }
    // A recorder-format track of `count` pictures.
    std::string pictureTrack(int count, const std::function<PictureSpec(int)>& shape = nullptr,
                             const std::vector<SearchItemSpec>& items = {})
    {
        const std::string path = dir.file("source.wlt");
        for (int i = 0; i < count; ++i) {
            PictureSpec s;
            s.index = i;
            records.push_back(pictureRecord(shape ? shape(i) : s));
        }
        EXPECT_TRUE(writeTrack(path, "WLET", records, items));
        return path;
    }

    // Writes a GOP track of the items, plays it and backs it up whole; the
    // copy holds the same GOPs.
    template <class Track>
    void copiesGopForGop(const char (&type)[5], const std::vector<Bytes>& items)
    {
        const std::string source = dir.file("source.gop");
        ASSERT_TRUE(writeTrack(source, type, items));
        openLocal(source);
        CComElement::BackupRequest r;
        r.path = dir.file("copy.gop");
        r.flags = CSplitBackup::kFlagTrack;
        runBackup(r);
        const auto copied = readGops<Track>(r.path);
        EXPECT_EQ(copied.size(), items.size());
        EXPECT_TRUE(samePictures(copied, readGops<Track>(source)));
    }

    oxtest::ScopedDataHome home;
    oxtest::TempDir dir;
    RecordingServices services;
    CComElement element;
    std::vector<Bytes> records;
};

TEST(SplitBackupPath, TheExtensionStartsAtTheLastDotOfTheLastName)
{
    struct Case {
        const char* path;
        const char* base;
        const char* extension;
    };
    const Case cases[] = {
        {"/tmp/copy.wlt", "/tmp/copy", ".wlt"},
        {"/tmp/a.b/copy", "/tmp/a.b/copy", ""},
        {"C:\\dir.x\\copy", "C:\\dir.x\\copy", ""},
        {"/tmp/copy.tar.wlt", "/tmp/copy.tar", ".wlt"},
        {"copy", "copy", ""},
        {"/tmp/.hidden", "/tmp/", ".hidden"},
    };
    for (const Case& c : cases) {
        std::string base, extension;
        CSplitBackup::splitPath(c.path, base, extension);
        EXPECT_EQ(base, c.base) << c.path;
        EXPECT_EQ(extension, c.extension) << c.path;
    }
}

TEST_F(BackupTest, AWholeTrackGoesIntoOneFileWithoutAPartSize)
{
    openLocal(pictureTrack(12));
    CComElement::BackupRequest r;
    r.path = dir.file("copy.wlt");
    r.flags = CSplitBackup::kFlagTrack;
    const auto seen = runBackup(r);
    EXPECT_TRUE(samePictures(readRecords(r.path), records));
    EXPECT_FALSE(std::filesystem::exists(dir.file("copy_0001.wlt")));
    // Started, progress, finished and done; the end of the track is no fault.
    auto has = [&](int32_t type, int32_t id) {
        return std::any_of(seen.begin(), seen.end(), [&](const Answer& a) { return a.type == type && a.id == id; });
    };
    EXPECT_TRUE(has(6, moxial::eBackupStarted));
    EXPECT_TRUE(has(6, moxial::eBackupFinalRecord));
    EXPECT_TRUE(has(6, 3));
    EXPECT_FALSE(has(6, moxial::eBackupEnded));
    EXPECT_TRUE(has(0, 80));  // the last picture reached, rewritten
    EXPECT_EQ(element.backup().lastWriterError(), 0);
}

TEST_F(BackupTest, APartSizeCutsTheCopyIntoNumberedParts)
{
    openLocal(pictureTrack(12));
    CComElement::BackupRequest r;
    r.path = dir.file("parts.wlt");
    r.flags = CSplitBackup::kFlagTrack;
    r.partSize = 3000;
    runBackup(r);
    std::vector<Bytes> joined;
    int parts = 0;
    for (int n = 1; n < 100; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "parts_%04d.wlt", n);
        if (!std::filesystem::exists(dir.file(name)))
            break;
        ++parts;
        const auto part = readRecords(dir.file(name));
        EXPECT_FALSE(part.empty()) << name;
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_GE(parts, 3);
    EXPECT_TRUE(samePictures(joined, records));
    EXPECT_FALSE(std::filesystem::exists(dir.file("parts.wlt")));
}

// A disk that fills up while the backup writes (a file-size limit of half
// the copy): the backup says it was aborted, never that it finished, and
// neither the cut file nor a side file stays.
TEST_F(BackupTest, AFullDiskAbortsTheBackupAndLeavesNoCutFile)
{
    const std::string source = pictureTrack(40);
    openLocal(source);
    CComElement::BackupRequest r;
    r.path = dir.file("full.wlt");
    r.flags = CSplitBackup::kFlagTrack;
    const int told = oxtest::runWithFileSizeLimit(std::filesystem::file_size(source) / 2, [&] {
        auto seen = runBackup(r);
        // The split runs on after the backup.
        for (int pass = 0; pass < 20; ++pass) {
            element.setDecoderReady(true);
            element.run();
            const auto got = takeAnswers(element.answers());
            seen.insert(seen.end(), got.begin(), got.end());
            element.answers().removeAll();
        }
        const auto abort = std::find_if(seen.begin(), seen.end(), [](const Answer& a) {
            return a.type == moxial::eValueStatus && a.id == moxial::eStatusBackupAborted;
        });
        if (abort == seen.end())
            return 1;
        if (std::any_of(seen.begin(), seen.end(),
                        [](const Answer& a) { return a.type == moxial::eValueBackup && a.id == moxial::eBackupFinished; }))
            return 2;
        if (element.backup().lastWriterError() == 0)
            return 3;
        // The abort names the writer's error, which the message tells.
        int32_t code = 0;
        if (abort->data.size() != sizeof code)
            return 4;
        std::memcpy(&code, abort->data.data(), sizeof code);
        if (code != element.backup().lastWriterError())
            return 4;
        // No picture of the copy comes after it to cover the message.
        if (std::any_of(abort, seen.end(), [](const Answer& a) { return a.type == moxial::eValuePicture; }))
            return 5;
        return 0;
    });
    EXPECT_EQ(told, 0) << "1: no abort told, 2: told finished, 3: no writer error, 4: the abort names no error, "
                          "5: a picture came after the abort";
    for (const char* suffix : {"", ".mpg_index", ".mpg_extdata", ".hdr"})
        EXPECT_FALSE(std::filesystem::exists(r.path + suffix)) << suffix;
}

TEST_F(BackupTest, ARangeCopiesItsPicturesAndOverRangePicturesEndIt)
{
    openLocal(pictureTrack(12));
    CComElement::BackupRequest r;
    r.path = dir.file("range.wlt");
    r.flags = CSplitBackup::kFlagTrack;
    r.firstPicture = 3;
    r.lastPicture = 6;
    runBackup(r);
    EXPECT_TRUE(samePictures(readRecords(r.path), std::vector<Bytes>(records.begin() + 3, records.begin() + 7)));
}

// The handler's picture information holds the backup's range while it runs
// and is cleared by the stop.
TEST_F(BackupTest, TheRangeLimitsTheHandlerWhileTheBackupRuns)
{
    openLocal(pictureTrack(12));
    CLocalTrackPlayer& player = element.localPlayer();
    struct Case {
        const char* name;
        int32_t flags;
        int first, last;  // the range, as indexes
        size_t copyFirst, copyEnd;
    };
    const Case cases[] = {
        {"indexes", CSplitBackup::kFlagTrack, 3, 6, 3, 7},
        {"times", CSplitBackup::kFlagTrack | CSplitBackup::kFlagTimes, 2, 5, 2, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CComElement::BackupRequest r;
        r.path = dir.file(std::string("limited_") + c.name + ".wlt");
        r.flags = c.flags;
        if (c.flags & CSplitBackup::kFlagTimes) {
            r.startTime = recordTime(records[static_cast<size_t>(c.first)]);
            r.endTime = recordTime(records[static_cast<size_t>(c.last)]);
        } else {
            r.firstPicture = c.first;
            r.lastPicture = c.last;
        }
        ASSERT_TRUE(element.startBackup(r));
        if (c.flags & CSplitBackup::kFlagTimes) {
            EXPECT_TRUE(player.filter().hasLimitFrom());
            EXPECT_EQ(player.filter().limitFrom(), r.startTime);
            EXPECT_TRUE(player.filter().hasLimitTo());
            EXPECT_EQ(player.filter().limitTo(), r.endTime);
            EXPECT_EQ(player.firstIndex(), 0);
        } else {
            EXPECT_EQ(player.firstIndex(), c.first);
            EXPECT_EQ(player.lastIndex(), c.last);
            EXPECT_FALSE(player.filter().hasLimitFrom());
        }
        for (int pass = 0; pass < 5000 && element.runsBackup(); ++pass) {
            element.setDecoderReady(true);
            element.run();
            element.answers().removeAll();
        }
        EXPECT_FALSE(element.runsBackup());
        EXPECT_TRUE(samePictures(readRecords(r.path), std::vector<Bytes>(records.begin() + static_cast<long>(c.copyFirst),
                                                                         records.begin() + static_cast<long>(c.copyEnd))));
        EXPECT_EQ(player.firstIndex(), 0);
        EXPECT_EQ(player.lastIndex(), 11);
        EXPECT_FALSE(player.filter().hasLimitFrom());
        EXPECT_FALSE(player.filter().hasLimitTo());
    }
}

TEST_F(BackupTest, TheCopyKeepsTheSearchItemsOfTheSource)
{
    const std::vector<SearchItemSpec> items = {{7, 210, 20, 1, "Kennzeichen \x9A"}, {9, 230, 8, 2, "Spur"}};
    openLocal(pictureTrack(3, nullptr, items));
    CComElement::BackupRequest r;
    r.path = dir.file("items.wlt");
    r.flags = CSplitBackup::kFlagTrack;
    runBackup(r);
    CWinFile file;
    ASSERT_TRUE(file.Open(r.path.c_str(), CDataSource::eModeRead));
    CLocalTrackAccessKest track;
    ASSERT_TRUE(track.Open(&file, 0));
    const auto& copied = track.GetSearchItems();
    ASSERT_EQ(copied.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(copied[i].GetIdentifier(), items[i].identifier);
        EXPECT_EQ(copied[i].GetOffset(), items[i].offset);
        EXPECT_EQ(copied[i].GetWidth(), items[i].width);
        EXPECT_EQ(copied[i].GetKind(), items[i].kind);
    }
    EXPECT_EQ(copied[0].GetText(), "Kennzeichen \u00dc");  // CP850 0x9A
    EXPECT_EQ(copied[1].GetText(), "Spur");
    track.Close();
}

TEST_F(BackupTest, AnMpegTrackIsCopiedGopForGop)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    const std::string stream = dir.file("track.m2v");
    ASSERT_TRUE(oxtest::makeMpegStream(stream, 176, 144, 18, kClosedGopMpeg2, "mpeg2video"));
    std::vector<mpegstream::Gop> gops;
    std::string error;
    ASSERT_TRUE(mpegstream::split(oxtest::readFile(stream), mpegstream::Codec::Mpeg2, gops, error)) << error;
    std::vector<Bytes> messages;
    int64_t first = 0;
    for (size_t g = 0; g < gops.size(); ++g) {
        messages.push_back(mpegstream::buildMessage(gops[g], static_cast<uint32_t>(g), first, mpegstream::Codec::Mpeg2));
        first += static_cast<int64_t>(gops[g].pictures.size());
    }
    copiesGopForGop<CMpegTrackAccess>("MPEG", messages);
}


TEST_F(BackupTest, AnHdrTrackIsCopiedAsAnH264Track)
{
    std::vector<Bytes> gopRecords;
    hdrtest::RecordOptions o;
    for (uint32_t g = 0; g < 4; ++g) {
        o.gopNumber = g;
        o.firstSequence = g * 3;
        gopRecords.push_back(
            hdrtest::buildRecord(Bytes(8, 1), hdrtest::patternFrames({300, 120, 90}, static_cast<uint8_t>(g + 1)), o));
    }
    copiesGopForGop<CHdrTrackAccess>("H264", gopRecords);
}

TEST_F(BackupTest, AnMp4FileIsNotCopiedAsATrack)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    const std::string source = dir.file("source.mp4");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25:duration=0.2 "
                                 "-c:v mpeg4 -bf 0 -g 2 '" + source + "' 2>&1"),
              0);
    openLocal(source);
    CComElement::BackupRequest r;
    r.path = dir.file("copy.wlt");
    r.flags = CSplitBackup::kFlagTrack;
    EXPECT_FALSE(element.startBackup(r));
    EXPECT_FALSE(element.runsBackup());
    EXPECT_FALSE(std::filesystem::exists(r.path));
}

TEST_F(BackupTest, ABmpExportHandsOneRequestPerPicture)
{
    openLocal(pictureTrack(8));
    element.current().setConnectionName("Lager");
    CComElement::BackupRequest r;
    r.path = dir.file("pic.bmp");
    r.flags = CSplitBackup::kFlagBmp;
    r.firstPicture = 2;
    r.lastPicture = 4;
    runBackup(r);
    ASSERT_EQ(services.requests.size(), 3u);
    for (size_t i = 0; i < services.requests.size(); ++i) {
        const PictureExportRequest& q = services.requests[i];
        EXPECT_TRUE(q.file.ends_with(".bmp")) << q.file;
        EXPECT_TRUE(q.file.starts_with(dir.file("pic"))) << q.file;
        EXPECT_FALSE(q.jpeg);
        EXPECT_TRUE(q.frame == records[2 + i]) << i;
        EXPECT_EQ(q.systemName, "Lager");
        EXPECT_FALSE(q.trackName.empty());
    }
    // Nothing is written as a track.
    EXPECT_FALSE(std::filesystem::exists(dir.file("pic.bmp")));
}

TEST_F(BackupTest, APictureExportTellsHowManyPicturesFailed)
{
    struct Case {
        const char* name;
        std::set<int> failing;
        bool finished;
        std::vector<int32_t> counts; // failed, asked: in the end answer
    };
    const Case cases[] = {
        {"all written", {}, true, {}},
        {"one failed", {1}, false, {1, 3}},
        {"none written", {0, 1, 2}, false, {3, 3}},
    };
    openLocal(pictureTrack(6));
    for (const Case& c : cases) {
        services.requests.clear();
        services.failing = c.failing;
        CComElement::BackupRequest r;
        r.path = dir.file("pic.jpg");
        r.flags = CSplitBackup::kFlagJpeg;
        r.firstPicture = 1;
        r.lastPicture = 3;
        const auto seen = runBackup(r);
        ASSERT_EQ(services.requests.size(), 3u) << c.name;
        auto answer = [&](int32_t id) -> const Answer* {
            for (const Answer& a : seen)
                if (a.type == moxial::eValueBackup && a.id == id)
                    return &a;
            return nullptr;
        };
        EXPECT_EQ(answer(moxial::eBackupFinished) != nullptr, c.finished) << c.name;
        const Answer* ended = answer(moxial::eBackupEnded);
        ASSERT_EQ(ended != nullptr, !c.finished) << c.name;
        if (ended) {
            ASSERT_EQ(ended->data.size(), 8u) << c.name;
            ox::ByteReader br(ended->data.data(), 8);
            EXPECT_EQ(br.i32(), c.counts[0]) << c.name;
            EXPECT_EQ(br.i32(), c.counts[1]) << c.name;
        }
    }
}

TEST_F(BackupTest, APictureExportRunsUntilEveryPictureIsDone)
{
    services.held = true;
    openLocal(pictureTrack(4));
    CComElement::BackupRequest r;
    r.path = dir.file("pic.bmp");
    r.flags = CSplitBackup::kFlagBmp;
    ASSERT_TRUE(element.startBackup(r));
    for (int pass = 0; pass < 500 && services.requests.size() < 4; ++pass) {
        element.setDecoderReady(true);
        element.run();
        takeAnswers(element.answers());
    }
    ASSERT_EQ(services.requests.size(), 4u);
    for (int pass = 0; pass < 50; ++pass) {
        element.run();
        takeAnswers(element.answers());
    }
    EXPECT_TRUE(element.runsBackup()) << "no end before the pictures are written";
    for (const PictureExportRequest& q : services.requests)
        q.report(true);
    bool finished = false;
    for (int pass = 0; pass < 500 && element.runsBackup(); ++pass) {
        element.run();
        for (const Answer& a : takeAnswers(element.answers()))
            finished = finished || (a.type == moxial::eValueBackup && a.id == moxial::eBackupFinished);
    }
    EXPECT_FALSE(element.runsBackup());
    EXPECT_TRUE(finished);
}

TEST_F(BackupTest, PicturesOfOneMillisecondGetNumberedNames)
{
    // Pictures 1 and 2 are two fields of one moment.
    openLocal(pictureTrack(4, [](int i) {
        PictureSpec s;
        s.index = i;
        if (i == 2)
            s.timeOffsetMs = -40;
        return s;
    }));
    CComElement::BackupRequest r;
    r.path = dir.file("pic.jpg");
    r.flags = CSplitBackup::kFlagJpeg;
    runBackup(r);
    ASSERT_EQ(services.requests.size(), 4u);
    std::vector<std::string> names;
    for (const auto& q : services.requests) {
        EXPECT_TRUE(q.jpeg);
        names.push_back(q.file);
    }
    EXPECT_TRUE(names[2].ends_with("_2.jpg")) << names[2];
    EXPECT_EQ(names[2], names[1].substr(0, names[1].size() - 4) + "_2.jpg");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
}

TEST_F(BackupTest, TheSearchItemLogListsTimeAndTextPerPicture)
{
    openLocal(pictureTrack(3));
    element.setBackupSearchItemLog(true);
    CComElement::BackupRequest r;
    r.path = dir.file("logged.wlt");
    r.flags = CSplitBackup::kFlagTrack;
    runBackup(r);
    element.reset();
    const std::string log = oxtest::readFileString((home.path() / "SearchItemLog_3.txt").string());
    EXPECT_NE(log.find("\nFile: " + r.path + "\n"), std::string::npos) << log;
    for (int i = 0; i < 3; ++i) {
        const std::string line = std::to_string(recordTime(records[static_cast<size_t>(i)])) + " Item " + std::to_string(i);
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

TEST_F(BackupTest, ABusyWriterRefusesASecondStartAndCancelStopsAndResets)
{
    openLocal(pictureTrack(6));
    CComElement::BackupRequest r;
    r.path = dir.file("first.wlt");
    r.flags = CSplitBackup::kFlagTrack;
    ASSERT_TRUE(element.startBackup(r));
    element.setDecoderReady(true);
    element.run();
    element.run();
    EXPECT_TRUE(element.runsBackup());
    r.path = dir.file("second.wlt");
    EXPECT_FALSE(element.startBackup(r));
    element.stopBackupIfRunning();
    EXPECT_FALSE(element.runsBackup());
    EXPECT_FALSE(element.backup().sendPaused());
    // Idle again: a new backup starts.
    EXPECT_TRUE(element.startBackup(r));
    element.stopBackupIfRunning();
}

// The send pause, driven step by step with a test clock: a part whose
// pictures must move to larger slots takes the writer several passes to
// finish, and the connection stays paused until 1250 ms after the writer
// caught up.
TEST_F(BackupTest, TheSendPauseHoldsWhileTheWriterIsBehindAndLiftsLater)
{
    openLocal(pictureTrack(300, [](int i) {
        // Small pictures, and a large one ending each hundred: finishing a
        // part moves its small pictures into the large slots, 32 at a time.
        PictureSpec s;
        s.index = i % 100 == 99 ? 70 : i % 4;
        return s;
    }));
    int64_t t = 1000;
    std::vector<std::pair<int64_t, bool>> pauses;
    CSplitBackup backup;
    backup.setClock([&] { return t; });
    CLocalTrackPlayer& player = element.localPlayer();
    CSplitBackup::Link link;
    link.answers = &element.answers();
    link.handler = &player;
    link.setSendPaused = [&](bool paused) { pauses.emplace_back(t, paused); };
    CSplitBackup::Request r;
    r.path = dir.file("paused.wlt");
    r.flags = CSplitBackup::kFlagTrack;
    r.partSize = 120 * 2048;
    ASSERT_TRUE(backup.startBackup(link, r));
    int64_t lastBehind = -1;
    bool liftedLate = true;
    int lifts = 0;
    for (int step = 0; step < 5000 && backup.running(); ++step) {
        t += 100;
        player.process();
        ASSERT_TRUE(backup.backupStep(link));
        element.answers().removeAll();
        const bool busy = backup.writer().GetState() == CLocalTrackWriter::eFinishing;
        if (busy) {
            EXPECT_TRUE(backup.sendPaused());
            lastBehind = t;
        } else if (!backup.sendPaused() && lastBehind >= 0 && !pauses.empty() && !pauses.back().second &&
                   pauses.back().first == t && backup.running() && !backup.paused()) {
            liftedLate = liftedLate && t - lastBehind >= CSplitBackup::kPauseHoldMs;
            ++lifts;
        }
    }
    EXPECT_FALSE(backup.running());
    EXPECT_GE(backup.partNumber(), 2);
    EXPECT_GE(lastBehind, 0) << "the writer was never behind";
    EXPECT_TRUE(liftedLate);
    EXPECT_GE(lifts, 1) << "the pause was never lifted while the backup ran";
    // Paused at some time, and free at the end.
    EXPECT_TRUE(std::any_of(pauses.begin(), pauses.end(), [](const auto& p) { return p.second; }));
    ASSERT_FALSE(pauses.empty());
    EXPECT_FALSE(pauses.back().second);
    // Every picture arrived in some part.
    std::vector<Bytes> joined;
    for (int n = 1; n <= backup.partNumber(); ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "paused_%04d.wlt", n);
        const auto part = readRecords(dir.file(name));
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(samePictures(joined, records));
}

// A recorder handler that plays GOP streams, as far as the backup sees it:
// the commands it is given.
class GopStreamHandler : public CComElementBase {
public:
    int64_t playPosition() override { return 0; }
    bool process() override { return true; }
    int32_t trackId() override { return 1; }
    int64_t trackPosition() override { return 0; }
    int32_t trackLength() override { return 100; }
    int64_t averagePictureSize() override { return 1000; }
    int64_t pictureTime() override { return 0; }
    bool isBusy() override { return false; }
    // The queued commands as (code, value), emptied.
    std::vector<std::pair<int32_t, int64_t>> take()
    {
        std::vector<std::pair<int32_t, int64_t>> out;
        for (const QueuedCommand& c : m_commands)
            out.emplace_back(c.snapshot.words[CCommandSnapshot::kCode], c.snapshot.value());
        m_commands.clear();
        return out;
    }
};

// The backup's link to a recorder handler that plays GOP streams at
// protocol level 20, connected.
CSplitBackup::Link gopStreamLink(CValueList& answers, CComElementBase& handler)
{
    CSplitBackup::Link link;
    link.answers = &answers;
    link.handler = &handler;
    link.recorderHandler = true;
    link.protocolLevel = 20;
    link.connected = true;
    return link;
}

// The GOP message of `count` pictures from track index `first`, numbered
// from the track's first picture 1000.
std::vector<uint8_t> streamGop(int64_t first, int count)
{
    GopDescription d;
    d.firstFrame = 1000;
    d.lastFrame = 1099;
    std::vector<GopMessagePicture> pictures(static_cast<size_t>(count));
    std::vector<uint8_t> data(static_cast<size_t>(count) * 4, 0);
    for (int i = 0; i < count; ++i) {
        pictures[static_cast<size_t>(i)].number = 1000 + first + i;
        pictures[static_cast<size_t>(i)].timeMs = 13370000000000LL + (first + i) * 40;
        pictures[static_cast<size_t>(i)].offset = static_cast<uint32_t>(i * 4);
        pictures[static_cast<size_t>(i)].kind = i == 0 ? 1 : 2;
        data[static_cast<size_t>(i) * 4 + 3] = static_cast<uint8_t>(i == 0 ? 0xB3 : 0);
        data[static_cast<size_t>(i) * 4 + 2] = 1;
    }
    return CGopMessage::Build(d, pictures, data.data(), data.size());
}

// An open MPEG GOP of track indices `first` ... `first` + 11 (numbered from
// the track's first picture 1000, 40 ms apart) as a recorder streams it:
// its key picture (index `first` + 2) first, then its two leading B
// pictures, then P and B pictures; its GOP header has closed_gop clear. The
// pictures' bytes carry `first`.
std::vector<uint8_t> openGop(int64_t first)
{
    GopDescription d;
    d.firstFrame = 1000;
    d.lastFrame = 1099;
    // Display places in stream order: I2 B0 B1 P5 B3 B4 P8 B6 B7 P11 B9 B10.
    const int display[12] = {2, 0, 1, 5, 3, 4, 8, 6, 7, 11, 9, 10};
    std::vector<GopMessagePicture> pictures(12);
    std::vector<uint8_t> data = {0, 0, 1, 0xB3, 0, 0, 1, 0xB8, 0, 0, 0, 0};
    for (size_t i = 0; i < 12; ++i) {
        pictures[i].number = 1000 + first + display[i];
        pictures[i].timeMs = 13370000000000LL + (first + display[i]) * 40;
        pictures[i].offset = i == 0 ? 0 : static_cast<uint32_t>(data.size());
        pictures[i].kind = i == 0 ? 1 : display[i] % 3 == 2 ? 2 : 4;
        data.insert(data.end(), {0, 0, 1, 0, static_cast<uint8_t>(first), 0});
    }
    return CGopMessage::Build(d, pictures, data.data(), data.size());
}

// A range by time whose first picture is a leading B picture of an open
// GOP: the backup first asks for the GOP before that GOP (the anchor those
// pictures refer to), and the stream runs on from there; the file holds
// that GOP, marked broken as the part's first, then the range's. A range
// that starts on the key picture copies from the GOP holding it.
TEST(GopStreamBackup, ARangeStartingOnLeadingPicturesCopiesFromTheGopBefore)
{
    using Commands = std::vector<std::pair<int32_t, int64_t>>;
    const struct {
        const char* name;
        int64_t startIndex;    // the range's first picture
        Commands asked;            // after the first GOP
        std::vector<int> answered; // then, by their first index
        std::vector<int> gops;     // in the file
    } cases[] = {
        // The GOP before, and the stream from it: that GOP again first.
        {"on a leading B picture", 24, {{13, 23}, {24, 0}}, {12, 12, 24, 36, 48}, {12, 24, 36}},
        // The stream from the go-to-time's GOP, which it repeats first.
        {"on the key picture", 26, {{24, 0}}, {24, 36, 48}, {24, 36}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        oxtest::TempDir dir;
        GopStreamHandler handler;
        CValueList answers;
        CSplitBackup backup;
        const CSplitBackup::Link link = gopStreamLink(answers, handler);
        CSplitBackup::Request request;
        request.path = dir.file("copy.mpg");
        request.flags = CSplitBackup::kFlagTrack | CSplitBackup::kFlagTimes;
        request.startTime = 13370000000000LL + c.startIndex * 40;
        request.endTime = 13370000000000LL + 40 * 40;
        ASSERT_TRUE(backup.startBackup(link, request));
        EXPECT_EQ(handler.take(), (Commands{{10, -1}, {11, request.startTime}}));
        answers.removeAll();
        const auto deliver = [&](int64_t first) {
            const std::vector<uint8_t> gop = openGop(first);
            answers.add(1, 1, static_cast<int32_t>(gop.size()), gop.data());
            backup.backupStep(link);
            answers.removeAll();
        };
        // The go-to-time's GOP, then what the recorder streams after the
        // requests.
        deliver(24);
        EXPECT_EQ(handler.take(), c.asked);
        for (int first : c.answered)
            deliver(first);
        answers.add(0, 20, 0, nullptr);
        for (int pass = 0; pass < 100 && backup.running(); ++pass)
            backup.backupStep(link);
        ASSERT_FALSE(backup.running());
        const auto copied = readGops<CMpegTrackAccess>(request.path);
        std::vector<int> order;
        for (const Bytes& gop : copied)
            order.push_back(gop.size() > 16 ? gop[16] : -1);
        EXPECT_EQ(order, c.gops);
        // Only the file's first GOP refers to a GOP it does not hold.
        for (size_t g = 0; g < copied.size(); ++g)
            EXPECT_EQ(copied[g].size() > 11 ? copied[g][11] & 0x20 : -1, g == 0 ? 0x20 : 0) << g;
    }
}

// A recorder that streams GOPs, without the stream copy: a picture step
// would only seek inside the GOP just received, so the backup asks for the
// GOP after it by its first picture; a recorder that answers with the same
// GOP again does not get on, and the backup ends instead of waiting.
TEST(GopStreamBackup, AsksForTheGopAfterTheOneReceivedAndEndsWhenTheRecorderRepeatsIt)
{
    oxtest::TempDir dir;
    GopStreamHandler handler;
    CValueList answers;
    CSplitBackup backup;
    CSplitBackup::Link link = gopStreamLink(answers, handler);
    link.mode = 4;  // no stream copy
    CSplitBackup::Request request;
    request.path = dir.file("copy.mpg");
    request.flags = CSplitBackup::kFlagTrack | CSplitBackup::kFlagNoCommanding;
    ASSERT_TRUE(backup.startBackup(link, request));
    using Commands = std::vector<std::pair<int32_t, int64_t>>;
    EXPECT_EQ(handler.take(), (Commands{{10, -1}, {1, 0}}));
    answers.removeAll();

    const auto deliver = [&](int64_t first, int count) {
        const std::vector<uint8_t> gop = streamGop(first, count);
        answers.add(1, 1, static_cast<int32_t>(gop.size()), gop.data());
        backup.backupStep(link);
        answers.removeAll();
    };
    deliver(0, 6);
    EXPECT_EQ(handler.take(), (Commands{{13, 6}}));
    deliver(6, 5);
    EXPECT_EQ(handler.take(), (Commands{{13, 11}}));
    EXPECT_EQ(backup.copiedCount(), 7);
    // The same GOP again, three times: nothing is copied, and the backup ends.
    for (int repeat = 0; repeat < 3; ++repeat) {
        ASSERT_TRUE(backup.running() && !backup.paused()) << repeat;
        deliver(6, 5);
    }
    EXPECT_EQ(backup.copiedCount(), 7);
    EXPECT_TRUE(backup.paused());
}

// A recorder's GOPs reach the backup through the recorder handler's
// answers, each marked by the handler with the flag of the request it
// answers. The split's own go-to-time (a start or end time set just before)
// can be answered after the backup started, ahead of the backup's first
// GOP: that GOP is the split's and stays out of the copy, which holds the
// track's GOPs from its first, in order. Once the backup's own GOPs come,
// the stream's later GOPs are copied whatever request was sent last.
TEST(GopStreamBackup, AGopTheSplitAskedForBeforeTheBackupBeganStaysOutOfTheCopy)
{
    constexpr int32_t kCopy = CSplitBackup::kCopyFlag;
    constexpr int kGops = 8, kPictures = 6;
    struct Delivery {
        int32_t flag;  // the request flag of the stream mark
        int gop;
    };
    struct Case {
        const char* name;
        std::vector<Delivery> deliveries;
    };
    std::vector<Delivery> stream;
    for (int g = 0; g < kGops; ++g)
        stream.push_back({kCopy, g});
    const auto with = [&](std::vector<Delivery> before) {
        before.push_back({kCopy, 0});  // the answer to the backup's first request
        before.insert(before.end(), stream.begin(), stream.end());
        return before;
    };
    std::vector<Delivery> laterMark = with({});
    for (size_t i = 4; i < laterMark.size(); ++i)
        laterMark[i].flag = 0;
    const Case cases[] = {
        {"the end time's GOP answered after the start", with({{4, kGops - 1}})},
        {"the start and end times' GOPs", with({{3, 0}, {4, kGops - 1}})},
        {"no GOP of the split", with({})},
        {"the stream's later GOPs marked by a later request", laterMark},
    };
    // GOP g of the track (pictures 1000 to 1047): its pictures' bytes carry g.
    const auto gopOf = [&](int g) {
        streamtest::Gop gop;
        gop.first = 1000;
        gop.last = 1000 + kGops * kPictures - 1;
        for (int i = 0; i < kPictures; ++i) {
            const int64_t index = g * kPictures + i;
            gop.pictures.push_back({1'700'000'000'000 + 40 * index, 1000 + index, static_cast<uint32_t>(5 * i),
                                    i == 0 ? 1u : 2u, 8, std::nullopt});
            gop.data.insert(gop.data.end(), {0, 0, 1, static_cast<uint8_t>(i == 0 ? 0xB3 : 0), static_cast<uint8_t>(g)});
        }
        return gop;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oxtest::TempDir dir;
        CKestCommunicator communicator;
        CValueList answers;
        streamtest::StreamProcessor processor;
        processor.bind(0, &communicator, &answers, true);
        CSplitBackup backup;
        // Connected: the copy runs through the recorder's stream.
        const CSplitBackup::Link link = gopStreamLink(answers, processor);
        CSplitBackup::Request request;
        request.path = dir.file("copy.mpg");
        request.flags = CSplitBackup::kFlagTrack;
        request.endIndex = kGops * kPictures - 1;
        ASSERT_TRUE(backup.startBackup(link, request));
        answers.removeAll();
        int split = 0;  // GOPs left for the split
        for (const Delivery& d : c.deliveries) {
            uint8_t mark[8] = {};
            std::memcpy(mark + 4, &d.flag, 4);
            communicator.streamList().add(12, 0, sizeof mark, mark);
            const std::vector<uint8_t> message = streamtest::message(gopOf(d.gop));
            communicator.streamList().add(1, 2003, static_cast<int32_t>(message.size()), message.data());
            processor.receiveStep();
            backup.backupStep(link);
            for (const CValueItem* item = answers.first(); item; item = item->next())
                split += item->value().type == 1 && item->value().id == 1 ? 1 : 0;
            answers.removeAll();
        }
        // The recorder says the stream passed the track's last picture.
        answers.add(0, 20, 0, nullptr);
        for (int pass = 0; pass < 100 && backup.running(); ++pass)
            backup.backupStep(link);
        ASSERT_FALSE(backup.running());
        EXPECT_EQ(split, static_cast<int>(c.deliveries.size() - stream.size() - 1));
        const auto copied = readGops<CMpegTrackAccess>(request.path);
        std::vector<int> order;
        for (const Bytes& gop : copied)
            order.push_back(gop.size() >= 5 ? gop[4] : -1);
        std::vector<int> expected(kGops);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(order, expected);
    }
}

// ffmpeg's MD5 of each picture it decodes from the MPEG-2 stream `file`, in
// display order; the lines it writes about errors are counted into `errors`.
std::vector<std::string> decodedPictures(const std::string& file, int& errors)
{
    std::string out;
    const std::string said = file + ".errors";
    std::vector<std::string> sums;
    errors = -1;
    if (oxtest::runCommand("ffmpeg -v error -f mpegvideo -i '" + file + "' -f framemd5 - 2>'" + said + "'", &out) != 0)
        return sums;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            sums.push_back(line.substr(line.rfind(',') + 1));
    const std::string log = oxtest::readFileString(said);
    errors = static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    return sums;
}

// A local MPEG track of `pictures` testsrc2 pictures from ffmpeg in open
// GOPs (12 pictures, two leading B pictures each); `track` gets ffmpeg's
// MD5 of each picture in display order, `total` the bytes of the stream and
// `largest` those of its largest GOP.
struct OpenGopTrack {
    std::string source;
    std::vector<Bytes> messages;  // its GOP messages
    std::vector<std::string> track;
    int64_t total = 0, largest = 0;
};

class OpenGopBackupTest : public BackupTest {
protected:
    static constexpr int kPictures = 150;
    void SetUp() override
    {
        BackupTest::SetUp();
        if (!HasFatalFailure())
            makeTrack(kPictures, t);
    }
    void makeTrack(int pictures, OpenGopTrack& out)
    {
        if (!oxtest::haveProgram("ffmpeg"))
            OXTEST_MISSING() << "ffmpeg is not available";
        const std::string stream = dir.file("open.m2v");
        ASSERT_EQ(oxtest::runCachedCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 "
                                           "-frames:v " + std::to_string(pictures) +
                                               " -c:v mpeg2video -g 12 -bf 2 -sc_threshold 1000000000 -q:v 4 "
                                               "-f mpeg2video -y '" + stream + "'",
                                           {}, {stream}),
                  0);
        int errors = 0;
        out.track = decodedPictures(stream, errors);
        ASSERT_EQ(out.track.size(), static_cast<size_t>(pictures));
        ASSERT_EQ(std::set<std::string>(out.track.begin(), out.track.end()).size(), out.track.size())
            << "pictures alike";
        std::vector<mpegstream::Gop> gops;
        std::string error;
        ASSERT_TRUE(mpegstream::split(oxtest::readFile(stream), mpegstream::Codec::Mpeg2, gops, error)) << error;
        std::vector<Bytes>& messages = out.messages;
        int64_t first = 0;
        for (size_t g = 0; g < gops.size(); ++g) {
            messages.push_back(
                mpegstream::buildMessage(gops[g], static_cast<uint32_t>(g), first, mpegstream::Codec::Mpeg2));
            first += static_cast<int64_t>(gops[g].pictures.size());
            int64_t bytes = 0;
            for (const mpegstream::Picture& p : gops[g].pictures)
                bytes += static_cast<int64_t>(p.bytes.size());
            out.total += bytes;
            out.largest = std::max(out.largest, bytes);
        }
        out.source = dir.file("source.mpg");
        ASSERT_TRUE(writeTrack(out.source, "MPEG", messages));
        openLocal(out.source);
    }
    // The files "<base>_0001.mpg", ... of a backup in parts.
    std::vector<std::string> partFiles(const char* base)
    {
        std::vector<std::string> parts;
        for (int n = 1; n < 100; ++n) {
            char name[64];
            std::snprintf(name, sizeof name, "%s_%04d.mpg", base, n);
            if (!std::filesystem::exists(dir.file(name)))
                break;
            parts.push_back(dir.file(name));
        }
        return parts;
    }
    OpenGopTrack t;
};

// The track's whole GOPs backed up in parts, from a local track (a GOP a
// pass) and from a recorder's stream (several GOPs a pass): each part stays
// within the part size and one GOP, ffmpeg decodes each part's stream
// without an error line, and the parts together show every picture of the
// track in order. Only the key
// picture of each later part's first GOP shows twice: it ends the earlier
// part, where the leading B pictures before it need it, and starts the
// later one.
TEST_F(OpenGopBackupTest, PartsKeepTheirSizeAndTogetherShowEveryPicture)
{
    const int64_t partSize = t.total / 4;
    // From the local track, through the element.
    CComElement::BackupRequest r;
    r.path = dir.file("local.mpg");
    r.flags = CSplitBackup::kFlagTrack;
    r.partSize = partSize;
    runBackup(r);
    // From a recorder's stream, four GOPs a pass.
    {
        GopStreamHandler handler;
        CValueList answers;
        CSplitBackup backup;
        const CSplitBackup::Link link = gopStreamLink(answers, handler);
        CSplitBackup::Request request;
        request.path = dir.file("stream.mpg");
        request.flags = CSplitBackup::kFlagTrack;
        request.endIndex = kPictures - 1;
        request.partSize = partSize;
        ASSERT_TRUE(backup.startBackup(link, request));
        answers.removeAll();
        for (size_t g = 0; g < t.messages.size(); g += 4) {
            for (size_t i = g; i < std::min(g + 4, t.messages.size()); ++i)
                answers.add(1, 1, static_cast<int32_t>(t.messages[i].size()), t.messages[i].data());
            backup.backupStep(link);
            answers.removeAll();
        }
        answers.add(0, 20, 0, nullptr);
        for (int pass = 0; pass < 1000 && backup.running(); ++pass)
            backup.backupStep(link);
        ASSERT_FALSE(backup.running());
    }

    for (const char* base : {"local", "stream"}) {
        SCOPED_TRACE(base);
        const std::vector<std::string> parts = partFiles(base);
        std::vector<int> shown;  // the track's pictures, part after part
        int count = 0, errors = 0;
        for (const std::string& part : parts) {
            SCOPED_TRACE(part);
            EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(part)), partSize + t.largest);
            CWinFile file;
            ASSERT_TRUE(file.Open(part.c_str(), CDataSource::eModeRead));
            CMpegTrackAccess read;
            ASSERT_TRUE(read.Open(&file, 0));
            count += read.GetPictureCount();
            read.Close();
            Bytes data;
            for (const Bytes& gop : readGops<CMpegTrackAccess>(part))
                data.insert(data.end(), gop.begin(), gop.end());
            const std::string alone = part + ".m2v";
            oxtest::writeFile(alone, data);
            const std::vector<std::string> pictures = decodedPictures(alone, errors);
            EXPECT_EQ(errors, 0);
            ASSERT_FALSE(pictures.empty());
            int before = shown.empty() ? -1 : shown.back();
            for (size_t i = 0; i < pictures.size(); ++i) {
                const auto at = std::find(t.track.begin(), t.track.end(), pictures[i]);
                ASSERT_NE(at, t.track.end()) << "picture " << i << " is not the track's";
                const int index = static_cast<int>(at - t.track.begin());
                // A later part begins again with the earlier part's last picture.
                EXPECT_TRUE(index == before + 1 || (i == 0 && index == before)) << index << " after " << before;
                shown.push_back(index);
                before = index;
            }
        }
        EXPECT_GE(parts.size(), 4u);
        std::vector<int> every(kPictures);
        std::iota(every.begin(), every.end(), 0);
        EXPECT_EQ(std::set<int>(shown.begin(), shown.end()), std::set<int>(every.begin(), every.end()));
        // One picture twice per boundary, and the program reads as many.
        EXPECT_LE(shown.size(), kPictures + parts.size() - 1);
        EXPECT_EQ(count, static_cast<int>(shown.size()));
    }
}

// The space a backup needs, from what the panel knows (the range and the
// track's mean picture size in kilobytes, rounded up as the split reports
// it), covers the files the backup really writes, whole and in parts.
TEST_F(OpenGopBackupTest, TheSpaceNeededCoversTheFilesWritten)
{
    const int32_t kb = static_cast<int32_t>((t.total / kPictures + 1023) / 1024);
    const struct {
        const char* name;
        int first, last;
        int64_t partSize;
    } cases[] = {
        {"range", 31, 100, 0},
        {"whole", 0, kPictures - 1, 0},
        {"parts", 0, kPictures - 1, t.total / 5},
        {"parts-range", 13, 130, t.total / 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CComElement::BackupRequest r;
        r.path = dir.file(std::string(c.name) + ".mpg");
        r.flags = CSplitBackup::kFlagTrack;
        r.firstPicture = c.first;
        r.lastPicture = c.last;
        r.partSize = c.partSize;
        runBackup(r);
        const std::vector<std::string> files = c.partSize > 0 ? partFiles(c.name) : std::vector<std::string>{r.path};
        int64_t written = 0;
        for (const std::string& f : files)
            written += static_cast<int64_t>(std::filesystem::file_size(f));
        EXPECT_GT(written, 0);
        EXPECT_GE(ox::BackupSpaceNeeded(c.first, c.last, kb, c.partSize, true), written);
    }
}
}  // namespace

}  // namespace split_backup_test
