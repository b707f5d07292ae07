// A picture backup of a time range from a recorder that plays pictures one
// by one (a protocol level below the GOP streams): the split element,
// connected to the playing recorder peer, exports exactly the pictures of
// the range, and the recorder is asked for no picture before the range and
// for none after the first past its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "LocalTrackTestSupport.h"
#include "SplitTestSupport.h"
#include "core/services/ApplicationServices.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/split/stream/SplitBackup.h"
#include "protocol/RecorderCodes.h"
#include "tracks/records/PictureInfo.h"

namespace split_backup_peer_test {

namespace {

using Clock = std::chrono::steady_clock;

// Every exported picture is taken as written.
class ExportedPictures : public IApplicationServices {
public:
    void ExportPicture(PictureExportRequest request) override
    {
        request.report(true);
        requests.push_back(std::move(request));
    }
    std::vector<PictureExportRequest> requests;
};

// The number the picture record's header names; 0 when it does not parse.
uint32_t pictureNumber(const std::vector<uint8_t>& bytes)
{
    CPictureInfo info;
    return info.parse(bytes.data(), bytes.size()) == kPictureParsed ? info.pictureNumber : 0;
}

int64_t pictureTime(const std::vector<uint8_t>& bytes)
{
    CPictureInfo info;
    return info.parse(bytes.data(), bytes.size()) == kPictureParsed ? info.timeMs : 0;
}

class OldLevelBackup : public testing::Test {
protected:
    // Track 2 "Dauer" of the peer: pictures 1 to 5000, 40 ms apart.
    static constexpr int32_t kTrack = 2;

    void SetUp() override
    {
        // Protocol level 15: pictures one by one, no GOP stream.
        ASSERT_TRUE(rec.start("3.7.11")) << rec.peer.lastError();
        SetApplicationServices(&services);
        element.attach(nullptr, nullptr, 2);
        splittest::toPeer(element, container, rec.peer.port(), 1, -1);
        element.next().setTrackId(kTrack);
        for (const oxpeer::PlaybackTrack& t : oxpeer::PlaybackRecorder::defaultTracks())
            if (t.number == kTrack)
                track = t;
        ASSERT_TRUE(passes.runUntil([&] { return rec.playback->currentPicture() == track.first; }))
            << "the track did not open";
        ASSERT_TRUE(passes.settle());
        element.answers().removeAll();
    }
    void TearDown() override
    {
        element.reset();
        container.RemoveSocket(element.communicator().mainSocket());
        rec.stop();
        SetApplicationServices(nullptr);
    }
    int64_t timeOf(uint32_t n) const { return pictureTime(oxpeer::PlaybackRecorder::pictureRecord(track, n)); }
    // Runs the element until the backup is over; the answers seen.
    std::vector<localtest::Answer> runBackup(const CComElement::BackupRequest& request)
    {
        EXPECT_TRUE(element.startBackup(request));
        std::vector<localtest::Answer> seen;
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (element.runsBackup() && Clock::now() < end) {
            element.setDecoderReady(true);
            if (!passes.pass())
                break;
            const auto got = localtest::takeAnswers(element.answers());
            seen.insert(seen.end(), got.begin(), got.end());
            // The communication thread takes the answers after each pass.
            element.answers().removeAll();
        }
        EXPECT_FALSE(element.runsBackup()) << "the backup did not end";
        return seen;
    }

    oxtest::ScopedDataHome home;
    oxtest::TempDir dir;
    ExportedPictures services;
    splittest::PlayingRecorder rec;
    CSocketContainer container;
    CComElement element;
    splittest::ElementPasses passes{container, element, rec.peer};
    oxpeer::PlaybackTrack track;
};

// A 2 s range in the middle of the track, ending on a picture's time or
// between two pictures, copied picture by picture (commanding) and as the
// recorder's stream (without commanding).
TEST_F(OldLevelBackup, AJpegBackupOfATimeRangeExportsOnlyTheRangesPictures)
{
    const struct {
        const char* name;
        bool commanding;
        int64_t pastLast;  // ms the range's end lies after its last picture
    } cases[] = {
        {"picture by picture, end on a picture", true, 0},
        {"picture by picture, end between pictures", true, 25},
        {"stream, end on a picture", false, 0},
        {"stream, end between pictures", false, 25},
    };
    const uint32_t first = 2001, last = 2050;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.requests.clear();
        rec.playback->clearLog();
        CComElement::BackupRequest r;
        r.path = dir.file("range.jpg");
        r.cameras = -1;
        r.flags = CSplitBackup::kFlagJpeg | CSplitBackup::kFlagTimes |
                  (c.commanding ? 0 : CSplitBackup::kFlagNoCommanding);
        r.startTime = timeOf(first);
        r.endTime = timeOf(last) + c.pastLast;
        r.lastPicture = track.last;
        const auto seen = runBackup(r);
        // What comes after the end is the split's.
        ASSERT_TRUE(passes.settle());
        element.answers().removeAll();

        // Exactly the range's pictures, each once and in order.
        std::vector<uint32_t> exported;
        for (const PictureExportRequest& e : services.requests)
            exported.push_back(pictureNumber(e.frame));
        std::vector<uint32_t> expected(last - first + 1);
        for (uint32_t n = first; n <= last; ++n)
            expected[n - first] = n;
        EXPECT_EQ(exported, expected);
        // The recorder showed nothing before the range, and after it only
        // the one picture that tells a range ending between two pictures
        // is over.
        uint32_t lowest = UINT32_MAX, highest = 0;
        for (const oxpeer::PlaybackLogEntry& e : rec.playback->log()) {
            if (e.shown == 0)
                continue;
            lowest = std::min(lowest, e.shown);
            highest = std::max(highest, e.shown);
        }
        EXPECT_EQ(lowest, first);
        EXPECT_EQ(highest, last + (c.pastLast > 0 ? 1 : 0));
        // It went to the range's first picture by a filter from its time,
        // on every camera.
        const auto log = rec.playback->log();
        const auto begin = std::find_if(log.begin(), log.end(), [](const auto& e) { return e.code == 1100; });
        ASSERT_NE(begin, log.end());
        EXPECT_TRUE(begin->hasFrom);
        EXPECT_EQ(begin->fromMs, oxpeer::PlaybackRecorder::pictureMs(track, first));
        EXPECT_EQ(begin->cameras, 0xFFFFFFu);
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const localtest::Answer& a) {
            return a.type == moxial::eValueBackup && a.id == moxial::eBackupFinished;
        })) << "the backup says it has finished";
    }
}

}  // namespace

}  // namespace split_backup_peer_test
