// The H.264 byte-stream rebuild: tables of groups into NAL units, and the
// rebuilt parameter sets and slice headers read back by ffmpeg's
// trace_headers bitstream filter.
#include <gtest/gtest.h>

#include <mutex>
#include <cctype>

#include "MorvikTestSupport.h"
#include "morvik/port/play/H264Rebuild.h"
#include "support/TestSupport.h"

namespace h264_rebuild_test {

using namespace morviktest;
using morvik::rebuildGroup;

namespace {

// Stores value least significant byte first, so 0x1001 becomes 01 10 00 00. It overwrites in place
// and never grows v, so at + 4 must not exceed v.size().
void put32(std::vector<uint8_t>& v, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        v[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// Bits written most significant first, for test slices.
struct Bits {
    std::vector<uint8_t> bytes;
    int count = 0;
    void bit(uint32_t b)
    {
        // A fresh zero byte is appended whenever count is a multiple of 8, so back() below is
        // valid even for the very first bit.
        if (count % 8 == 0)
            bytes.push_back(0);
        // The first bit of a byte lands in 0x80 and the eighth in 0x01. Masking with 1 lets
        // callers pass a shifted value without clearing its upper bits.
        bytes.back() = uint8_t(bytes.back() | (b & 1) << (7 - count % 8));
        ++count;
    }
    void bits(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            bit(v >> i);
    }
    // Unsigned Exp-Golomb code: v + 1 in binary, preceded by one zero for each bit after its
    // leading 1. For v = 7, x is 8 and n is 3, giving 000 1000.
    void ue(uint32_t v)
    {
        // Widened to 64 bits so that adding 1 to the largest uint32_t does not wrap to zero.
        const uint64_t x = uint64_t(v) + 1;
        int n = 0;
        while (x >> (n + 1))
            ++n;
        bits(0, n);
        for (int i = n; i >= 0; --i)
            bit(uint32_t(x >> i));
    }
};

// A bare slice: the header fields the rebuild reads, a plausible rest of the
// slice header, then filler data.
std::vector<uint8_t> slice(uint32_t sliceType, uint32_t frameNum, size_t filler = 16)
{
    Bits b;
    b.bit(1); // first_mb_in_slice 0
    b.ue(sliceType);
    b.bit(1); // pic_parameter_set_id 0
    // The 11 bits here and the 14 bits of pic_order_cnt_lsb must match the widths announced by the
    // rebuilt SPS, which the ffmpeg test checks. A frameNum of 2048 or more would lose its upper
    // bits.
    b.bits(frameNum, 11);
    const bool idr = sliceType % 5 == 2 && frameNum == 0;
    if (idr)
        b.ue(0);      // idr_pic_id
    b.bits(0, 14);    // pic_order_cnt_lsb
    if (sliceType % 5 == 1)
        b.bit(1);     // direct_spatial_mv_pred_flag
    if (sliceType % 5 != 2) {
        b.bit(0);     // num_ref_idx_active_override_flag
        b.bit(0);     // ref_pic_list_modification_flag_l0
        if (sliceType % 5 == 1)
            b.bit(0); // ..._l1
    }
    if (idr) {
        b.bit(0); // no_output_of_prior_pics_flag
        b.bit(0); // long_term_reference_flag
    } else if (sliceType % 5 != 1) {
        // B slices skip this flag because they are rebuilt with nal_ref_idc 0, and the marking
        // syntax exists only in reference pictures.
        b.bit(0); // adaptive_ref_pic_marking_mode_flag
    }
    b.ue(0); // slice_qp_delta (se 0)
    // A set bit, then zeros up to the byte boundary, so the last header byte is never zero and the
    // filler starts on a whole byte.
    b.bit(1);
    while (b.count % 8)
        b.bit(0);
    // With the 16 or 40 filler bytes used here the values run upward from 0x5A and never reach
    // zero, so the filler cannot form a start code or need an emulation prevention byte.
    for (size_t i = 0; i < filler; ++i)
        b.bytes.push_back(uint8_t(0x5A + i));
    return b.bytes;
}

struct Frame {
    uint32_t flags;
    std::vector<uint8_t> payload;
    uint16_t type = 0x1003;
};

std::vector<uint8_t> group(int32_t type, const std::vector<Frame>& frames)
{
    // A 48-byte group header comes first, then for each frame a 20-byte header followed directly
    // by its payload.
    std::vector<uint8_t> g(48, 0);
    put32(g, 0, 1);
    put32(g, 8, 640);
    put32(g, 12, 0x1000);
    // The frame count is stored with 0x1000 added: two frames give 0x1002.
    put32(g, 16, uint32_t(0x1000 + frames.size()));
    put32(g, 24, uint32_t(type));
    put32(g, 28, 0x1000 + 25);
    for (const Frame& f : frames) {
        std::vector<uint8_t> fh(20, 0);
        fh[0] = uint8_t(f.type);
        fh[1] = uint8_t(f.type >> 8);
        put32(fh, 8, f.flags);
        put32(fh, 16, uint32_t(f.payload.size()));
        g.insert(g.end(), fh.begin(), fh.end());
        g.insert(g.end(), f.payload.begin(), f.payload.end());
    }
    return g;
}

// The header bytes of the NAL units in an Annex B stream.
std::vector<uint8_t> nalHeaders(const uint8_t* p, int32_t n)
{
    std::vector<uint8_t> out;
    // Only four-byte start codes count. The bound keeps the header byte p[i + 4] inside the
    // stream, and a length of 0 gives an empty list, which is what the refused cases expect.
    for (int32_t i = 0; i + 4 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 1)
            out.push_back(p[i + 4]);
    return out;
}

} // namespace

TEST(MorvikH264Rebuild, GroupsIntoNalUnits)
{
    struct Case {
        const char* name;
        int32_t type;
        std::vector<Frame> frames;
        bool call;
        int32_t error;
        std::vector<uint8_t> headers;
    };
    // The low five bits of a header are the NAL type and the two above them nal_ref_idc: 0x67 is
    // an SPS, 0x68 a PPS, 0x65 an IDR slice, 0x41 a reference slice and 0x01 a B slice nobody
    // refers to. Parameter sets follow the group type 0x1001, not the slice, so the second row has
    // them without an IDR.
    const Case cases[] = {
        {"key group: SPS, PPS, IDR", 0x1001, {{0x10, slice(7, 0)}}, true, 0, {0x67, 0x68, 0x65}},
        {"I slice with frame_num 5", 0x1001, {{0x10, slice(2, 5)}}, true, 0, {0x67, 0x68, 0x41}},
        {"P and B, no parameter sets", 0x1004, {{0x10, slice(0, 3)}, {0x10, slice(6, 4)}}, true, 0, {0x41, 0x01}},
        {"no bare-slice flag", 0x1003, {{0x00, slice(0, 3)}}, true, MORVIK_ERR_NOT_BARE_SLICE, {}},
        {"audio frame without the flag", 0x1003, {{0x10, slice(0, 3)}, {0x00, {1, 2, 3}, 0x1001}}, true,
         MORVIK_ERR_NOT_BARE_SLICE, {}},
        {"SP slice cannot be classified", 0x1003, {{0x10, slice(3, 3)}}, true, MORVIK_ERR_REBUILD, {}},
        {"payload too short for a header", 0x1003, {{0x10, {0x80}}}, true, MORVIK_ERR_REBUILD, {}},
        {"group type 0x1006", 0x1006, {{0x10, slice(0, 3)}}, false, 0, {}},
    };
    std::vector<uint8_t> out(4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto g = group(c.type, c.frames);
        // The output buffer is shared by all cases and keeps bytes from earlier ones, so only
        // r.length tells what belongs to this case.
        const auto r = rebuildGroup(g.data(), int32_t(g.size()), out.data(), int32_t(out.size()), 352, 288);
        EXPECT_EQ(r.call, c.call);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(nalHeaders(out.data(), r.length), c.headers);
        if (c.error) {
            EXPECT_EQ(r.length, 0);
        }
    }
    // A frame that runs past the group.
    auto g = group(0x1003, {{0x10, slice(0, 1)}});
    // Offset 48 + 16 is the payload length in the first frame header. The whole group is 89 bytes
    // (48 + 20 + 21), so 5000 points far past its end.
    put32(g, 48 + 16, 5000);
    EXPECT_EQ(rebuildGroup(g.data(), int32_t(g.size()), out.data(), 4096, 352, 288).error, MORVIK_ERR_REBUILD);
    // Not a group, or as long as the output: nothing.
    g = group(0x1003, {{0x10, slice(0, 1)}});
    EXPECT_FALSE(rebuildGroup(g.data(), int32_t(g.size()), out.data(), int32_t(g.size()), 352, 288).call);
    g[0] = 2;
    EXPECT_FALSE(rebuildGroup(g.data(), int32_t(g.size()), out.data(), 4096, 352, 288).call);
}

TEST(MorvikH264Rebuild, EmulationPreventionAndTheOutputBound)
{
    std::vector<uint8_t> payload = slice(0, 1, 0);
    // The bare slice is E0 04 00 01 80. It needs no escaping, and its nonzero last byte means the
    // zeros appended next start a new run.
    const size_t at = payload.size();
    payload.insert(payload.end(), {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x07});
    const auto g = group(0x1003, {{0x10, payload}});
    std::vector<uint8_t> out(4096);
    const auto r = rebuildGroup(g.data(), int32_t(g.size()), out.data(), int32_t(out.size()), 352, 288);
    ASSERT_EQ(r.error, 0);
    // Skips the four-byte start code, the NAL header and the unescaped slice header: 5 + 5 puts
    // the tail at offset 10.
    const std::vector<uint8_t> tail(out.begin() + 5 + long(at), out.begin() + r.length);
    // A 03 goes in before any byte of 3 or less that follows two zeros, and the zero count then
    // restarts. That is why the final 03 stays as it is: only one zero stands between it and the
    // last inserted 03.
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x03,
                                          0x07}));

    // Zero bytes that would fill the output twice over: refused, nothing
    // written past the output (ASan watches the exact-size buffer).
    std::vector<uint8_t> zeros = slice(0, 1, 0);
    zeros.resize(3000, 0);
    const auto big = group(0x1003, {{0x10, zeros}});
    // The group is 3068 bytes and the output 3268, large enough to pass the check on the output
    // length. The 2995 zeros need 1497 inserted bytes, about 4500 in all, so the rebuild itself
    // must run out of room: the call is still made, with an error and length 0.
    std::vector<uint8_t> exact(big.size() + 200);
    const auto r2 = rebuildGroup(big.data(), int32_t(big.size()), exact.data(), int32_t(exact.size()), 352, 288);
    EXPECT_TRUE(r2.call);
    EXPECT_EQ(r2.error, MORVIK_ERR_REBUILD);
    EXPECT_EQ(r2.length, 0);
}

namespace {
// Guards the vectors below, which onH264 fills during playback while the test polls them.
std::mutex g_lock;
std::vector<uint8_t> g_stream;
std::vector<MorvikH264Record> g_records;
std::vector<int32_t> g_lengths;
void onH264(int32_t, const uint8_t* buffer, int32_t length, const MorvikH264Record* record, int32_t, int32_t)
{
    std::lock_guard lock(g_lock);
    // A failed rebuild arrives with length 0: it adds nothing to the stream but still counts as a
    // record and a length.
    g_stream.insert(g_stream.end(), buffer, buffer + length);
    g_records.push_back(*record);
    g_lengths.push_back(length);
}
} // namespace

TEST(MorvikH264Rebuild, PortRebuildsWhatFfmpegReads)
{
    constexpr int32_t kPort = 44;
    PortGuard guard(kPort);
    // Registration is refused on a port that is not open, and accepted between open and play.
    EXPECT_EQ(Vubo_Strova_ExtractH264CallBack(kPort, 1, onH264), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    ASSERT_EQ(Vubo_Strova_ExtractH264CallBack(kPort, 1, onH264), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    StreamWriter w(HeaderOptions{});
    const int frameNums[] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
        morvikstream::GroupSpec g;
        g.type = i == 0 ? 0x1001 : 0x1003;
        g.frameNumber = i;
        g.stamp = 100 + 3 * i;
        // Slice type 7 with frame_num 0 makes the first group an IDR picture; the type 5 slices
        // after it are P slices.
        g.frames.push_back({uint16_t(i == 0 ? 0x1003 : 0x1004), 0, 0x10,
                            slice(i == 0 ? 7u : 5u, uint32_t(frameNums[i]), 40)});
        w.group(g);
    }
    morvikstream::GroupSpec other; // not rebuilt: no call
    other.type = 0x1006;
    other.frameNumber = 4;
    other.frames.push_back({0x1004, 0, 0x10, slice(0, 4)});
    w.group(other);
    w.skipFrames(5);
    w.simpleGroup(0x1003, 1); // frames without the bare-slice flag
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_TRUE(waitFor([] {
        std::lock_guard lock(g_lock);
        // Five calls: four rebuilt groups and the failed simple group. The 0x1006 group between
        // them makes none, which is why the failure is at index 4.
        return g_lengths.size() >= 5;
    }));
    // Stop comes before the lock is taken. Holding g_lock across it could block a running onH264
    // while Stop waits for its thread.
    Vubo_Strova_Stop(kPort);
    std::lock_guard lock(g_lock);
    ASSERT_GE(g_records.size(), 5u);
    EXPECT_EQ(g_records[0].paddedWidth, 352);
    EXPECT_EQ(g_records[0].paddedHeight, 288);
    // Stamps count 1/64 second, so 100 becomes 1562 ms.
    EXPECT_EQ(g_records[0].stampMs, 100 * 1000 / 64);
    EXPECT_EQ(g_records[0].groupType, 0x1001);
    EXPECT_EQ(g_records[0].frameRate, 0x1000 + 25);
    EXPECT_EQ(g_lengths[4], 0); // the simple group's frames carry no flag
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_NOT_BARE_SLICE);

    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "no ffmpeg";
    oxtest::TempDir dir;
    const std::string path = dir.file("rebuilt.h264");
    oxtest::writeFile(path, g_stream);
    std::string trace;
    // Copying the stream means the filler is never decoded as picture data; only the headers are
    // parsed. The trace goes to stderr, hence the redirect.
    oxtest::runCommand("ffmpeg -hide_banner -loglevel trace -i " + path +
                           " -c:v copy -bsf:v trace_headers -f null - 2>&1",
                       &trace);
    // Lines of the form "<space>name<spaces>0101 = value".
    auto field = [&](const std::string& name) {
        std::vector<long> values;
        for (size_t at = trace.find(name); at != std::string::npos; at = trace.find(name, at + 1)) {
            // Rejects a name that is only the end of a longer one, such as frame_num inside
            // log2_max_frame_num_minus4.
            if (at == 0 || !std::isspace(static_cast<unsigned char>(trace[at - 1])))
                continue;
            size_t p = at + name.size();
            const size_t spaces = p;
            while (p < trace.size() && trace[p] == ' ')
                ++p;
            const size_t bits = p;
            while (p < trace.size() && (trace[p] == '0' || trace[p] == '1'))
                ++p;
            // Needs at least one space, at least one binary digit and then " = ", as in
            // "profile_idc 01001101 = 77". Other mentions of the name in the log are skipped.
            if (p == spaces || bits == spaces || p == bits || trace.compare(p, 3, " = ") != 0)
                continue;
            p += 3;
            const size_t digits = p + (p < trace.size() && trace[p] == '-' ? 1 : 0);
            if (digits >= trace.size() || !std::isdigit(static_cast<unsigned char>(trace[digits])))
                continue;
            // std::stol stops at the first character after the number, and the digit check above
            // keeps it from throwing on text.
            values.push_back(std::stol(trace.substr(p, 24)));
        }
        return values;
    };
    // ffmpeg traces the parameter sets it took as extradata too.
    auto only = [&](const std::string& name, long value) {
        const auto values = field(name);
        // Without this check a field missing from the trace would pass, since the loop would have
        // nothing to compare.
        EXPECT_FALSE(values.empty()) << name;
        for (long v : values)
            EXPECT_EQ(v, value) << name;
    };
    only("profile_idc", 77);
    only("level_idc", 21);
    // 7 + 4 gives the 11 bits that slice() writes for frame_num, and 10 + 4 below the 14 bits of
    // pic_order_cnt_lsb. With other widths, every later slice field would be read from the wrong
    // position.
    only("log2_max_frame_num_minus4", 7);
    only("pic_order_cnt_type", 0);
    only("log2_max_pic_order_cnt_lsb_minus4", 10);
    only("max_num_ref_frames", 2);
    only("gaps_in_frame_num_allowed_flag", 1);
    // Sizes are in macroblocks of 16 pixels, less one: (21 + 1) * 16 = 352 and (17 + 1) * 16 =
    // 288.
    only("pic_width_in_mbs_minus1", 21);
    only("pic_height_in_map_units_minus1", 17);
    only("frame_mbs_only_flag", 1);
    only("direct_8x8_inference_flag", 1);
    only("entropy_coding_mode_flag", 0);
    only("num_ref_idx_l0_default_active_minus1", 0);
    only("pic_init_qp_minus26", 0);
    EXPECT_EQ(field("slice_type"), (std::vector<long>{7, 5, 5, 5}));
    EXPECT_EQ(field("frame_num"), (std::vector<long>{0, 1, 2, 3}));
    const auto types = field("nal_unit_type");
    ASSERT_GE(types.size(), 6u);
    // Only the last six are compared, because parameter sets traced as extradata may come before
    // them.
    EXPECT_EQ(std::vector<long>(types.end() - 6, types.end()), (std::vector<long>{7, 8, 5, 1, 1, 1}));
}

}  // namespace h264_rebuild_test
