/*
 * Makes MPEG video streams for decoder tests, either with ffmpeg or bit by bit, then decodes and
 * compares them. One ffmpeg helper encodes a test picture source, a second yields reference
 * pictures, and the decoder under test fills the same picture type, so planes compare one to one.
 * Crafted streams go through one bit writer that each function appends to: sequence header,
 * optional GOP header, then picture header and slices per picture, with the same sequence and
 * picture settings throughout, since the slice layout depends on both. The last two functions
 * split an elementary stream into GOPs and wrap chunks in a program stream.
 */
#include "MpegVideoTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/base/DecoderExceptions.h"
#include "codecs/mpeg/MpegVideoDecoder.h"
#include "codecs/base/StreamBuffer.h"
#include "support/TestSupport.h"

namespace oxtest {

bool makeMpegStream(const std::string& file, int width, int height, int frames, const std::string& options,
                    const std::string& format)
{
    // The source is synthetic, so no input file is needed. The options stand after the input and
    // so apply to the encoded output.
    const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                            std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) + " " + options +
                            " -f " + format + " -y '" + file + "'";
    return runCachedCommand(cmd, {}, {file}) == 0;
}

// The raw output has no headers, so width, height and chroma must match the stream or the planes
// are cut at the wrong places. An empty result means that the command failed or gave less than one
// whole picture.
std::vector<YuvPicture> ffmpegDecode(const std::string& file, int width, int height, int chroma,
                                     const std::string& idct)
{
    std::vector<YuvPicture> out;
    const std::string raw = file + ".yuv";
    // With passthrough ffmpeg neither repeats nor drops pictures to even out the timing, so the
    // results can be matched by index.
    const std::string cmd = "ffmpeg -nostdin -v error " + (idct.empty() ? std::string() : "-idct " + idct + " ") +
                            "-i '" + file + "' -vsync passthrough -f rawvideo -pix_fmt " +
                            (chroma == 3 ? "yuv444p" : chroma == 2 ? "yuv422p" : "yuv420p") +
                            " -y '" + raw + "'";
    if (runCachedCommand(cmd, {file}, {raw}) != 0)
        return out;
    const std::vector<uint8_t> bytes = readFile(raw);
    // Odd sizes round up: 17x9 in 4:2:0 has 9x5 chroma samples.
    const int cw = chroma == 3 ? width : (width + 1) / 2, ch = chroma == 1 ? (height + 1) / 2 : height;
    const size_t frame = size_t(width) * height + 2 * size_t(cw) * ch;
    for (size_t at = 0; at + frame <= bytes.size(); at += frame) {
        YuvPicture p;
        p.width = width;
        p.height = height;
        p.chromaWidth = cw;
        p.chromaHeight = ch;
        const uint8_t* s = bytes.data() + at;
        p.planes[0].assign(s, s + size_t(width) * height);
        p.planes[1].assign(s + size_t(width) * height, s + size_t(width) * height + size_t(cw) * ch);
        p.planes[2].assign(s + size_t(width) * height + size_t(cw) * ch, s + frame);
        out.push_back(std::move(p));
    }
    return out;
}

// Stops at the first picture that throws or comes back under another number, so a result shorter
// than count tells the caller where decoding ended.
std::vector<YuvPicture> decodeAll(CMpegVideoDecoder& decoder, const std::vector<uint8_t>& data, bool direct,
                                  int width, int height, int count)
{
    std::vector<YuvPicture> out;
    CStreamBuffer buffer;
    buffer.Attach(data.data(), int32_t(data.size()) + 1);
    decoder.AttachStream(&buffer, direct);
    decoder.SetPictureCount(count);
    decoder.SetPosition(-1);
    decoder.Seek(0, false);
    for (int i = 0; i < count; ++i) {
        try {
            if (decoder.DecodeUpTo(i, nullptr, false, false, false, true) != i)
                break;
        } catch (const Except&) {
            break;
        }
        YuvPicture p;
        p.width = width;
        p.height = height;
        const int cf = decoder.chromaFormat();
        p.chromaWidth = cf == 3 ? width : (width + 1) / 2;
        p.chromaHeight = cf == 1 ? (height + 1) / 2 : height;
        uint8_t* const* planes = decoder.GetPlanes();
        const int* pitches = decoder.GetPlanePitches();
        for (int c = 0; c < 3; ++c) {
            const int w = c ? p.chromaWidth : width, h = c ? p.chromaHeight : height;
            p.planes[c].resize(size_t(w) * h);
            // Rows are copied one at a time because the decoder's pitch can differ from the
            // display width; the result is tightly packed like ffmpeg's raw output.
            for (int y = 0; y < h; ++y)
                std::memcpy(&p.planes[c][size_t(y) * w], planes[c] + size_t(y) * pitches[c], size_t(w));
        }
        if (const auto* r = decoder.current()) {
            p.codingType = r->codingType;
            p.pts = r->pts;
            p.hasPts = r->hasPts;
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Planes that are empty or differ in size score 0, so a failed decode can't pass for a good match.
// If every sample is off by 1, the mean square error is 1 and the result is about 48.1 dB.
double planePsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    // Equal planes would divide by zero below.
    if (sum == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

} // namespace oxtest

namespace oxtest {

// Bits of value above the given count are dropped: put(13, 3) writes 101. Up to seven bits wait in
// m_acc until a byte is full.
void MpegBitWriter::put(uint32_t value, int bits)
{
    for (int i = bits - 1; i >= 0; --i) {
        m_acc = (m_acc << 1) | ((value >> i) & 1);
        if (++m_count == 8) {
            m_bytes.push_back(uint8_t(m_acc));
            m_acc = 0;
            m_count = 0;
        }
    }
}

void MpegBitWriter::bits(const char* code)
{
    for (const char* c = code; *c; ++c)
        put(*c == '1', 1);
}

void MpegBitWriter::align()
{
    // Ends because put clears m_count at the eighth bit; on a byte boundary nothing is written.
    while (m_count)
        put(0, 1);
}

void MpegBitWriter::startCode(uint8_t code)
{
    align();
    put(1, 24);
    put(code, 8);
}

// Pads the writer itself, not just the copy returned, so later bits start on a new byte.
std::vector<uint8_t> MpegBitWriter::bytes()
{
    align();
    return m_bytes;
}

void writeSequenceHeader(MpegBitWriter& w, const CraftedSequence& s)
{
    w.startCode(0xB3);
    // Only the low 12 bits fit here; the MPEG-2 extension below carries the two above them. A
    // width of 4400 is written as 304 here and 1 there.
    w.put(uint32_t(s.width) & 0xFFF, 12);
    w.put(uint32_t(s.height) & 0xFFF, 12);
    w.put(1, 4);
    w.put(uint32_t(s.frameRateCode), 4);
    w.put(0x3FFFF, 18);
    w.put(1, 1);
    w.put(20, 10);
    w.put(0, 1);
    w.put(0, 1);
    w.put(0, 1);
    if (!s.mpeg2)
        return;
    w.startCode(0xB5);
    w.put(1, 4);
    w.put(0x48, 8);
    w.put(s.progressive, 1);
    w.put(uint32_t(s.chroma), 2);
    w.put(uint32_t(s.width) >> 12, 2);
    w.put(uint32_t(s.height) >> 12, 2);
    w.put(0, 12);
    w.put(1, 1);
    w.put(0, 8);
    w.put(0, 1);
    w.put(0, 2);
    w.put(0, 5);
}

void writeGop(MpegBitWriter& w, bool closed)
{
    w.startCode(0xB8);
    w.put(1 << 12, 25); // a time code with its marker bit
    w.put(closed, 1);
    w.put(0, 1);
}

void writePictureHeader(MpegBitWriter& w, const CraftedSequence& s, const CraftedPicture& p)
{
    w.startCode(0x00);
    w.put(uint32_t(p.temporalReference), 10);
    w.put(uint32_t(p.type), 3);
    w.put(0xFFFF, 16);
    if (p.type == 2 || p.type == 3) {
        w.put(0, 1);
        w.put(s.mpeg2 ? 7 : 1, 3);
    }
    if (p.type == 3) {
        w.put(0, 1);
        w.put(s.mpeg2 ? 7 : 1, 3);
    }
    w.put(0, 1);
    if (!s.mpeg2)
        return;
    w.startCode(0xB5);
    w.put(8, 4);
    for (int i = 0; i < 4; ++i)
        w.put(p.type == 1 ? 15 : 1, 4);
    // With 8-bit DC the predictor starts at 128, the base that writeFlatSlices counts lumaOffset
    // from.
    w.put(0, 2);                  // intra_dc_precision
    w.put(uint32_t(p.structure), 2);
    w.put(p.topFieldFirst, 1);
    // Must be set for frame pictures filled by writeFlatSlices, which writes no DCT type bit in
    // its macroblocks.
    w.put(p.framePredFrameDct, 1);
    w.put(0, 1);
    w.put(0, 1);
    // Zero selects the coefficient table whose end of block is "10", the code writeFlatSlices
    // uses.
    w.put(0, 1);
    w.put(0, 1);
    w.put(p.repeatFirstField, 1);
    w.put(1, 1);                  // chroma_420_type
    w.put(p.progressiveFrame, 1);
    w.put(0, 1);
}

void writeFlatSlices(MpegBitWriter& w, const CraftedSequence& s, const CraftedPicture& p, int lumaOffset)
{
    const int mbWidth = (s.width + 15) / 16;
    // Interlaced sequences round up to whole 32-line pairs of rows, so that each field gets the
    // same number: height 48 gives 3 rows when progressive, 4 when interlaced and 2 per field
    // picture.
    int mbHeight = !s.mpeg2 || s.progressive ? (s.height + 15) / 16 : 2 * ((s.height + 31) / 32);
    if (p.structure != 3)
        mbHeight /= 2;
    const int blocks = s.chroma == 1 ? 6 : s.chroma == 2 ? 8 : 12;
    for (int row = 0; row < mbHeight; ++row) {
        // Tall MPEG-2 pictures have more rows than there are slice start codes, so the row is
        // split: row 130 gives code 3 and extension 1.
        if (s.mpeg2 && s.height > 2800) {
            w.startCode(uint8_t((row & 127) + 1));
            w.put(uint32_t(row >> 7), 3);
        } else {
            w.startCode(uint8_t(row + 1));
        }
        w.put(8, 5); // quantiser_scale_code
        w.put(0, 1);
        for (int mb = 0; mb < mbWidth; ++mb) {
            w.bits("1");                                                  // increment 1
            w.bits(p.type == 1 ? "1" : p.type == 2 ? "00011" : "00011"); // intra
            for (int b = 0; b < blocks; ++b) {
                if (b < 4) {
                    // Only the first luma block of a macroblock row carries the
                    // difference from the predictor (128).
                    if (mb == 0 && b == 0) {
                        w.bits("1110"); // size 5
                        // Five bits with the top one set stand for themselves, so 20 gives luma
                        // 148. Values below 16 would be read as negative differences, hence the
                        // range 16..31.
                        w.put(uint32_t(lumaOffset), 5);
                    } else {
                        // No difference: the predictor carries the first block's value along the
                        // row. It resets at each slice, which is why every row sends the offset
                        // again.
                        w.bits("100"); // size 0
                    }
                } else {
                    w.bits("00");
                }
                // Ending right after the DC leaves all other coefficients zero, which makes the
                // block flat.
                w.bits("10"); // end of block
            }
        }
    }
}

// Bytes before the first sequence header are dropped, and a stream without one gives no GOPs. Each
// picture header makes an entry, so two field pictures count as two.
std::vector<CutGop> cutGops(const std::vector<uint8_t>& es)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB3)
            starts.push_back(i);
    // The end of the data closes the last GOP.
    starts.push_back(es.size());
    std::vector<CutGop> gops;
    for (size_t g = 0; g + 1 < starts.size(); ++g) {
        CutGop gop;
        gop.bytes.assign(es.begin() + static_cast<long>(starts[g]), es.begin() + static_cast<long>(starts[g + 1]));
        for (size_t i = 0; i + 6 < gop.bytes.size(); ++i) {
            if (gop.bytes[i] != 0 || gop.bytes[i + 1] != 0 || gop.bytes[i + 2] != 1 || gop.bytes[i + 3] != 0)
                continue;
            // The ten bits of temporal reference come first, then three of type: bytes 00 8F give
            // temporal reference 2 and type 1.
            const int type = (gop.bytes[i + 5] >> 3) & 7;
            const int temporal = (gop.bytes[i + 4] << 2) | (gop.bytes[i + 5] >> 6);
            gop.offsets.push_back(gop.offsets.empty() ? 0 : static_cast<uint32_t>(i));
            gop.kinds.push_back(type == 3 ? 4u : static_cast<uint32_t>(type));
            gop.displayIndex.push_back(temporal);
        }
        // Sums the picture counts so far: after two GOPs of 12 pictures the third starts at 24.
        if (!gops.empty())
            gop.base = gops.back().base + static_cast<int64_t>(gops.back().offsets.size());
        gops.push_back(std::move(gop));
    }
    return gops;
}

std::vector<uint8_t> programStream(const std::vector<std::vector<uint8_t>>& chunks, const std::vector<int64_t>& pts)
{
    MpegBitWriter w;
    int64_t scr = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const int64_t stamp = i < pts.size() ? pts[i] : -1;
        // The clock runs 9000 ticks, a tenth of a second, ahead of the stamp and never below zero.
        // Chunks without a stamp repeat the last clock value.
        if (stamp >= 0)
            scr = std::max<int64_t>(0, stamp - 9000);
        // Pack header (MPEG-2).
        w.startCode(0xBA);
        w.put(1, 2);
        // The 33-bit clock is split 3, 15 and 15 with marker bits between: 81000 is written as 0,
        // 2 and 15464. The stamp below is split the same way.
        w.put(uint32_t(scr >> 30) & 7, 3);
        w.put(1, 1);
        w.put(uint32_t(scr >> 15) & 0x7FFF, 15);
        w.put(1, 1);
        w.put(uint32_t(scr) & 0x7FFF, 15);
        w.put(1, 1);
        w.put(0, 9);
        w.put(1, 1);
        w.put(25200, 22);
        w.put(3, 2);
        w.put(0x1F, 5);
        w.put(0, 3);
        // Video packet.
        const std::vector<uint8_t>& c = chunks[i];
        const int header = stamp >= 0 ? 5 : 0;
        w.startCode(0xE0);
        // Counts what follows the length field: three bytes of flags and header size, the stamp's
        // five if present, and the chunk. A stamped chunk can thus have at most 65527 bytes.
        w.put(uint32_t(3 + header + c.size()), 16);
        w.put(0x80, 8);
        w.put(stamp >= 0 ? 0x80 : 0, 8);
        w.put(uint32_t(header), 8);
        if (stamp >= 0) {
            w.put(2, 4);
            w.put(uint32_t(stamp >> 30) & 7, 3);
            w.put(1, 1);
            w.put(uint32_t(stamp >> 15) & 0x7FFF, 15);
            w.put(1, 1);
            w.put(uint32_t(stamp) & 0x7FFF, 15);
            w.put(1, 1);
        }
        for (uint8_t b : c)
            w.put(b, 8);
    }
    w.startCode(0xB9);
    return w.bytes();
}

} // namespace oxtest
