// The MPEG video decoder's slice, macroblock and block layers on crafted
// pictures and on damaged ffmpeg streams: address increments with escapes,
// MPEG-1 escapes, mismatch control, slice recovery, the slice position
// extension, field pictures and dual-prime vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MpegVideoTestSupport.h"
#include "codecs/base/DecoderExceptions.h"
#include "codecs/mpeg/MpegVideoDecoder.h"
#include "codecs/base/StreamBuffer.h"
#include "support/TestSupport.h"
#include "video/blocks/Idct.h"

namespace mpeg_video_slice_test {

using oxtest::CraftedPicture;
using oxtest::CraftedSequence;
using oxtest::MpegBitWriter;

namespace {

// An intra macroblock of a flat value: luma DC difference `dc` in block 0
// (size 5 when given, else none), and the given AC codes after block 0's DC.
void intraMacroblock(MpegBitWriter& w, int pictureType, int dc, const char* block0Ac = "", int chromaBlocks = 2)
{
    w.bits(pictureType == 1 ? "1" : "00011");
    for (int b = 0; b < 4 + chromaBlocks; ++b) {
        if (b == 0 && dc) {
            w.bits("1110");
            w.put(uint32_t(dc), 5);
        } else {
            w.bits(b < 4 ? "100" : "00");
        }
        if (b == 0)
            w.bits(block0Ac);
        w.bits("10");
    }
}

void slice(MpegBitWriter& w, int row, int quantiserCode = 8)
{
    w.startCode(uint8_t(row + 1));
    w.put(uint32_t(quantiserCode), 5);
    w.put(0, 1);
}

// A sequence, its GOP, an intra picture's header and its first slice header.
void intraSliceStart(MpegBitWriter& w, const CraftedSequence& s)
{
    oxtest::writeSequenceHeader(w, s);
    oxtest::writeGop(w, true);
    oxtest::writePictureHeader(w, s, CraftedPicture{});
    slice(w, 0);
}

// The header of the predicted picture that follows the first picture.
void predictedHeader(MpegBitWriter& w, const CraftedSequence& s)
{
    CraftedPicture p;
    p.type = 2;
    p.temporalReference = 1;
    oxtest::writePictureHeader(w, s, p);
}

// A sequence with a flat intra picture (luma 144), then the header of a
// predicted picture whose slices the caller writes.
void intraThenPredictedHeader(MpegBitWriter& w, const CraftedSequence& s)
{
    oxtest::writeSequenceHeader(w, s);
    oxtest::writeGop(w, true);
    CraftedPicture i;
    oxtest::writePictureHeader(w, s, i);
    oxtest::writeFlatSlices(w, s, i, 16);
    predictedHeader(w, s);
}

struct Decoded {
    std::vector<uint8_t> bytes;
    CStreamBuffer buffer;
    CMpegVideoDecoder decoder;
    explicit Decoded(std::vector<uint8_t> data, int count) : bytes(std::move(data))
    {
        buffer.Attach(bytes.data(), int32_t(bytes.size()) + 1);
        decoder.AttachStream(&buffer, true);
        decoder.SetPictureCount(count);
        decoder.SetPosition(-1);
        decoder.Seek(0, false);
    }
    // Picture i in stream order (no B-pictures here).
    const uint8_t* picture(int i)
    {
        EXPECT_EQ(decoder.DecodeUpTo(i, nullptr, true, false, false, true), i);
        return decoder.GetPlanes()[0];
    }
};

} // namespace

// Two escapes and the code for 1 give an increment of 67: macroblocks 1 to 66
// are skipped (copied from the reference), 67 is coded. MPEG-1 stuffing
// between the codes changes nothing.
TEST(MpegVideoSlices, AddressIncrementEscapes)
{
    for (bool mpeg2 : {true, false}) {
        CraftedSequence s;
        s.width = 69 * 16;
        s.mpeg2 = mpeg2;
        MpegBitWriter w;
        intraThenPredictedHeader(w, s);
        slice(w, 0);
        w.bits("1");
        intraMacroblock(w, 2, 20);
        if (!mpeg2)
            w.bits("00000001111"); // stuffing
        w.bits("00000001000");
        w.bits("00000001000");
        w.bits("1");
        intraMacroblock(w, 2, 25);
        w.startCode(0xB7);
        Decoded d(w.bytes(), 2);
        const uint8_t* first = d.picture(0);
        EXPECT_EQ(first[0], 144);
        const uint8_t* y = d.picture(1);
        const int pitch = d.decoder.GetPlanePitches()[0];
        EXPECT_EQ(y[0], 148) << mpeg2;
        for (int mb = 1; mb <= 66; ++mb)
            ASSERT_EQ(y[16 * mb + 5 * pitch], 144) << mb << " " << mpeg2;
        EXPECT_EQ(y[16 * 67 + 15 * pitch], 153) << mpeg2;
        EXPECT_EQ(d.decoder.faultCount(), 0);
    }
}

// MPEG-1 escapes: a level byte of 0x80 followed by 0xFF is -1, as the short
// code for -1 gives; a level byte of 0 followed by n is n.
TEST(MpegVideoSlices, Mpeg1EscapeLevels)
{
    struct Case {
        const char* ac;     // codes after block 0's DC
        const char* sameAs; // the short form of the same coefficient
    };
    const Case cases[] = {
        {"000001" "000000" "10000000" "11111111", "11" "1"},       // run 0, -1
        {"000001" "000010" "00000000" "10000001", nullptr},         // run 2, 129
        {"000001" "000000" "00000011", "00101" "0"},               // run 0, 3 (8-bit form)
    };
    CraftedSequence s;
    s.mpeg2 = false;
    auto picture = [&](const char* ac) {
        MpegBitWriter w;
        oxtest::writeSequenceHeader(w, s);
        CraftedPicture i;
        oxtest::writePictureHeader(w, s, i);
        slice(w, 0);
        w.bits("1");
        intraMacroblock(w, 1, 0, ac);
        w.startCode(0xB7);
        Decoded d(w.bytes(), 1);
        const uint8_t* y = d.picture(0);
        EXPECT_EQ(d.decoder.faultCount(), 0) << ac;
        return std::vector<uint8_t>(y, y + 16 * 16);
    };
    const auto flat = picture("");
    for (const Case& c : cases) {
        const auto escaped = picture(c.ac);
        EXPECT_NE(escaped, flat) << c.ac;
        if (c.sameAs) {
            EXPECT_EQ(escaped, picture(c.sameAs)) << c.ac;
        }
    }
}

// Crafted predicted pictures against ffmpeg's decode with the same inverse
// DCT: one coefficient of level 1 makes an even sum with quantiser code 2
// (coefficient 63 gets its lowest bit inverted) and an odd one with code 1.
TEST(MpegVideoSlices, MismatchControlMatchesFfmpeg)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    for (int code : {1, 2, 3, 5}) {
        CraftedSequence s;
        MpegBitWriter w;
        intraThenPredictedHeader(w, s);
        slice(w, 0, code);
        w.bits("1");
        w.bits("01");   // pattern only, no motion
        w.bits("1010"); // block 0 coded
        w.bits("1" "0"); // first coefficient: run 0, level +1
        w.bits("10");
        w.startCode(0xB7);
        const auto bytes = w.bytes();
        const std::string file = dir.file("mismatch" + std::to_string(code) + ".m2v");
        oxtest::writeFile(file, bytes);
        const auto reference = oxtest::ffmpegDecode(file, 16, 16, 1, "xvid");
        ASSERT_EQ(reference.size(), 2u);
        Decoded d(bytes, 2);
        d.picture(0);
        const uint8_t* y = d.picture(1);
        EXPECT_EQ(std::vector<uint8_t>(y, y + 256), reference[1].planes[0]) << code;
    }
}

// 4:4:4: an intra picture whose eight chroma blocks of each macroblock have
// DC values of their own (block placement), then a predicted picture whose
// macroblocks code chroma blocks through the 6-bit coded_block_pattern_2;
// both equal ffmpeg's decode plane by plane.
TEST(MpegVideoSlices, ChromaFormat444BlocksAndPattern)
{
    if (!oxtest::haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not available";
    CraftedSequence s;
    s.width = 32;
    s.chroma = 3;
    MpegBitWriter w;
    intraSliceStart(w, s);
    for (int mb = 0; mb < 2; ++mb) {
        w.bits("1"); // increment 1
        w.bits("1"); // intra
        for (int b = 0; b < 12; ++b) {
            if (b < 4) {
                w.bits("100"); // luma: no difference
            } else {
                w.bits("1110"); // chroma size 4: +8 to +15, distinct per block
                w.put(uint32_t(8 + (b - 4 + 3 * mb) % 8), 4);
            }
            w.bits("10");
        }
    }
    predictedHeader(w, s);
    slice(w, 0);
    // Per macroblock: the 6-bit pattern (blocks 0 to 5), its code, and the
    // 6 bits of coded_block_pattern_2 (blocks 6 to 11).
    struct Coded {
        int pattern;
        const char* code;
        int pattern2;
    };
    const Coded coded[2] = {{3, "001101", 0x29}, {1, "01011", 0x16}};
    for (const Coded& c : coded) {
        w.bits("1");  // increment 1
        w.bits("01"); // pattern only, no motion
        w.bits(c.code);
        w.put(uint32_t(c.pattern2), 6);
        for (int b = 0; b < 12; ++b) {
            const bool on = b < 6 ? (c.pattern >> (5 - b)) & 1 : (c.pattern2 >> (11 - b)) & 1;
            if (!on)
                continue;
            w.bits(b % 3 ? "10" : "11"); // first coefficient: run 0, level +1 or -1
            w.bits("10");
        }
    }
    w.startCode(0xB7);
    const auto bytes = w.bytes();
    oxtest::TempDir dir;
    const std::string file = dir.file("chroma444.m2v");
    oxtest::writeFile(file, bytes);
    const auto reference = oxtest::ffmpegDecode(file, 32, 16, 3, "xvid");
    ASSERT_EQ(reference.size(), 2u);
    Decoded d(bytes, 2);
    for (int i = 0; i < 2; ++i) {
        d.picture(i);
        ASSERT_EQ(d.decoder.chromaFormat(), 3);
        for (int p = 0; p < 3; ++p) {
            std::vector<uint8_t> plane;
            for (int y = 0; y < 16; ++y) {
                const uint8_t* row = d.decoder.GetPlanes()[p] + y * d.decoder.GetPlanePitches()[p];
                plane.insert(plane.end(), row, row + 32);
            }
            EXPECT_EQ(plane, reference[size_t(i)].planes[p]) << "picture " << i << " plane " << p;
        }
    }
    // The intra picture's chroma blocks are not all alike.
    const auto& cb = reference[0].planes[1];
    EXPECT_NE(cb[0], cb[8]);
    EXPECT_NE(cb[0], cb[8 * 32]);
}

// A bad coefficient code spoils only its slice: the other macroblock rows of
// the picture equal the decode of the undamaged stream.
TEST(MpegVideoSlices, BitErrorSpoilsOnlyItsSlice)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const std::string file = dir.file("clean.m2v");
    ASSERT_TRUE(oxtest::makeMpegStream(file, 176, 144, 1, "-c:v mpeg2video -g 1", "mpeg2video"));
    auto bytes = oxtest::readFile(file);
    size_t at = 0;
    for (size_t i = 0; i + 4 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 4) {
            at = i;
            break;
        }
    ASSERT_GT(at, 0u);
    Decoded clean(bytes, 1);
    const uint8_t* good = clean.picture(0);
    bytes[at + 8] = 0;
    bytes[at + 9] = 0;
    bytes[at + 10] = 0x80;
    Decoded damaged(bytes, 1);
    const uint8_t* bad = damaged.picture(0);
    EXPECT_GE(damaged.decoder.faultCount(), 1);
    for (int row = 0; row < 9; ++row) {
        bool same = true;
        for (int y = 16 * row; y < 16 * row + 16; ++y)
            for (int x = 0; x < 176; ++x)
                same = same && good[y * 176 + x] == bad[y * 176 + x];
        EXPECT_EQ(same, row != 3) << row;
    }
}

// Pictures taller than 2,800 lines read the slice position extension.
TEST(MpegVideoSlices, VerticalPositionExtension)
{
    for (int height : {2800, 2801}) {
        CraftedSequence s;
        s.height = height;
        const int rows = (height + 15) / 16;
        MpegBitWriter w;
        oxtest::writeSequenceHeader(w, s);
        CraftedPicture i;
        oxtest::writePictureHeader(w, s, i);
        // Only the last row, with its extension when the picture needs one.
        const int row = rows - 1;
        w.startCode(uint8_t((height > 2800 ? row & 127 : row) + 1));
        if (height > 2800)
            w.put(uint32_t(row >> 7), 3);
        w.put(8, 5);
        w.put(0, 1);
        w.bits("1");
        intraMacroblock(w, 1, 23);
        w.startCode(0xB7);
        Decoded d(w.bytes(), 1);
        const uint8_t* y = d.picture(0);
        EXPECT_EQ(y[16 * row * 16], 151) << height;
        EXPECT_EQ(y[16 * (row & 127) * 16 - 16], 0) << height; // the row above is not decoded
        EXPECT_EQ(d.decoder.faultCount(), 0);
    }
}

// Field pictures: each field's lines, and a second field predicted from the
// first field of the same frame.
TEST(MpegVideoSlices, FieldPictures)
{
    // The bottom field of frame 1 copies the top field of its own frame
    // (select 0) or the bottom field of frame 0 (select 1).
    for (int select : {0, 1}) {
    CraftedSequence s;
    s.progressive = false;
    MpegBitWriter w;
    oxtest::writeSequenceHeader(w, s);
    oxtest::writeGop(w, true);
    // Frame 0: two intra fields.
    CraftedPicture top;
    top.structure = 1;
    top.progressiveFrame = false;
    oxtest::writePictureHeader(w, s, top);
    oxtest::writeFlatSlices(w, s, top, 16);
    CraftedPicture bottom = top;
    bottom.structure = 2;
    oxtest::writePictureHeader(w, s, bottom);
    oxtest::writeFlatSlices(w, s, bottom, 20);
    // Frame 1: an intra top field, then a bottom P field copying it.
    top.temporalReference = 1;
    oxtest::writePictureHeader(w, s, top);
    oxtest::writeFlatSlices(w, s, top, 24);
    CraftedPicture predicted = bottom;
    predicted.type = 2;
    predicted.temporalReference = 1;
    oxtest::writePictureHeader(w, s, predicted);
    slice(w, 0);
    w.bits("1");
    w.bits("001");  // forward motion, nothing coded
    w.bits("01");   // field prediction
    w.put(uint32_t(select), 1);
    w.bits("1" "1"); // zero vector
    w.startCode(0xB7);
    Decoded d(w.bytes(), 2);
    const int pitch = 16;
    const uint8_t* first = d.picture(0);
    for (int y = 0; y < 32; ++y)
        ASSERT_EQ(first[y * pitch + 3], y % 2 ? 148 : 144) << y;
    EXPECT_FALSE(d.decoder.IsProgressive());
    const uint8_t* second = d.picture(1);
    for (int y = 0; y < 32; ++y)
        ASSERT_EQ(second[y * pitch + 3], y % 2 ? (select ? 148 : 152) : 152) << y << " select " << select;
    EXPECT_EQ(d.decoder.faultCount(), 0);
    }
}

// Dual-prime prediction of a frame picture: each field averages its own
// parity with the opposite one, so a reference whose top field is 144 and
// bottom field 160 predicts (144 + 160 + 1) / 2 on every line.
// Half-size output decodes a B field pair's top field only: the bottom
// field's lines of the B store are never written; in full size they are.
TEST(MpegVideoSlices, HalfSizeLeavesBottomFieldBPicturesUndecoded)
{
    for (int halfSize : {0, 1}) {
        SCOPED_TRACE(halfSize);
        CraftedSequence s;
        s.progressive = false;
        MpegBitWriter w;
        oxtest::writeSequenceHeader(w, s);
        oxtest::writeGop(w, true);
        CraftedPicture field;
        field.progressiveFrame = false;
        // Two intra frames as field pairs (display 0 and 2), then a B field pair (display 1).
        for (int frame = 0; frame < 3; ++frame) {
            field.type = frame == 2 ? 3 : 1;
            field.temporalReference = frame == 0 ? 0 : frame == 1 ? 2 : 1;
            field.structure = 1;
            oxtest::writePictureHeader(w, s, field);
            oxtest::writeFlatSlices(w, s, field, frame == 2 ? 28 : 16);
            field.structure = 2;
            oxtest::writePictureHeader(w, s, field);
            oxtest::writeFlatSlices(w, s, field, frame == 2 ? 30 : 20);
        }
        w.startCode(0xB7);
        Decoded d(w.bytes(), 3);
        d.decoder.SetHalfSizeMode(halfSize);
        const uint8_t* b = d.picture(2);
        for (int y = 0; y < 32; ++y)
            ASSERT_EQ(b[y * 16 + 3], y % 2 == 0 ? 156 : halfSize ? 0 : 158) << y;
        EXPECT_EQ(d.decoder.faultCount(), 0);
    }
}

// An intra macroblock whose four luma blocks and two chroma blocks each add
// their own DC difference (size 5: 16..31 or -31..-16), so that every 8 x 8
// block differs from its neighbours.
void texturedMacroblock(MpegBitWriter& w, int pictureType, const int (&luma)[4], int cb, int cr)
{
    w.bits(pictureType == 1 ? "1" : "00011");
    const int diffs[6] = {luma[0], luma[1], luma[2], luma[3], cb, cr};
    for (int b = 0; b < 6; ++b) {
        w.bits(b < 4 ? "1110" : "11110");
        w.put(uint32_t(diffs[b] > 0 ? diffs[b] : diffs[b] + 31), 5);
        w.bits("10");
    }
}

// Runs of skipped macroblocks in a B frame picture decoded for half-size
// output: each run takes its macroblock's directions and vectors, in runs
// inside the references (forward, backward and both, with half samples),
// runs that reach outside them, and a run that goes on into the next row.
// Every line a reduced picture shows equals the full decode's, with the fast
// prediction and with the per-block one, and the other lines stay untouched.
TEST(MpegVideoSlices, HalfSizeSkippedRunsOfBPicturesMatchTheFullDecode)
{
    for (bool mpeg2 : {true, false}) {
        SCOPED_TRACE(mpeg2 ? "MPEG-2" : "MPEG-1");
        CraftedSequence s;
        s.width = 128;
        s.height = 32;
        s.mpeg2 = mpeg2;
        MpegBitWriter w;
        oxtest::writeSequenceHeader(w, s);
        oxtest::writeGop(w, true);
        // Anchors in display places 0 and 2, every block of its own value.
        for (int anchor = 0; anchor < 2; ++anchor) {
            CraftedPicture a;
            a.type = anchor == 0 ? 1 : 2;
            a.temporalReference = anchor == 0 ? 0 : 2;
            oxtest::writePictureHeader(w, s, a);
            for (int row = 0; row < 2; ++row) {
                slice(w, row);
                for (int mb = 0; mb < 8; ++mb) {
                    w.bits("1");
                    const bool odd = (mb + row) % 2 != 0;
                    if (anchor == 0)
                        texturedMacroblock(w, a.type, {16, -20, 24, -17}, odd ? -16 : 17, odd ? 18 : -19);
                    else
                        texturedMacroblock(w, a.type, {-16, 23, -21, 18}, odd ? 20 : -21, odd ? -22 : 23);
                }
            }
        }
        CraftedPicture b;
        b.type = 3;
        b.temporalReference = 1;
        oxtest::writePictureHeader(w, s, b);
        slice(w, 0); // one slice over both rows
        const char* const kForward = "0010";
        const char* const kBoth = "10";
        const char* const kBackward = "010";
        w.bits("1");
        w.bits(kForward);
        w.bits("00000011001" "00000011001"); // forward (-16, -16): up and left of the picture
        w.bits("010");                       // 1 and 2 skipped: outside at the top
        w.bits(kBoth);
        w.bits("00000011000" "00000011000"); // forward (0, 0)
        w.bits("00010" "010");               // backward (3, 1)
        w.bits("010");                       // 4 and 5 skipped: inside
        w.bits(kBoth);
        w.bits("00001010" "010");            // forward (5, 1)
        w.bits("00011" "1");                 // backward (0, 1)
        w.bits("0011");                      // 7 (outside at the right), 8 and 9 (next row, inside) skipped
        w.bits(kBackward);
        w.bits("010" "0011");                // backward (1, -1)
        w.bits("0011");                      // 11 to 13 skipped
        w.bits(kForward);
        w.bits("1" "1");                     // forward (5, 1) again
        w.bits("1");
        w.bits(kForward);
        w.bits("1" "1");                     // macroblock 15: outside at the right
        w.startCode(0xB7);
        const std::vector<uint8_t> data = w.bytes();

        CMpegVideoDecoder full;
        const auto reference = oxtest::decodeAll(full, data, true, 128, 32, 3);
        ASSERT_EQ(reference.size(), 3u);
        ASSERT_EQ(reference[1].codingType, 3);
        EXPECT_EQ(full.faultCount(), 0);
        for (int mode : {1, 2})
            for (bool fast : {true, false}) {
                SCOPED_TRACE(std::to_string(mode) + (fast ? " fast" : " per block"));
                CMpegVideoDecoder half;
                half.setFastPredictAllowed(fast);
                half.SetHalfSizeMode(mode);
                const auto reduced = oxtest::decodeAll(half, data, true, 128, 32, 3);
                ASSERT_EQ(reduced.size(), 3u);
                EXPECT_EQ(half.faultCount(), 0);
                for (int p = 0; p < 3; ++p) {
                    const int width = p ? 64 : 128, height = p ? 16 : 32;
                    const uint8_t untouched = p ? 128 : 0;
                    for (int y = 0; y < height; ++y) {
                        const uint8_t* ours = &reduced[1].planes[p][size_t(y) * width];
                        const uint8_t* all = &reference[1].planes[p][size_t(y) * width];
                        if (y % 2 == 0)
                            ASSERT_EQ(std::vector<uint8_t>(ours, ours + width), std::vector<uint8_t>(all, all + width))
                                << "plane " << p << " line " << y;
                        else
                            ASSERT_EQ(std::count(ours, ours + width, untouched), width)
                                << "plane " << p << " line " << y;
                    }
                }
            }
    }
}

TEST(MpegVideoSlices, DualPrimeAveragesBothFields)
{
    CraftedSequence s;
    s.progressive = false;
    MpegBitWriter w;
    oxtest::writeSequenceHeader(w, s);
    oxtest::writeGop(w, true);
    CraftedPicture i;
    i.progressiveFrame = false;
    i.framePredFrameDct = false;
    oxtest::writePictureHeader(w, s, i);
    for (int row = 0; row < 2; ++row) {
        slice(w, row);
        w.bits("1");
        w.bits("1"); // intra
        w.bits("1"); // field DCT: blocks 0, 1 top field, 2, 3 bottom field
        const int dc[4] = {16, 0, 16, 0};
        for (int b = 0; b < 6; ++b) {
            if (b < 4 && dc[b]) {
                w.bits("1110");
                w.put(uint32_t(dc[b]), 5);
            } else {
                w.bits(b < 4 ? "100" : "00");
            }
            w.bits("10");
        }
    }
    CraftedPicture p = i;
    p.type = 2;
    p.temporalReference = 1;
    oxtest::writePictureHeader(w, s, p);
    for (int row = 0; row < 2; ++row) {
        slice(w, row);
        w.bits("1");
        w.bits("001");    // forward motion, nothing coded
        w.bits("11");     // dual prime
        w.bits("1" "0");  // horizontal: motion code 0, dmvector 0
        w.bits("1" "0");  // vertical
    }
    w.startCode(0xB7);
    Decoded d(w.bytes(), 2);
    const uint8_t* ref = d.picture(0);
    for (int y = 0; y < 32; ++y)
        ASSERT_EQ(ref[y * 16 + 7], y % 2 ? 160 : 144) << y;
    const uint8_t* predicted = d.picture(1);
    for (int y = 0; y < 32; ++y)
        ASSERT_EQ(predicted[y * 16 + 7], 152) << y;
    EXPECT_EQ(d.decoder.faultCount(), 0);
}

// Vectors that point outside the reference picture read its edge samples
// (repeated), never memory outside the frame store.
TEST(MpegVideoSlices, VectorsOutsideThePictureRepeatItsEdges)
{
    CraftedSequence s;
    s.width = 32;
    MpegBitWriter w;
    intraSliceStart(w, s);
    w.bits("1");
    intraMacroblock(w, 1, 16); // 144
    w.bits("1");
    w.bits("1");
    for (int b = 0; b < 6; ++b) {
        if (b == 0) {
            w.bits("1110");
            w.put(16, 5); // difference +16 on the predictor 16: 160
        } else {
            w.bits(b < 4 ? "100" : "00");
        }
        w.bits("10");
    }
    predictedHeader(w, s);
    slice(w, 0);
    // Macroblock 0: vector (-8, -8) samples; macroblock 1 the same vector.
    w.bits("1");
    w.bits("001");
    w.bits("00000011001");
    w.bits("00000011001");
    w.bits("1");
    w.bits("001");
    w.bits("1" "1");
    w.startCode(0xB7);
    for (bool fast : {true, false}) {
        Decoded d(w.bytes(), 2);
        d.decoder.setFastPredictAllowed(fast);
        const uint8_t* ref = d.picture(0);
        ASSERT_EQ(ref[0], 144);
        ASSERT_EQ(ref[16], 160);
        const uint8_t* y = d.picture(1);
        for (int row = 0; row < 16; ++row)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(y[row * 32 + x], x < 24 ? 144 : 160) << row << "," << x << " fast " << fast;
        EXPECT_EQ(d.decoder.faultCount(), 0);
    }
}

// MPEG-1 D-pictures: DC coefficients only, each macroblock closed by a 1 bit.
TEST(MpegVideoSlices, Mpeg1DcPictures)
{
    CraftedSequence s;
    s.mpeg2 = false;
    s.width = 32;
    MpegBitWriter w;
    oxtest::writeSequenceHeader(w, s);
    CraftedPicture i;
    oxtest::writePictureHeader(w, s, i);
    oxtest::writeFlatSlices(w, s, i, 16);
    CraftedPicture dc;
    dc.type = 4;
    dc.temporalReference = 1;
    oxtest::writePictureHeader(w, s, dc);
    slice(w, 0);
    for (int mb = 0; mb < 2; ++mb) {
        w.bits("1"); // increment
        w.bits("1"); // the only macroblock type
        for (int b = 0; b < 6; ++b) {
            if (b == 0 && mb == 0) {
                w.bits("1110");
                w.put(20, 5); // the second macroblock keeps the predictor
            } else {
                w.bits(b < 4 ? "100" : "00");
            }
        }
        w.bits("1"); // end of macroblock
    }
    w.startCode(0xB7);
    Decoded d(w.bytes(), 2);
    EXPECT_EQ(d.picture(0)[0], 144);
    const uint8_t* y = d.picture(1);
    EXPECT_EQ(d.decoder.current()->codingType, 4);
    EXPECT_EQ(y[0], 148);
    EXPECT_EQ(y[16 + 15 * 32], 148);
    EXPECT_EQ(d.decoder.faultCount(), 0);
}

namespace {
// The start of both limit tests' streams: an intra picture, then a predicted
// one whose first macroblock codes block 0 only, without motion, at
// `quantiserCode`; the test writes the block's codes and ends the stream.
void startCodedBlock(MpegBitWriter& w, bool mpeg2, int quantiserCode)
{
    CraftedSequence s;
    s.mpeg2 = mpeg2;
    intraThenPredictedHeader(w, s);
    slice(w, 0, quantiserCode);
    w.bits("1");
    w.bits("01");   // pattern only, no motion
    w.bits("1010"); // block 0 coded
}

// The predicted picture: coefficients {first, second} at raster places 0 and
// 1 (and coefficient 63 as MPEG-2's mismatch control sets it) over the flat 144.
std::vector<uint8_t> blockOverFlat(bool mpeg2, int first, int second)
{
    alignas(16) int16_t block[64] = {};
    block[0] = int16_t(first);
    block[1] = int16_t(second);
    if (mpeg2 && (first + second) % 2 == 0)
        block[63] ^= 1;
    std::vector<uint8_t> y(256, 144);
    IdctC(block, y.data(), 16, 1);
    return y;
}

// Decodes both pictures; the predicted one's first block is `expected`.
void expectPredictedBlock(MpegBitWriter& w, const std::vector<uint8_t>& expected)
{
    Decoded d(w.bytes(), 2);
    d.picture(0);
    const uint8_t* y = d.picture(1);
    EXPECT_EQ(std::vector<uint8_t>(y, y + 256), expected);
    EXPECT_EQ(d.decoder.faultCount(), 0);
}
} // namespace

// Dequantised coefficients are limited to -2048..2047: an escape's level whose
// coefficient falls beyond either limit gives the limit itself, one within
// them its own value. The predicted picture adds the block (coefficient 1,
// and coefficient 63 as the mismatch control sets it) to the flat 144.
TEST(MpegVideoSlices, CoefficientsAreLimitedToTheirRange)
{
    struct Case {
        bool mpeg2;
        int quantiserCode;
        int level;
        int coefficient; // at raster place 1
    };
    const Case cases[] = {
        {true, 1, -2047, -2048}, {true, 1, -1024, -2048}, {true, 1, -1023, -2047},
        {true, 1, 1023, 2047},   {true, 1, 1024, 2047},   {true, 1, 2047, 2047},
        {false, 31, -255, -2048}, {false, 31, 255, 2047}, {false, 16, -127, -2047},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.mpeg2 ? "MPEG-2" : "MPEG-1") << " level " << c.level);
        MpegBitWriter w;
        startCodedBlock(w, c.mpeg2, c.quantiserCode);
        w.bits("000001"); // escape
        w.put(1, 6);      // run 1: raster place 1
        if (c.mpeg2)
            w.put(uint32_t(c.level) & 0xFFF, 12);
        else if (c.level <= -128)
            w.put(0x8000 | uint32_t(c.level + 256), 16);
        else if (c.level >= 128)
            w.put(uint32_t(c.level), 16);
        else
            w.put(uint32_t(c.level) & 0xFF, 8);
        w.bits("10");
        w.startCode(0xB7);

        // The picture the coefficient gives over the flat prediction.
        auto expected = [&](int coefficient) { return blockOverFlat(c.mpeg2, 0, coefficient); };
        // MPEG-2's mismatch control tells the limit from its neighbour in
        // the picture (MPEG-1's cases only show that the value is limited).
        if (c.mpeg2) {
            ASSERT_NE(expected(c.coefficient), expected(c.coefficient < 0 ? c.coefficient + 1 : c.coefficient - 1));
        }
        expectPredictedBlock(w, expected(c.coefficient));
    }
}

// A table code's coefficient can pass the limit too: run 0, level 40 (the
// largest of the table) at the quantiser scale where (2 * 40 + 1) * scale * W
// first passes 2047 after the division, and one step below it, where it
// stays within. The block's first code "1s" puts level 1 at raster place 0,
// so the level 40 lands on place 1, where the picture tells the limit from
// the value past it. The predicted picture adds the block (and coefficient 63
// as the mismatch control sets it) to the flat 144.
TEST(MpegVideoSlices, TableCodesAreLimitedAtTheLargestScales)
{
    struct Case {
        bool mpeg2;
        int quantiserCode;
        int level;
        int coefficient; // at raster place 1
        int unlimited;   // the value before the limit
    };
    const Case cases[] = {
        {true, 25, 40, 2025, 2025},   {true, 25, -40, -2025, -2025}, {true, 26, 40, 2047, 2106},
        {true, 26, -40, -2048, -2106}, {false, 25, 40, 2025, 2025},  {false, 25, -40, -2025, -2025},
        {false, 26, 40, 2047, 2105},  {false, 26, -40, -2048, -2105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.mpeg2 ? "MPEG-2" : "MPEG-1") << " scale code " << c.quantiserCode
                                        << " level " << c.level);
        MpegBitWriter w;
        startCodedBlock(w, c.mpeg2, c.quantiserCode);
        w.bits("10");                  // run 0, level 1
        w.bits("000000000010000");     // run 0, level 40
        w.put(c.level < 0 ? 1 : 0, 1); // its sign
        w.bits("10");
        w.startCode(0xB7);

        // Level 1 at place 0: 3 * scale * 16 / 32 (MPEG-2) or / 16, made odd (MPEG-1).
        const int scale = c.mpeg2 ? 2 * c.quantiserCode : c.quantiserCode;
        int first = c.mpeg2 ? (3 * scale * 16) >> 5 : (3 * scale * 16) >> 4;
        if (!c.mpeg2)
            first = (first - 1) | 1;
        auto expected = [&](int coefficient) { return blockOverFlat(c.mpeg2, first, coefficient); };
        if (c.coefficient != c.unlimited) {
            ASSERT_NE(expected(c.coefficient), expected(c.unlimited));
        }
        expectPredictedBlock(w, expected(c.coefficient));
    }
}

// The dual-prime vectors for the opposite parity (hand-computed).
TEST(MpegVideoSlices, DualPrimeVectors)
{
    struct Case {
        int mvx, mvy, dmvx, dmvy, m, e;
        int x, y;
    };
    const Case cases[] = {
        {4, 6, 0, 0, 1, -1, 2, 2},   {4, 6, 0, 0, 3, 1, 6, 10},  {-5, -3, 1, -1, 1, 1, -2, -2},
        {-5, -3, 0, 0, 3, -1, -8, -6}, {1, 1, -1, 1, 3, 1, 1, 4}, {0, 0, 1, 1, 1, -1, 1, 0},
    };
    for (const Case& c : cases) {
        int out[2] = {};
        CMpegVideoDecoder::DualPrimeVector(c.mvx, c.mvy, c.m, c.e, c.dmvx, c.dmvy, out);
        EXPECT_EQ(out[0], c.x) << c.mvx << "," << c.mvy << " m " << c.m;
        EXPECT_EQ(out[1], c.y) << c.mvx << "," << c.mvy << " m " << c.m;
    }
}

// A picture whose data ends inside its last macroblock (the end code of its
// last block cut after its first bit: every block is read, the macroblock is
// not drawn) leaves nothing behind for the next stream the decoder takes:
// the next picture equals a fresh decoder's.
TEST(MpegVideoSlices, APictureCutInsideAMacroblockLeavesNothingBehind)
{
    CraftedSequence s;
    // One intra macroblock, block 0 with seven coefficients of 1 (run 0):
    // 6 + 1 + 1 + 26 + 15 + 4 + 3 = 56 bits after the slice start code, so
    // the data ends on a whole byte right after the last end code's "1".
    MpegBitWriter cut;
    intraSliceStart(cut, s);
    cut.bits("1");                       // address increment
    cut.bits("1");                       // macroblock type
    cut.bits("100" "110110110110110110110" "10");
    cut.bits("10010" "10010" "10010");   // luma blocks 1 to 3: DC size 0, end
    cut.bits("0010" "001");              // chroma blocks, the last end code cut
    const std::vector<uint8_t> ends = cut.bytes();

    // The next stream: block 0 with one coefficient (escape: run 20, level 5).
    MpegBitWriter next;
    intraSliceStart(next, s);
    next.bits("1");
    intraMacroblock(next, 1, 0, "000001" "010100" "000000000101");
    next.startCode(0xB7);
    const std::vector<uint8_t> nextBytes = next.bytes();

    Decoded fresh(nextBytes, 1);
    const uint8_t* want = fresh.picture(0);
    const std::vector<uint8_t> wanted(want, want + 16 * 16);

    Decoded used(ends, 1);
    try {
        used.decoder.DecodeUpTo(0, nullptr, true, false, false, true);
    } catch (const Except&) {
    }
    CStreamBuffer buffer;
    buffer.Attach(nextBytes.data(), int32_t(nextBytes.size()) + 1);
    used.decoder.AttachStream(&buffer, true);
    used.decoder.SetPictureCount(1);
    used.decoder.SetPosition(-1);
    used.decoder.Seek(0, false);
    ASSERT_EQ(used.decoder.DecodeUpTo(0, nullptr, true, false, false, true), 0);
    const uint8_t* got = used.decoder.GetPlanes()[0];
    const int pitch = used.decoder.GetPlanePitches()[0];
    for (int y = 0; y < 16; ++y)
        ASSERT_EQ(std::vector<uint8_t>(got + y * pitch, got + y * pitch + 16),
                  std::vector<uint8_t>(wanted.begin() + 16 * y, wanted.begin() + 16 * y + 16))
            << "row " << y;
}

}  // namespace mpeg_video_slice_test
