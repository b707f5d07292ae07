/*
 * Checks positioned reads of a RawDevice against a known file image, once with and once without
 * unbuffered access, and which kinds of file it opens. Calls return 0 or an errno value, and the
 * number of bytes read comes back separately. A read starts at the position set by seek() and
 * moves it on.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/outside/diskaccess/RawDevice.h"
#include "support/TestSupport.h"

namespace raw_device_test {

namespace {

std::vector<uint8_t> bytes(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
}

class RawDeviceTest : public ::testing::TestWithParam<bool> {
protected:
    oxtest::TempDir dir;
    std::string path = dir.file("disk.img");
    // Twenty whole sectors and a tail of 100 bytes, 10340 bytes in all; geometry() counts only the
    // whole ones.
    std::vector<uint8_t> image = bytes(20 * 512 + 100);
    void SetUp() override { oxtest::writeFile(path, image); }
};

TEST_P(RawDeviceTest, ReadsAlignedAndUnalignedRanges)
{
    oxdisk::RawDevice d;
    ASSERT_EQ(d.open(path, GetParam()), 0);
    uint32_t sectorBytes = 0;
    uint64_t sectors = 0;
    ASSERT_EQ(d.geometry(sectorBytes, sectors), 0);
    EXPECT_EQ(sectorBytes, 512u);
    EXPECT_EQ(sectors, 20u);
    struct Range {
        int64_t at;
        size_t count;
    };
    // Aligned reads first; an unaligned one makes an unbuffered device fall
    // back to the page cache, after which everything still reads.
    for (Range r : {Range{0, 512}, Range{4096, 4096}, Range{1, 3}, Range{513, 1000}, Range{0, 10 * 512}}) {
        std::vector<uint8_t> got(r.count);
        size_t n = 0;
        ASSERT_EQ(d.seek(r.at), 0);
        ASSERT_EQ(d.read(got.data(), r.count, n), 0) << r.at;
        ASSERT_EQ(n, r.count);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), image.begin() + r.at)) << r.at;
        EXPECT_EQ(d.position(), r.at + static_cast<int64_t>(r.count));
    }
    // At the end of the file fewer bytes arrive.
    std::vector<uint8_t> tail(1000);
    size_t n = 0;
    ASSERT_EQ(d.seek(20 * 512), 0);
    ASSERT_EQ(d.read(tail.data(), tail.size(), n), 0);
    // 1000 bytes are asked for at 10240, where 100 are left. A short read is a success, so callers
    // must look at n.
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(d.seek(-1), EINVAL);
    EXPECT_EQ(d.close(), 0);
    EXPECT_EQ(d.read(tail.data(), 1, n), EBADF);
}

INSTANTIATE_TEST_SUITE_P(Unbuffered, RawDeviceTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unbuffered" : "Buffered"; });

TEST(RawDevice, OnlyFilesAndBlockDevicesOpen)
{
    oxtest::TempDir dir;
    oxdisk::RawDevice d;
    EXPECT_EQ(d.open(dir.path().string(), false), EISDIR);
    // A character device is neither a regular file nor a block device.
    EXPECT_EQ(d.open("/dev/null", false), ENODEV);
    EXPECT_EQ(d.open(dir.file("missing"), true), ENOENT);
    // Failed opens leave the object closed.
    EXPECT_FALSE(d.isOpen());
}

} // namespace

}  // namespace raw_device_test
