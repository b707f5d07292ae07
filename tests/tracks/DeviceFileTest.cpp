/*
 * Runs CDeviceFile and CPhysicalDrive against the fake disk service and checks both the bytes they
 * return and the requests they send. The fixture gives the same image to the service and to a file
 * on disk, so reads over the socket and reads by the direct path can be compared with the same
 * bytes. The service path and connection state are static in CDeviceFile and outlive single
 * objects, so each test sets them anew. The last tests use the recorded requests to see what the
 * drive's sector cache loads.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "DeviceFileDrives.h"
#include "DeviceFileFakeService.h"
#include "core/data/ByteStream.h"
#include "tracks/drives/DeviceFile.h"
#include "tracks/drives/PhysicalDrive.h"

namespace device_file_test {

using namespace oxdisk;
using Fault = FakeDiskService::Fault;

namespace {

constexpr uint32_t kShareAll = kShareRead | kShareWrite | kShareDelete;

// Member order matters: the folder comes first because the initialisers of imagePath and
// socketPath call it, and image must exist before it is written as drive 0. Destruction runs
// backwards, so the fake stops before the folder goes.
class DeviceFileService : public ::testing::Test {
protected:
    drivetest::DriveFolder folder;
    std::vector<uint8_t> image = drivetest::imageBytes(64 * 512, 5);
    std::string imagePath = folder.addDrive(0, image);
    std::string socketPath = folder.file("svc.sock");
    std::unique_ptr<FakeDiskService> service;

    void SetUp() override
    {
        // The fake has to listen before the client is pointed at it, since one failed connect
        // turns the service off until the next reset.
        service = std::make_unique<FakeDiskService>(socketPath, image);
        ASSERT_TRUE(service->listening());
        CDeviceFile::setServicePath(socketPath);
        CDeviceFile::resetService();
    }

    // Filters a copy of the request list and keeps the order of arrival, so index 0 is the
    // earliest request of that kind.
    std::vector<FakeDiskService::Request> requestsOf(uint32_t opcode)
    {
        std::vector<FakeDiskService::Request> out;
        for (auto& r : service->requests())
            if (r.opcode == opcode)
                out.push_back(r);
        return out;
    }
    static int64_t seekPosition(const FakeDiskService::Request& r)
    {
        ox::ByteReader b(r.body);
        // Skips the file id. The high half is then read in a statement of its own, because C++
        // does not fix which operand of | is evaluated first.
        b.u32();
        uint64_t high = b.u32();
        return static_cast<int64_t>((high << 32) | b.u32());
    }
    static uint32_t readCount(const FakeDiskService::Request& r)
    {
        ox::ByteReader b(r.body);
        b.u32();
        return b.u32();
    }
};

TEST_F(DeviceFileService, OpenSendsThePathAndTheOpenValues)
{
    service->injectFault(kOpOpen, Fault::eRefuseOpen, 5);
    {
        CDeviceFile f;
        EXPECT_FALSE(f.open("/dev/fake0", kAccessRead, kShareAll, kOpenExisting, kFlagUnbuffered));
        // The error number from the refused reply must come through to the caller unchanged.
        EXPECT_EQ(f.getLastError(), 5u);
        EXPECT_FALSE(f.hasFile());
    }
    auto opens = requestsOf(kOpOpen);
    ASSERT_EQ(opens.size(), 1u);
    const auto& body = opens[0].body;
    // 512 bytes of path and four 32-bit values: 512 + 16 = 528.
    ASSERT_EQ(body.size(), 528u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data())), "/dev/fake0");
    // "/dev/fake0" takes 10 bytes; the rest of the path field must be zero, so no stray memory is
    // sent along.
    for (size_t i = 10; i < 512; ++i)
        ASSERT_EQ(body[i], 0) << i;
    ox::ByteReader values(body.data() + 512, 16);
    EXPECT_EQ(values.u32(), kAccessRead);
    EXPECT_EQ(values.u32(), kShareAll);
    EXPECT_EQ(values.u32(), kOpenExisting);
    EXPECT_EQ(values.u32(), kFlagUnbuffered);

    // A path of 512 bytes does not fit.
    CDeviceFile f;
    EXPECT_FALSE(f.open(std::string(512, 'a'), kAccessRead, kShareAll, kOpenExisting, 0));
    EXPECT_EQ(f.getLastError(), static_cast<uint32_t>(ENAMETOOLONG));
}

TEST_F(DeviceFileService, LastObjectSaysGoodbyeWithFourBytes)
{
    {
        CDeviceFile a;
        {
            CDeviceFile b;
            ASSERT_TRUE(b.open(imagePath, kAccessRead, kShareAll, kOpenExisting, 0));
            ASSERT_TRUE(b.close());
        }
        // Object a never opened a file, yet it keeps the connection up after b is gone: existing
        // objects count, not open files.
        EXPECT_TRUE(CDeviceFile::isServiceConnected());
    }
    EXPECT_FALSE(CDeviceFile::isServiceConnected());
    // The fake sees the goodbye once the client has closed its end.
    for (int i = 0; i < 200 && !service->sawGoodbye(); ++i)
        usleep(10000);
    EXPECT_TRUE(service->sawGoodbye());
    // The goodbye is the four-byte opcode alone, so nothing may follow it.
    EXPECT_EQ(service->bytesAfterGoodbye(), 0);
    EXPECT_EQ(requestsOf(kOpGoodbye).size(), 1u);
}

TEST_F(DeviceFileService, UnreachableServiceIsNeverTriedAgain)
{
    const std::string later = folder.file("later.sock");
    CDeviceFile::setServicePath(later);
    CDeviceFile::resetService();
    CDeviceFile f;
    // Falls back to the direct path.
    ASSERT_TRUE(f.open(imagePath, kAccessRead, kShareAll, kOpenExisting, kFlagUnbuffered));
    // The failed connect has switched the service off for the whole process, not just for f.
    EXPECT_FALSE(CDeviceFile::isServiceOn());
    FakeDiskService second(later, image);
    ASSERT_TRUE(second.listening());
    CDeviceFile g;
    ASSERT_TRUE(g.open(imagePath, kAccessRead, kShareAll, kOpenExisting, 0));
    std::vector<uint8_t> got(100);
    ASSERT_TRUE(g.seek(1000));
    ASSERT_TRUE(g.read(got.data(), 100));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), image.begin() + 1000));
    // The second service was listening at the very path in use, so no connection means that g read
    // its bytes by the direct path.
    EXPECT_EQ(second.connections(), 0);
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(g.close());
}

TEST_F(DeviceFileService, DirectOpenIsReadOnly)
{
    CDeviceFile::setServicePath(folder.file("none.sock"));
    CDeviceFile::resetService();
    CDeviceFile f;
    // The direct path refuses a request for write access itself with EACCES, although the file
    // exists.
    EXPECT_FALSE(f.open(imagePath, kAccessRead | kAccessWrite, kShareAll, kOpenExisting, 0));
    EXPECT_EQ(f.getLastError(), static_cast<uint32_t>(EACCES));
    EXPECT_FALSE(f.open(folder.file("missing.img"), kAccessRead, kShareAll, kOpenExisting, 0));
    EXPECT_EQ(f.getLastError(), static_cast<uint32_t>(ENOENT));
    uint8_t b;
    // After failed opens the object holds no file, so both read and close fail.
    EXPECT_FALSE(f.read(&b, 1));
    EXPECT_FALSE(f.close());
}

struct FaultCase {
    const char* name;
    uint32_t opcode;
    Fault fault;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeviceFileFault : public DeviceFileService, public ::testing::WithParamInterface<FaultCase> {};

// Each case spoils one reply and expects EPROTO, then a normal read over a second connection. A
// geometry fault has to be in place before drive.open, which asks for the geometry; a read fault
// is injected once the drive is open.
TEST_P(DeviceFileFault, BadReplyFailsAndTheNextRequestWorks)
{
    const FaultCase& c = GetParam();
    CPhysicalDrive drive;
    if (c.opcode == kOpGeometry) {
        service->injectFault(kOpGeometry, c.fault);
        EXPECT_FALSE(drive.open(0));
        EXPECT_FALSE(drive.isOpen());
        EXPECT_EQ(drive.getLastError(), static_cast<uint32_t>(EPROTO));
        // The fault was used up by the first attempt, so the same open now succeeds.
        ASSERT_TRUE(drive.open(0));
    } else {
        ASSERT_TRUE(drive.open(0));
        ASSERT_TRUE(drive.setPosition(4096, CPhysicalDrive::eFromStart));
        service->injectFault(kOpRead, c.fault);
        // The buffer is exactly the size asked for: an overrun shows under ASan.
        auto buffer = std::make_unique<uint8_t[]>(1000);
        EXPECT_FALSE(drive.read(buffer.get(), 1000));
        EXPECT_EQ(drive.getLastError(), static_cast<uint32_t>(EPROTO));
        // After a malformed reply the rest of the stream cannot be relied on, so the client drops
        // the connection. The service itself stays on, as checked below, and the next request
        // connects again.
        EXPECT_FALSE(CDeviceFile::isServiceConnected());
    }
    EXPECT_EQ(drive.getSize(), static_cast<int64_t>(image.size()));
    std::vector<uint8_t> got(3000);
    ASSERT_TRUE(drive.setPosition(5000, CPhysicalDrive::eFromStart));
    ASSERT_TRUE(drive.read(got.data(), 3000));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), image.begin() + 5000));
    // One connection that was dropped and one made for the retry.
    EXPECT_EQ(service->connections(), 2);
    EXPECT_TRUE(CDeviceFile::isServiceOn());
    if (c.opcode == kOpRead) {
        // On the new connection the file was opened again before the read.
        auto all = service->requests();
        std::vector<uint32_t> second;
        for (auto& r : all)
            if (r.connection == 2)
                second.push_back(r.opcode);
        ASSERT_GE(second.size(), 3u);
        // The old file id means nothing on a new connection, so an open has to come before any
        // seek or read.
        EXPECT_EQ(second[0], kOpOpen);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceFileFault,
                         ::testing::Values(FaultCase{"read too much", kOpRead, Fault::eTooMuchData},
                                           FaultCase{"read cut", kOpRead, Fault::eCutMidReply},
                                           FaultCase{"geometry length", kOpGeometry, Fault::eBadGeometryLength},
                                           FaultCase{"geometry cut", kOpGeometry, Fault::eCutMidReply}),
                         [](const auto& info) {
                             // GoogleTest does not allow spaces in test names, so "read cut"
                             // becomes "read_cut".
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == ' ')
                                     ch = '_';
                             return n;
                         });

TEST_F(DeviceFileService, StaleFileIsOpenedAgainAtItsPosition)
{
    CDeviceFile f;
    ASSERT_TRUE(f.open(imagePath, kAccessRead, kShareAll, kOpenExisting, 0));
    ASSERT_TRUE(f.seek(2048));
    service->injectFault(kOpRead, Fault::eCutMidReply);
    std::vector<uint8_t> got(512);
    // The failed read must leave the client's own position at 2048, whatever the service had
    // already advanced to.
    EXPECT_FALSE(f.read(got.data(), 512));
    // No seek: the next read continues where the position was.
    ASSERT_TRUE(f.read(got.data(), 512));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), image.begin() + 2048));
    auto seeks = requestsOf(kOpSeek);
    // One seek comes from the test, the other from the client restoring the position after it
    // opened the file again.
    ASSERT_EQ(seeks.size(), 2u);
    EXPECT_EQ(seeks[1].connection, 2);
    EXPECT_EQ(seekPosition(seeks[1]), 2048);
    // Closing a file of a dropped connection needs no request.
    service->injectFault(kOpRead, Fault::eTooMuchData);
    EXPECT_FALSE(f.read(got.data(), 10));
    const size_t before = service->requests().size();
    // The file's id ended with its connection, so there is nothing to tell the service; close
    // still succeeds and the request count stays the same.
    EXPECT_TRUE(f.close());
    EXPECT_EQ(service->requests().size(), before);
    EXPECT_FALSE(f.hasFile());
}

// ---- the sector cache, seen through the requests ----

TEST_F(DeviceFileService, SmallReadsLoadTheSectorsTheyNeed)
{
    CPhysicalDrive drive;
    ASSERT_TRUE(drive.open(0));
    EXPECT_EQ(drive.getSectorSize(), 512);
    EXPECT_EQ(drive.getSectorCount(), 64);
    // Drops the requests made by opening the drive, so the counts below cover the reads alone.
    service->clearRequests();
    uint8_t got[10];
    ASSERT_TRUE(drive.setPosition(510, CPhysicalDrive::eFromStart));
    ASSERT_TRUE(drive.read(got, 10));
    EXPECT_EQ(std::memcmp(got, image.data() + 510, 10), 0);
    auto reads = requestsOf(kOpRead);
    ASSERT_EQ(reads.size(), 1u);
    // Bytes 510..519 cross the boundary at 512, so sectors 0 and 1 are loaded in one request of
    // 1024 bytes from position 0.
    EXPECT_EQ(readCount(reads[0]), 1024u);
    EXPECT_EQ(seekPosition(requestsOf(kOpSeek).at(0)), 0);
    // The next 10 bytes come from the cache.
    ASSERT_TRUE(drive.read(got, 10));
    // Bytes 520..529 lie in sector 1, which is already loaded, so the number of read requests
    // stays at 1.
    EXPECT_EQ(std::memcmp(got, image.data() + 520, 10), 0);
    EXPECT_EQ(requestsOf(kOpRead).size(), 1u);
}

TEST_F(DeviceFileService, LongReadsLoadAtMost32Sectors)
{
    CPhysicalDrive drive;
    ASSERT_TRUE(drive.open(0));
    service->clearRequests();
    std::vector<uint8_t> got(40 * 512);
    ASSERT_TRUE(drive.read(got.data(), static_cast<int64_t>(got.size())));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), image.begin()));
    auto reads = requestsOf(kOpRead);
    // 40 sectors are split at the limit of 32, giving requests of 32 and 8 sectors.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(readCount(reads[0]), 32u * 512);
    EXPECT_EQ(readCount(reads[1]), 8u * 512);
}

TEST_F(DeviceFileService, ReadsStopAtTheLastSector)
{
    CPhysicalDrive drive;
    ASSERT_TRUE(drive.open(0));
    service->clearRequests();
    uint8_t got[10];
    ASSERT_TRUE(drive.setPosition(-10, CPhysicalDrive::eFromEnd));
    ASSERT_TRUE(drive.read(got, 10));
    EXPECT_EQ(std::memcmp(got, image.data() + image.size() - 10, 10), 0);
    auto reads = requestsOf(kOpRead);
    ASSERT_EQ(reads.size(), 1u);
    // The image is 32768 bytes long, so the read starts at 32758 in sector 63, the last one. Only
    // that sector is requested, at 63 * 512 = 32256.
    EXPECT_EQ(readCount(reads[0]), 512u);
    EXPECT_EQ(seekPosition(requestsOf(kOpSeek).at(0)), 63 * 512);
    // Past the end nothing is asked for.
    ASSERT_TRUE(drive.setPosition(-5, CPhysicalDrive::eFromEnd));
    // Only 5 bytes remain for a read of 10. The whole read fails instead of returning a part, and
    // no request is sent.
    EXPECT_FALSE(drive.read(got, 10));
    EXPECT_EQ(requestsOf(kOpRead).size(), 1u);
}

} // namespace

}  // namespace device_file_test
