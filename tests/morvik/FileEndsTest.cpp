// The file-ends scan over stream files made by the stream writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "MorvikTestSupport.h"
#include "morvik/port/stream/FileEnds.h"

namespace file_ends_test {

using namespace morviktest;
using morvikstream::GroupSpec;

namespace {

// Serves a byte vector through the interface that the scan reads from, so the tests need no file
// on disk. It owns its copy of the bytes.
class MemoryFile : public morvik::FileSource {
public:
    explicit MemoryFile(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    uint32_t size() override { return uint32_t(m_bytes.size()); }
    uint32_t readAt(uint32_t position, uint8_t* destination, uint32_t count) override
    {
        // Besides answering a read at the end with 0, this keeps the unsigned subtraction below
        // from wrapping. A read across the end is shortened: 40 bytes asked for at position 90 of
        // 100 give 10.
        if (position >= m_bytes.size())
            return 0;
        const uint32_t n = std::min<uint32_t>(count, uint32_t(m_bytes.size() - position));
        std::memcpy(destination, m_bytes.data() + position, n);
        return n;
    }

private:
    std::vector<uint8_t> m_bytes;
};

} // namespace

TEST(MorvikFileEnds, FirstAndLastKeyGroups)
{
    StreamWriter w(HeaderOptions{});
    w.garbage(333);
    // Groups 1, 6, 11 and 16 are key groups. Group 0 comes before the first one and groups 17 to
    // 19 after the last, so the scan has to step over ordinary groups at both ends.
    for (int i = 0; i < 20; ++i)
        w.simpleGroup(i % 5 == 1 ? 0x1001 : 0x1003, 1, 400);
    MemoryFile file(w.bytes());
    morvik::FileEnds ends;
    ASSERT_EQ(morvik::scanFileEnds(file, 40, false, ends), 0);
    const auto& groups = w.groups();
    EXPECT_EQ(ends.dataStart, groups[1].offset); // the first key group
    // The file stores frame numbers with 0x1000 added, while the writer's list holds them without
    // it.
    EXPECT_EQ(ends.firstFrameNumber, groups[1].frameNumber + 0x1000);
    EXPECT_EQ(ends.firstStamp, groups[1].stamp);
    EXPECT_EQ(ends.lastKeyPosition, groups[16].offset);
    EXPECT_EQ(ends.lastStamp, groups[16].stamp);
    EXPECT_EQ(ends.fileTime, groups[16].stamp - groups[1].stamp);
    // The total is the plain distance between the two key groups, 15 for groups 1 and 16. The file
    // time above is likewise a difference, in stamp units and not in milliseconds.
    EXPECT_EQ(ends.totalFrames, groups[16].frameNumber - groups[1].frameNumber - 1 + 1);
    EXPECT_FALSE(ends.olderKeyKind);
}

TEST(MorvikFileEnds, CutLastGroupAndLargeFiles)
{
    StreamWriter w(HeaderOptions{});
    // More than one scan window: the end is read from the file's last bytes.
    for (int i = 0; i < 900; ++i)
        w.simpleGroup(i % 10 == 0 ? 0x1001 : 0x1003, 1, 4000);
    auto bytes = w.bytes();
    // Keeps the test meaningful: if the scan window ever grew beyond this file, one window would
    // cover it and the separate read of the end would go untested.
    ASSERT_GT(bytes.size(), morvik::kFileScanBytes);
    bytes.resize(bytes.size() - 100); // an interrupted capture
    MemoryFile file(bytes);
    morvik::FileEnds ends;
    ASSERT_EQ(morvik::scanFileEnds(file, 40, false, ends), 0);
    EXPECT_EQ(ends.dataStart, w.groups()[0].offset);
    // The cut falls into group 899, an ordinary one, so the last key group stays 890.
    EXPECT_EQ(ends.lastKeyPosition, w.groups()[890].offset);
}

TEST(MorvikFileEnds, NoUsableGroup)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool audioOnly;
        int32_t result;
    };
    StreamWriter onlyPredicted(HeaderOptions{});
    for (int i = 0; i < 5; ++i)
        onlyPredicted.simpleGroup(0x1003, 1);
    StreamWriter audio(HeaderOptions{});
    // One group without pictures and not of the key type 0x1001. It counts because the scan is
    // told that the stream is audio-only.
    audio.simpleGroup(0x1003, 0, 0, 1, 160);
    StreamWriter keyCut(HeaderOptions{});
    keyCut.simpleGroup(0x1001, 1, 500);
    auto cut = keyCut.bytes();
    cut.resize(cut.size() - 10);
    StreamWriter older(HeaderOptions{});
    GroupSpec g;
    g.subNumber = 1; // the older key kind
    g.frames.push_back({0x1003, 1, 0, older.payload(10)});
    older.group(g);
    const Case cases[] = {
        {"predicted groups only", onlyPredicted.bytes(), false, MORVIK_ERR_NO_GROUP},
        {"audio-only stream takes any group", audio.bytes(), true, 0},
        {"the only key group cut off", cut, false, MORVIK_ERR_NO_GROUP},
        {"header only", std::vector<uint8_t>(40, 0), false, MORVIK_ERR_NO_GROUP},
        {"empty", {}, false, MORVIK_ERR_NO_GROUP},
        {"older key kind", older.bytes(), false, 0},
    };
    for (const Case& c : cases) {
        MemoryFile file(c.bytes);
        morvik::FileEnds ends;
        EXPECT_EQ(morvik::scanFileEnds(file, 40, c.audioOnly, ends), c.result) << c.name;
    }
    // The table compares results only, so the older file is scanned once more to see the flag.
    MemoryFile file(older.bytes());
    morvik::FileEnds ends;
    morvik::scanFileEnds(file, 40, false, ends);
    EXPECT_TRUE(ends.olderKeyKind);
}

}  // namespace file_ends_test
