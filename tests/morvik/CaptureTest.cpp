// The capture file: the stream header, then every group from the first key
// group on, biases as received and numbers and stamps rebased.
#include <gtest/gtest.h>

#include "MorvikTestSupport.h"
#include "support/TestSupport.h"

namespace capture_test {

using namespace morviktest;

namespace {
constexpr int32_t kPort = 80;

// Writes the value lowest byte first, as the stream stores its words: 0x1003 becomes 03 10 00 00.
// The caller must leave four bytes from `at`.
void putLe32(std::vector<uint8_t>& v, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        v[at + size_t(i)] = uint8_t(value >> (8 * i));
}
} // namespace

TEST(MorvikCapture, StartsAtTheFirstKeyGroup)
{
    oxtest::TempDir dir;
    const std::string path = dir.file("capture.bin");
    Collector c;
    PortGuard guard(kPort);
    HeaderOptions headerOpts;
    headerOpts.systemFormat = 0x1003;
    ASSERT_EQ(open(kPort, headerOpts), 1);
    EXPECT_EQ(Vubo_Strova_StartCapFile(kPort, nullptr), 0);
    ASSERT_EQ(Vubo_Strova_StartCapFile(kPort, path.c_str()), 1);
    // A capture is already running on the port, so a second start is refused and the first file
    // goes on.
    EXPECT_EQ(Vubo_Strova_StartCapFile(kPort, dir.file("second.bin").c_str()), 0);
    ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, c.user()), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    StreamWriter w(headerOpts);
    w.simpleGroup(0x1003, 1, 300, 1, 160); // before the key: skipped, not written
    w.simpleGroup(0x1001, 1, 300, 1, 160);
    w.simpleGroup(0x1003, 1, 300, 1, 160);
    w.simpleGroup(0x1003, 1, 300, 1, 160);
    ASSERT_TRUE(push(kPort, w.bytes()));
    // Three pictures mean that the key group and the two groups after it have been through the
    // decode thread, so stopping now cannot cut the file short.
    ASSERT_TRUE(c.waitPictures(3));
    ASSERT_EQ(Vubo_Strova_StopCapFile(kPort), 1);

    std::vector<uint8_t> expected = header(headerOpts);
    const auto& groups = w.groups();
    const size_t from = groups[1].offset;
    std::vector<uint8_t> body(w.bytes().begin() + long(from), w.bytes().end());
    // The frame number lies at byte 4 of a group and the stamp at byte 8. Both become differences
    // from the first key group, which therefore holds 0 in each; the other bytes must match the
    // stream exactly.
    for (size_t g = 1; g < groups.size(); ++g) {
        const size_t at = groups[g].offset - from;
        putLe32(body, at + 4, uint32_t(groups[g].frameNumber - groups[1].frameNumber));
        putLe32(body, at + 8, uint32_t(groups[g].stamp - groups[1].stamp));
    }
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(oxtest::readFile(path), expected);
    EXPECT_EQ(Vubo_Strova_StartCapFile(kPort, dir.file("missing/dir/x.bin").c_str()), 0);
}

}  // namespace capture_test
