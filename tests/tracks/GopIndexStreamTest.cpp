// GOP records made from ffmpeg streams: what the GOP index finds in them (the
// set-up block, then each entry's payload bytes) must decode to the very
// frames of the source stream.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "GopIndexStreams.h"
#include "core/data/ByteStream.h"
#include "support/TestSupport.h"
#include "tracks/records/GopIndex.h"

namespace gop_index_stream_test {

namespace {

// One encoder run together with the record layout that wraps its output. The field bidirectional
// is compared with the kinds really found, so it has to agree with the -bf setting in encoder.
struct StreamCase {
    const char* name;
    gopstream::Codec codec;
    const char* encoder; // ffmpeg output options
    const char* format;  // elementary stream format for ffmpeg
    const char* size;
    uint16_t version;
    uint8_t recordSize;
    bool bidirectional; // the encoder settings make B-frames
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// The md5 of every decoded frame, in output order.
std::vector<std::string> frameMd5(const std::string& file, const char* format, std::string& log)
{
    std::string out;
    // Error output is merged into the same text, so log explains a failed run. A failure returns
    // an empty list, which callers have to tell apart from a good result by its size.
    int rc = oxtest::runCommand("ffmpeg -v error -f " + std::string(format) + " -i '" + file +
                                    "' -f framemd5 - 2>&1",
                                &out);
    log = out;
    std::vector<std::string> sums;
    if (rc != 0)
        return sums;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last comma-separated field. A line without a comma is kept whole,
        // because npos + 1 is 0, so a stray message changes the count.
        sums.push_back(line.substr(line.rfind(',') + 1));
    }
    return sums;
}

// Turns the dump off and closes its files, also when a test stops early.
struct DumpOff {
    std::vector<uint8_t> record;
    ~DumpOff() { close(); }
    void close()
    {
        // Turning the switch off does not close the files by itself; the next buildFrameList call
        // does. That is why a spare record is kept, and clearing it makes a second close, from the
        // destructor, skip the build.
        CGopIndex::setRawDump(false);
        if (record.empty())
            return;
        CGopIndex index;
        GopDescription d;
        GopPayload payload;
        index.buildFrameList(d, payload, record.data(), record.size());
        record.clear();
    }
};

class GopIndexStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(GopIndexStream, PayloadsDecodeLikeTheSource)
{
    const StreamCase& c = GetParam();
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not installed";
    oxtest::TempDir dir;
    oxtest::ScopedDataHome home;
    const std::string source = dir.file("source.es");
    std::string out;
    int rc = oxtest::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::string(c.size) +
                                    ":rate=25 -frames:v 40 -pix_fmt yuv420p " + c.encoder + " -f " + c.format + " '" +
                                    source + "' 2>&1",
                                &out);
    ASSERT_EQ(rc, 0) << out;

    std::vector<uint8_t> stream = oxtest::readFile(source);
    std::vector<gopstream::Gop> gops;
    std::string error;
    ASSERT_TRUE(gopstream::splitStream(stream, c.codec, gops, error)) << error;
    // The dump, the sequence numbers and the repeated stream headers need several GOPs to be
    // exercised; 40 frames at the -g values used give at least three.
    ASSERT_GE(gops.size(), 3u);

    gopstream::RecordOptions options;
    options.codec = c.codec;
    options.version = c.version;
    options.recordSize = c.recordSize;
    options.lastGopNumber = static_cast<uint32_t>(gops.size() - 1);
    const gopstream::KindCodes codes = gopstream::kindCodesFor(c.codec);

    // Declared after home, so it is destroyed first and the dump files are closed while the
    // temporary data home still exists.
    DumpOff dumpOff;
    dumpOff.record = gopstream::buildRecord(gops[0], 0, 0, options, error);
    CGopIndex::setRawDump(true);
    std::vector<uint8_t> rebuilt;
    uint32_t sequence = 0;
    bool sawBidirectional = false;
    for (uint32_t g = 0; g < gops.size(); ++g) {
        SCOPED_TRACE("GOP " + std::to_string(g));
        std::vector<uint8_t> record = gopstream::buildRecord(gops[g], g, sequence, options, error);
        ASSERT_FALSE(record.empty()) << error;

        CGopIndex index;
        GopDescription d;
        std::vector<GopFrameEntry> entries;
        GopPayload payload;
        payload.entries = &entries;
        ASSERT_EQ(index.buildFrameList(d, payload, record.data(), record.size()), kGopBuilt);

        const size_t frames = gops[g].frames.size();
        ASSERT_EQ(entries.size(), frames);
        EXPECT_EQ(d.fourCC, c.codec == gopstream::Codec::H264 ? ox::fourCC("H264") : ox::fourCC("MPG4"));
        EXPECT_TRUE(d.isComplete);
        EXPECT_EQ(d.minSequence, sequence);
        // Picture number and GOP position are both the GOP number; the first is 0.
        EXPECT_EQ(d.firstFrame, 0);
        ASSERT_EQ(payload.setupLength, gops[g].setup.size());
        EXPECT_TRUE(std::equal(gops[g].setup.begin(), gops[g].setup.end(), payload.setupData));
        // The set-up block goes in once, from the first GOP, because the dump compared below holds
        // it once as well.
        if (g == 0)
            rebuilt.assign(payload.setupData, payload.setupData + payload.setupLength);

        for (size_t i = 0; i < frames; ++i) {
            const GopFrameEntry& e = entries[i];
            const gopstream::Frame& f = gops[g].frames[i];
            // Has to hold before the next line copies, since position and length come from the
            // parsed table and are used as raw pointer offsets into the payload.
            ASSERT_LE(e.position + e.length, static_cast<uint64_t>(payload.dataLength));
            rebuilt.insert(rebuilt.end(), payload.data + e.position, payload.data + e.position + e.length);
            // Entry kinds are 1 for key, 2 for predicted and 4 for the rest, whichever code set
            // the codec uses.
            uint32_t kind = f.kindCode == codes.key ? 1u : f.kindCode == codes.predicted ? 2u : 4u;
            EXPECT_EQ(e.kind, kind);
            sawBidirectional |= kind == 4;
            // The expected number multiplies by this GOP's own frame count, so it is no running
            // count: a GOP 3 with four frames starts at 12. The running count is the sequence
            // number.
            EXPECT_EQ(e.frameNumber, int64_t(g) * int64_t(frames) + int64_t(i));
            EXPECT_EQ(e.sequence, sequence + i);
            // The frame's own block: the tool's 10020 text under 2140.
            std::string text = gopstream::blockText(g, static_cast<uint32_t>(i));
            // Skips the item's 16-bit length and 16-bit tag; the text behind them ends with a zero
            // byte.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.block.data() + 4)), text);
        }
        EXPECT_EQ(entries.front().kind, 1u);
        sequence += static_cast<uint32_t>(frames);
    }
    // The files have to be closed before they are read back below.
    dumpOff.close();
    EXPECT_EQ(sawBidirectional, c.bidirectional);

    const std::string rebuiltFile = dir.file("rebuilt.es");
    oxtest::writeFile(rebuiltFile, rebuilt);

    std::string log;
    std::vector<std::string> expected = frameMd5(source, c.format, log);
    // Guards the comparison that follows: two failed decodes would give two empty lists, which are
    // equal.
    ASSERT_EQ(expected.size(), 40u) << log;
    std::vector<std::string> actual = frameMd5(rebuiltFile, c.format, log);
    EXPECT_EQ(actual, expected) << log;

    // The raw dump holds the same bytes: the set-up block, then each payload
    // (the entries of a GOP cover its payload without a gap).
    EXPECT_EQ(oxtest::readFile((home.path() / "stream.dat").string()), rebuilt);
    std::vector<uint8_t> idx = oxtest::readFile((home.path() / "stream.idx").string());
    // One 32-bit length for the set-up block and one for each GOP, so 4 GOPs give 20 bytes.
    EXPECT_EQ(idx.size(), 4 * (gops.size() + 1));
}

// Record size 34 is a table entry without padding and 255 the most its 8-bit field can hold. For
// x264, scenecut=0 keeps extra key frames out, and b-adapt=0 makes the use of B-frames independent
// of the picture content.
const StreamCase kCases[] = {
    {"H264", gopstream::Codec::H264,
     "-c:v libx264 -preset veryfast -g 12 -bf 2 -x264-params b-adapt=0:scenecut=0", "h264", "176x144", 1, 36, true},
    {"H264OddSizeVersion2", gopstream::Codec::H264,
     "-c:v libx264 -profile:v baseline -g 10 -x264-params scenecut=0 -bf 0", "h264", "170x98", 2, 34, false},
    {"Mpeg4", gopstream::Codec::Mpeg4, "-c:v mpeg4 -g 12 -bf 2 -q:v 4 -flags +bitexact", "m4v", "176x144", 1, 40, true},
    {"Mpeg4WithUserData", gopstream::Codec::Mpeg4, "-c:v mpeg4 -g 8 -bf 1 -q:v 6", "m4v", "130x90", 1, 255, true},
};

INSTANTIATE_TEST_SUITE_P(Ffmpeg, GopIndexStream, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

} // namespace

}  // namespace gop_index_stream_test
