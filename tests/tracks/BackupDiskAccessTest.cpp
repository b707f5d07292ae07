// Backup sets written as image files, listed as drives in OxlenDevices.ini,
// scanned and read back through the recorder track format.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BackupSetWriter.h"
#include "DeviceFileDrives.h"
#include "PictureInfoRecords.h"
#include "core/data/TimeStamp.h"
#include "support/TestSupport.h"
#include "platform/outside/diskaccess/DiskAccessService.h"
#include "tracks/drives/BackupDiskAccess.h"
#include "tracks/formats/LocalTrackAccessKest.h"
#include "tracks/records/PictureInfo.h"

namespace backup_disk_access_test {

namespace bw = backupwrite;

namespace {

int64_t utcMs(int year, int month, int day, int hour, int minute, int second)
{
    CTimeStamp t;
    EXPECT_TRUE(t.setDate(day, month, year, hour, minute, second, 0, true));
    return t.toMs();
}

// A buffer that does not parse yields 0xFFFFFFFF, a number outside the ranges the tests expect, so
// a bad picture shows up as a mismatch.
uint32_t pictureNumberIn(const CTrackAccess& t)
{
    CPictureInfo info;
    if (info.parse(t.GetBuffer(), static_cast<size_t>(t.GetLength())) != kPictureParsed)
        return 0xFFFFFFFF;
    return info.pictureNumber;
}

class BackupDiskAccessTest : public ::testing::Test {
protected:
    // Disk labels carry local time, so the zone must be fixed for the expected UTC values to hold
    // on any machine. The rule is UTC + 1, and UTC + 2 from the last Sunday of March to the last
    // Sunday of October.
    oxtest::ScopedTimeZone zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    drivetest::DriveFolder drives;
    bw::BackupSet set;
    std::string paths[2];

    // The list of found tracks belongs to the process, not to an object. Without clearing it, a
    // test could open tracks that an earlier test had found on its own drives.
    void SetUp() override { CBackupDiskAccess::ForgetFoundTracks(); }
    void TearDown() override { CBackupDiskAccess::ForgetFoundTracks(); }

    // Drive 0 holds other bytes, drives 1 and 2 the set.
    void writeSet(const bw::SetOptions& options = {}, int first = 1, int second = 2)
    {
        // first and second are drive numbers, while paths is indexed by the disk's place in the
        // set. A test can therefore overwrite paths[1] with set.disks[1] whatever drive the disk
        // is listed as.
        set = bw::writeTwoDiskSet(options);
        drives.addDrive(0, drivetest::imageBytes(kOtherBytes, 7));
        paths[0] = drives.addDrive(first, set.disks[0]);
        paths[1] = drives.addDrive(second, set.disks[1]);
    }

    // Opens track `index` and reads every picture; their numbers in order.
    static std::vector<uint32_t> readAll(int index, bool withData = true)
    {
        // Any failure on the way returns an empty vector, which cannot equal the nonempty ranges
        // the tests compare with. Picture numbers found before the failure are dropped with it.
        CBackupDiskAccess source;
        if (!source.Open(std::to_string(index).c_str(), CDataSource::eModeRead))
            return {};
        CLocalTrackAccessKest track;
        if (!track.Open(&source, 0))
            return {};
        std::vector<uint32_t> numbers;
        for (int i = 0; i < track.GetPictureCount(); ++i) {
            track.SetPosition(i);
            if (!track.ReadPicture())
                return {};
            const uint32_t n = pictureNumberIn(track);
            const size_t slot = static_cast<size_t>(track.GetCapacity());
            // The expected bytes are generated again from the number just parsed and the slot's
            // capacity, so a picture with the right number but damaged contents still fails.
            const auto expected = bw::picture(n, slot);
            if (withData && std::vector<uint8_t>(track.GetBuffer(), track.GetBuffer() + track.GetLength()) != expected)
                return {};
            numbers.push_back(n);
        }
        return numbers;
    }

    static std::vector<uint32_t> range(uint32_t first, uint32_t count)
    {
        std::vector<uint32_t> v(count);
        for (uint32_t i = 0; i < count; ++i)
            v[i] = first + i;
        return v;
    }

    static constexpr size_t kOtherBytes = 700 * 1024;
};

TEST_F(BackupDiskAccessTest, ScanListsEachTrackOnceWithItsDevice)
{
    writeSet();
    CBackupDiskAccess access;
    EXPECT_TRUE(access.ScanDrives());
    ASSERT_EQ(access.GetTrackCount(), 2);
    const auto& list = access.GetTrackList();

    const BackupTrackEntry& kamera = list[0];
    EXPECT_EQ(kamera.nameUtf8(), "Kamera 1");
    EXPECT_EQ(kamera.deviceText, "1/2");
    EXPECT_EQ(kamera.driveNumber, 1);
    EXPECT_EQ(kamera.pictureCount, 55); // from the information block
    EXPECT_EQ(kamera.startTimeMs, utcMs(2024, 3, 5, 13, 7, 9));
    EXPECT_EQ(kamera.firstByte, 17 * 512);
    EXPECT_EQ(kamera.length, 480 * 512);
    EXPECT_EQ(kamera.recordNumber, 0);
    EXPECT_EQ(kamera.kind, 0);
    EXPECT_EQ(kamera.valid, 1);
    EXPECT_EQ(kamera.hasData, 1);

    const BackupTrackEntry& aussen = list[1];
    // The literal is split because a hex escape takes in every hex digit that follows: \x9F
    // directly before "en" would swallow the e.
    EXPECT_EQ(aussen.nameUtf8(), "Au\xC3\x9F" "en");
    EXPECT_EQ(aussen.deviceText, "1/2");
    EXPECT_EQ(aussen.pictureCount, 20);
    EXPECT_EQ(aussen.startTimeMs, utcMs(2024, 6, 30, 20, 45, 0)); // summer time
    EXPECT_EQ(aussen.kind, 3);
    EXPECT_EQ(aussen.number, 5);
    EXPECT_EQ(aussen.flagBit, 1);
    EXPECT_EQ(aussen.recordNumber, 1);

    // Drive 0 is no backup disk: one disk covering it, a volume of its own.
    const auto& disks = access.GetDiskRecords();
    // Asserted rather than expected, since the lines below index three records. The records follow
    // the listed drives, so disks[1] and disks[2] are the two halves of the set and share one
    // volume index.
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_FALSE(disks[0].labelled);
    EXPECT_EQ(disks[0].volumeDisks, 1);
    EXPECT_EQ(disks[1].setNameUtf8(), "Sicherung 7");
    EXPECT_EQ(disks[1].volumeIndex, disks[2].volumeIndex);
    EXPECT_EQ(disks[2].volumeDisks, 2);
    EXPECT_EQ(disks[2].labelTime.toMs(), utcMs(2024, 3, 5, 8, 30, 15));

    // The list is process-wide.
    bool scanned = false;
    EXPECT_EQ(CBackupDiskAccess::FoundTracks(&scanned).tracks.size(), 2u);
    EXPECT_TRUE(scanned);
}

// A scan asked to stop looks at no further drive and publishes nothing, so
// whoever waits for it (the closing program) is not held up by the rest.
TEST_F(BackupDiskAccessTest, AStoppedScanEndsBeforeItsNextDrive)
{
    writeSet();
    const uint64_t scans = CBackupDiskAccess::ScanCount();
    CBackupDiskAccess access;
    int asked = 0;
    // The callback answers no before drive 0 and yes before drive 1, so one drive has been read
    // when the scan gives up.
    EXPECT_FALSE(access.ScanDrives([&asked] { return ++asked == 2; }));
    EXPECT_EQ(asked, 2) << "asked once before each drive until it stopped";
    EXPECT_EQ(CBackupDiskAccess::ScanCount(), scans) << "nothing published";
    bool scanned = true;
    CBackupDiskAccess::FoundTracks(&scanned);
    EXPECT_FALSE(scanned);
    // Never stopped: every drive is read.
    asked = 0;
    // The counter never becomes negative, so this callback only counts. Three drives give three
    // questions.
    EXPECT_TRUE(access.ScanDrives([&asked] { return ++asked < 0; }));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(access.GetTrackCount(), 2);
}

TEST_F(BackupDiskAccessTest, OpenReadsEveryPictureAcrossBothDisks)
{
    writeSet();
    CBackupDiskAccess access;
    ASSERT_TRUE(access.ScanDrives());
    EXPECT_EQ(readAll(0), range(1000, 55));
    EXPECT_EQ(readAll(1), range(2000, 20)); // oldest first, from the write position on
}

TEST_F(BackupDiskAccessTest, SourceAnswers)
{
    writeSet();
    CBackupDiskAccess source;
    uint8_t byte = 0;
    // Before a successful Open there is no volume behind the source: reading and seeking are
    // refused and the position is 0.
    EXPECT_FALSE(source.Read(&byte, 1));
    EXPECT_FALSE(source.Seek(0, CDataSource::SeekFrom::eStart));
    EXPECT_EQ(source.Tell(), 0);
    ASSERT_TRUE(source.ScanDrives());
    ASSERT_TRUE(source.Open("0", CDataSource::eModeRead));
    EXPECT_STREQ(source.GetName(), "0");
    EXPECT_EQ(source.GetHeaderOffset(), 4);
    // The volume starts with a 4-byte length and a 96-byte record, which is where the 100 comes
    // from. The track's data follows at its first sector: 100 + 17 * 512 = 8804.
    EXPECT_EQ(source.GetDataOffset(), 100 + 17 * 512);
    // Two disks of 400 sectors each make 800 sectors behind the 100 header bytes, 409700 in all.
    EXPECT_EQ(source.GetSize(), 100 + 800 * 512);
    EXPECT_TRUE(source.NeedsStateRecovery());
    EXPECT_EQ(source.GetMode(), CDataSource::eModeRead);
    // Extend hands back the 5 it was given, and the write below is refused: the volume can neither
    // grow nor change.
    EXPECT_EQ(source.Extend(5, 4096), 5);
    EXPECT_FALSE(source.Write(&byte, 1));

    // The volume's header: the record length and the record with the
    // information block's write position.
    std::vector<uint8_t> head(100);
    ASSERT_TRUE(source.Read(head.data(), head.size()));
    bw::Record expected;
    expected.slotCount = 60;
    expected.firstSector = 17;
    expected.sectorCount = 480;
    // The rest of the record is left at the writer's defaults. Only this position differs from the
    // directory's copy, so the comparison fails if the source serves the record without the
    // information block applied.
    expected.writePosition = 55;
    expected.name = "Kamera 1";
    expected.trackNumber = 3;
    const auto record = bw::writeRecord(expected);
    EXPECT_EQ(std::vector<uint8_t>(head.begin(), head.begin() + 4), (std::vector<uint8_t>{96, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(head.begin() + 4, head.end()), record);
    EXPECT_EQ(source.Tell(), 100);

    // The last byte of the volume lies on disk 2; one past it is refused.
    ASSERT_TRUE(source.Seek(100 + 800 * 512 - 1, CDataSource::SeekFrom::eStart));
    EXPECT_TRUE(source.Read(&byte, 1));
    EXPECT_EQ(byte, set.disks[1].back());
    // After the read the position equals the size, 409700. One further is past the end, while one
    // back is the last byte again.
    EXPECT_FALSE(source.Seek(1, CDataSource::SeekFrom::eCurrent));
    EXPECT_TRUE(source.Seek(-1, CDataSource::SeekFrom::eCurrent));

    source.Close();
    EXPECT_EQ(source.GetName(), nullptr);
    EXPECT_FALSE(source.Read(&byte, 1));
}

// The second copy has to supply everything, including the information block with the picture
// count. The second track's record sits one 96-byte record after the first, at 60 * 512 + 184 + 96
// = 31000.
TEST_F(BackupDiskAccessTest, CorruptFirstDirectoryCopyFallsBackToTheSecond)
{
    writeSet({.spoilCopy1 = true});
    CBackupDiskAccess access;
    ASSERT_TRUE(access.ScanDrives());
    ASSERT_EQ(access.GetTrackCount(), 2);
    EXPECT_EQ(access.GetTrackList()[0].nameUtf8(), "Kamera 1");
    EXPECT_EQ(access.GetTrackList()[0].pictureCount, 55); // from copy 2's kind 1 block
    // Copy 2 is a version 6 directory: its records start at 184.
    EXPECT_EQ(access.GetTrackList()[1].recordAt, 60 * 512 + 184 + 96);
    EXPECT_EQ(readAll(0), range(1000, 55));
}

TEST_F(BackupDiskAccessTest, SetAttachedInOtherOrder)
{
    writeSet({}, 4, 1); // disk 1 is drive 4, disk 2 drive 1
    CBackupDiskAccess access;
    ASSERT_TRUE(access.ScanDrives());
    ASSERT_EQ(access.GetTrackCount(), 2);
    // The text lists drives in the order of the set, not by drive number, and the track is
    // credited to the drive of the set's first disk.
    EXPECT_EQ(access.GetTrackList()[0].deviceText, "4/1");
    EXPECT_EQ(access.GetTrackList()[0].driveNumber, 4);
    EXPECT_EQ(readAll(1), range(2000, 20));
}

TEST_F(BackupDiskAccessTest, OpenNames)
{
    writeSet();
    CBackupDiskAccess access;
    ASSERT_TRUE(access.ScanDrives());
    struct Case {
        const char* name;
        bool opens;
    };
    // With two tracks the valid names are "0" and "1". "2" is the first index past the end, and
    // "1x" shows that the whole name has to be a number, not just its beginning.
    const Case cases[] = {{"", false}, {"2", false}, {"-1", false}, {"eins", false},
                          {"1x", false}, {"0", true}, {"1", true}};
    for (const Case& c : cases) {
        CBackupDiskAccess source;
        EXPECT_EQ(source.Open(c.name, CDataSource::eModeRead), c.opens) << c.name;
        if (c.opens) {
            EXPECT_EQ(source.GetCurrentTrack(), std::atoi(c.name));
        }
    }
    CBackupDiskAccess source;
    EXPECT_FALSE(source.Open(nullptr, CDataSource::eModeRead));
    ASSERT_TRUE(source.Open("1", CDataSource::eModeRead));
    CLocalTrackAccessKest track;
    ASSERT_TRUE(track.Open(&source, 0));
    EXPECT_EQ(track.GetEntry().GetName(), std::string("Au\xC3\x9F" "en"));
}

TEST_F(BackupDiskAccessTest, OpenWithoutAScanScansOnceAndThenUsesTheList)
{
    writeSet();
    const uint64_t before = CBackupDiskAccess::ScanCount();
    EXPECT_EQ(readAll(0, false), range(1000, 55));
    // The first open finds no list and scans by itself. The second uses the list that scan
    // published, so the count stays one above its start.
    EXPECT_EQ(CBackupDiskAccess::ScanCount(), before + 1);
    EXPECT_EQ(readAll(1, false), range(2000, 20));
    EXPECT_EQ(CBackupDiskAccess::ScanCount(), before + 1);
}

TEST_F(BackupDiskAccessTest, OpenChecksThatTheDrivesStillHoldTheSet)
{
    writeSet();
    CBackupDiskAccess access;
    ASSERT_TRUE(access.ScanDrives());
    // Shows that the untouched set opens, so the refusals below come from the changes made to the
    // images.
    ASSERT_EQ(readAll(0).size(), 55u);

    struct Case {
        const char* what;
        int disk;
        size_t at;
    };
    const Case cases[] = {
        {"other label on disk 2", 1, 8192 + 9},          // label time second
        {"other record in the directory", 0, 40 * 512 + 32 + 40},
        {"disk 1 replaced by another size", 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> changed = set.disks[c.disk];
        // Offset 0 is used as a mark for growing the image by one sector instead of flipping a bit
        // in it.
        if (c.at == 0)
            changed.resize(changed.size() + 512);
        else
            changed[c.at] ^= 1;
        oxtest::writeFile(paths[c.disk], changed);
        CBackupDiskAccess source;
        EXPECT_FALSE(source.Open("0", CDataSource::eModeRead)) << c.what;
        oxtest::writeFile(paths[c.disk], set.disks[c.disk]);
        // Restoring the image makes the same entry open again without a new scan, so a refusal
        // does not spoil the published list.
        EXPECT_TRUE(source.Open("0", CDataSource::eModeRead)) << c.what;
    }

    // A drive that went away.
    std::filesystem::rename(paths[1], paths[1] + ".away");
    CBackupDiskAccess source;
    EXPECT_FALSE(source.Open("0", CDataSource::eModeRead));
}

TEST_F(BackupDiskAccessTest, ReadOnlyImagesAreReadAndLeftUnchanged)
{
    writeSet();
    // Both images lose their write permission, so an open that asks for write access would be
    // refused to an ordinary user.
    for (const auto& p : paths)
        std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    CBackupDiskAccess access;
    ASSERT_TRUE(access.ScanDrives());
    EXPECT_EQ(readAll(0), range(1000, 55));
    EXPECT_EQ(oxtest::readFile(paths[0]), set.disks[0]);
    EXPECT_EQ(oxtest::readFile(paths[1]), set.disks[1]);
}

TEST_F(BackupDiskAccessTest, ThroughTheDiskAccessService)
{
    writeSet();
    oxdisk::ServiceConfig config;
    config.socketPath = drives.file("svc.sock");
    oxdisk::DiskAccessService service(config);
    std::string error;
    // The socket must be listening before the thread starts and before the device code is pointed
    // at it; otherwise the scan could try to connect too early.
    ASSERT_TRUE(service.listen(error)) << error;
    std::thread serving([&] {
        pthread_setname_np(pthread_self(), "DiskAccessSvc");
        service.run();
    });
    CDeviceFile::setServicePath(config.socketPath);
    CDeviceFile::resetService();
    {
        CBackupDiskAccess access;
        EXPECT_TRUE(access.ScanDrives());
        // Checked after the scan and again after reading, because correct results alone would not
        // show that the access went through the service.
        EXPECT_TRUE(CDeviceFile::isServiceOn());
        EXPECT_EQ(access.GetTrackCount(), 2);
        EXPECT_EQ(readAll(0), range(1000, 55));
        EXPECT_TRUE(CDeviceFile::isServiceOn());
    }
    // The stop request lets run() return, and the join must come before service and config leave
    // scope because the thread uses them by reference.
    service.stop();
    serving.join();
}

TEST_F(BackupDiskAccessTest, ScanOnOneThreadWhileAnotherReads)
{
    writeSet();
    CBackupDiskAccess first;
    ASSERT_TRUE(first.ScanDrives());
    std::atomic<bool> done{false};
    std::thread scanner([&] {
        pthread_setname_np(pthread_self(), "BackupScan");
        CBackupDiskAccess access;
        for (int i = 0; i < 10 && !done; ++i)
            EXPECT_EQ(access.ScanDrives() ? access.GetTrackCount() : -1, 2);
    });
    // Track 0, track 1 and track 0 are read in turn, giving 55, 20 and 55 pictures while the other
    // thread keeps replacing the published list.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readAll(i % 2, false).size(), i % 2 ? 20u : 55u);
    done = true;
    scanner.join();
}

TEST_F(BackupDiskAccessTest, SetWithoutItsSecondDiskReadsOnlyTheFirst)
{
    set = bw::writeTwoDiskSet();
    drives.addDrive(3, set.disks[0]);
    CBackupDiskAccess access;
    ASSERT_TRUE(access.ScanDrives());
    ASSERT_EQ(access.GetTrackCount(), 2);
    // The first disk's directory names both tracks, so both are listed although only drive 3 is
    // there to read from.
    EXPECT_EQ(access.GetTrackList()[0].deviceText, "3");
    // The second track lies on the missing disk.
    CBackupDiskAccess source;
    ASSERT_TRUE(source.Open("1", CDataSource::eModeRead));
    CLocalTrackAccessKest track;
    // Either step may be the one that fails, since the header is still readable from the present
    // disk. The test only demands that no picture comes out.
    EXPECT_FALSE(track.Open(&source, 0) && track.ReadPicture());
}

TEST_F(BackupDiskAccessTest, NoDrivesListed)
{
    CBackupDiskAccess access;
    // Having no drives is a successful scan with an empty list, not a failed one.
    EXPECT_TRUE(access.ScanDrives());
    EXPECT_EQ(access.GetTrackCount(), 0);
    EXPECT_FALSE(access.Open("0", CDataSource::eModeRead));
}

} // namespace

}  // namespace backup_disk_access_test
