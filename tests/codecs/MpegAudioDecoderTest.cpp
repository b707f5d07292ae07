// The MPEG audio decoder against ffmpeg's decode of the same streams, and the
// frame rules (header, lengths, clipping) on crafted bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Mp1Frames.h"
#include "codecs/base/DecoderExceptions.h"
#include "codecs/mpeg/MpegAudioDecoder.h"
#include "codecs/mpeg/MpegAudioFrame.h"
#include "codecs/base/StreamBuffer.h"
#include "support/TestSupport.h"

namespace mpeg_audio_decoder_test {

namespace {

// Collected output of one decodeAll run. `times` and `frameSamples` grow together, one entry per
// call that produced samples, while `pcm` holds those samples interleaved by channel. `rate` and
// `channels` are those of the last such frame and stay 0 if there was none.
struct Decoded {
    std::vector<int16_t> pcm;
    // Frame times count 27 MHz ticks: a 1152-sample frame at 48 kHz lasts 1152 * 27000000 / 48000
    // = 648000 of them.
    std::vector<int64_t> times;
    std::vector<int32_t> frameSamples;  // per channel
    int rate = 0;
    int channels = 0;
};

// Decodes every frame up to the end of the data.
Decoded decodeAll(const std::vector<uint8_t>& data, bool direct)
{
    CStreamBuffer buffer;
    buffer.Attach(data.data(), static_cast<int32_t>(data.size()) + 1);
    CMpegAudioDecoder decoder;
    decoder.Attach(&buffer, 0, direct);
    Decoded d;
    std::vector<uint8_t> pcm(CMpegAudioDecoder::kMaxFrameOutputBytes);
    // The end of the data arrives as an exception, so the catch is the only way out of the loop. A
    // DemuxExcept with another code fails the expectation but still ends the decode; exceptions of
    // unrelated types pass through to gtest.
    for (;;) {
        // The -1 shows up a call that returns without setting the count: it is not taken for an
        // empty frame, and the size check below fails on it. The copy stays harmless, because -1 /
        // 2 is 0.
        int32_t bytes = -1;
        try {
            EXPECT_TRUE(decoder.DecodeFrame(pcm.data(), &bytes));
        } catch (const DemuxExcept& e) {
            EXPECT_EQ(e.code, DemuxExcept::kEndOfStream);
            break;
        }
        // A call may succeed without giving samples. Skipping it keeps `times` free of entries
        // without PCM, which the frame-by-frame comparison with ffprobe relies on.
        if (bytes == 0)
            continue;
        d.rate = decoder.GetSampleRate();
        d.channels = decoder.IsStereo() ? 2 : 1;
        // GetSamples counts per channel and each sample takes two bytes, so a stereo layer II
        // frame must report 1152 * 2 * 2 = 4608 bytes.
        EXPECT_EQ(bytes, decoder.GetSamples() * d.channels * 2);
        const int16_t* s = reinterpret_cast<const int16_t*>(pcm.data());
        d.pcm.insert(d.pcm.end(), s, s + bytes / 2);
        d.times.push_back(decoder.GetTime());
        d.frameSamples.push_back(decoder.GetSamples());
    }
    return d;
}

// `format` is placed before -i, so its options apply to the input; an empty string leaves the
// choice of demuxer and decoder to ffmpeg. No output rate or channel count is requested, so the
// raw samples keep the layout of the stream and can be compared index by index.
std::vector<int16_t> ffmpegDecode(const std::string& file, const std::string& format)
{
    oxtest::TempDir dir;
    const std::string out = dir.file("ref.raw");
    const std::string cmd = "ffmpeg -nostdin -v error " + format + " -i '" + file + "' -f s16le -y '" + out + "'";
    EXPECT_EQ(oxtest::runCommand(cmd), 0) << cmd;
    const std::vector<uint8_t> bytes = oxtest::readFile(out);
    // Samples are assembled low byte first, as s16le stores them, whatever the host byte order: FF
    // FF becomes 65535 and the cast makes it -1.
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return pcm;
}

// Largest difference of two decodes, sample by sample.
int maxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& ref)
{
    // Only the common length is compared, and two empty inputs give 0. Callers therefore check the
    // sizes separately.
    int most = 0;
    for (size_t i = 0; i < a.size() && i < ref.size(); ++i)
        most = std::max(most, std::abs(int(a[i]) - int(ref[i])));
    return most;
}

// Lowest SNR (dB) over the frames and channels of two decodes; quiet frames
// (below an RMS of 1000) are left out, the largest difference covers them.
double lowestFrameSnr(const std::vector<int16_t>& a, const std::vector<int16_t>& ref, int channels, int frameSamples)
{
    // This start value is also the result when no frame qualifies, because the inputs are too
    // short or all quiet, and it then passes any floor used here. An incomplete frame at the end
    // is not measured.
    double lowest = 1000.0;
    const size_t step = static_cast<size_t>(frameSamples) * channels;
    for (size_t start = 0; start + step <= ref.size() && start + step <= a.size(); start += step) {
        for (int ch = 0; ch < channels; ++ch) {
            double signal = 0.0, noise = 0.0;
            // Samples are interleaved, so starting at `ch` and stepping by `channels` stays within
            // one channel. An error in one channel is then not hidden by a louder neighbour.
            for (size_t i = start + ch; i < start + step; i += channels) {
                signal += double(ref[i]) * ref[i];
                const double e = double(a[i]) - ref[i];
                noise += e * e;
            }
            // `signal` is a sum of squares, so the RMS limit of 1000 becomes 1000 * 1000 per
            // sample, times the samples of one channel.
            if (signal < 1e6 * frameSamples)
                continue;
            // Identical frames have zero noise and would divide by zero; 200 dB stands for a
            // perfect match.
            const double snr = noise == 0.0 ? 200.0 : 10.0 * std::log10(signal / noise);
            lowest = std::min(lowest, snr);
        }
    }
    return lowest;
}

// Recorded floor: our decode differs from ffmpeg's by rounding only.
constexpr double kSnrFloorDb = 80.0;
// Random layer I frames include quiet ones (RMS near 1000), where the
// rounding difference alone leaves about 66 dB.
constexpr double kLayer1SnrFloorDb = 60.0;
// ffmpeg rounds to the nearest sample, we truncate toward zero.
constexpr int kMaxDifference = 2;

// `kbps` is the rate of the whole stream, not of one channel: 64 with two channels leaves 32 for
// each, which selects a smaller allocation table than 64 in mono.
struct Mp2Case {
    int rate;
    int channels;
    int kbps;
};

const Mp2Case kMp2Cases[] = {
    {48000, 2, 384}, {48000, 2, 192}, {48000, 1, 64},  {48000, 2, 64},  {44100, 2, 192}, {44100, 1, 32},
    {44100, 2, 128}, {32000, 2, 64},  {32000, 1, 192}, {32000, 2, 128}, {24000, 2, 160}, {22050, 1, 64},
    {16000, 2, 32},  {16000, 1, 8},
};

std::string makeSource(const Mp2Case& c)
{
    // A loud mix of tones and noise, different per channel.
    std::ostringstream s;
    // The amplitudes add up to at most 0.75 here and 0.7 in the second channel, which leaves
    // headroom below full scale. The tones are still far above the RMS limit of lowestFrameSnr, so
    // the SNR check has frames to measure.
    s << "aevalsrc='0.4*sin(2*PI*440*t)+0.2*sin(2*PI*3100*t)+0.15*random(0)";
    if (c.channels == 2)
        s << "|0.3*sin(2*PI*660*t)+0.3*sin(2*PI*97*t)+0.1*random(1)";
    s << "':sample_rate=" << c.rate << ":duration=1.5";
    return s.str();
}

class Mp2Streams : public ::testing::TestWithParam<Mp2Case> {};

TEST_P(Mp2Streams, ElementaryAndProgramStreamsMatchFfmpeg)
{
    if (!oxtest::haveProgram("ffmpeg") || !oxtest::haveProgram("ffprobe"))
        OXTEST_MISSING() << "ffmpeg is not available";
    const Mp2Case c = GetParam();
    oxtest::TempDir dir;
    const std::string es = dir.file("a.mp2");
    std::ostringstream make;
    make << "ffmpeg -nostdin -v error -f lavfi -i \"" << makeSource(c) << "\" -c:a mp2 -b:a " << c.kbps
         << "k -f mp2 -y '" << es << "'";
    ASSERT_EQ(oxtest::runCommand(make.str()), 0) << make.str();

    // The elementary stream is checked against ffmpeg within the rounding tolerance first. Its PCM
    // then serves as the exact reference for the program streams made from the same file.
    const std::vector<int16_t> ref = ffmpegDecode(es, "");
    const Decoded d = decodeAll(oxtest::readFile(es), true);
    ASSERT_EQ(d.rate, c.rate);
    ASSERT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.pcm.size(), ref.size());
    const double snr = lowestFrameSnr(d.pcm, ref, c.channels, 1152);
    EXPECT_GT(snr, kSnrFloorDb) << c.rate << " Hz, " << c.kbps << " kbit/s";
    EXPECT_LE(maxDifference(d.pcm, ref), kMaxDifference);
    // Direct frames follow each other by their duration.
    for (size_t i = 1; i < d.times.size(); ++i)
        EXPECT_EQ(d.times[i] - d.times[i - 1], 1152LL * 27000000 / c.rate);

    // The program streams MPEG-1 and MPEG-2 systems; the lower rates are not
    // allowed by the MPEG-1 system muxer's DVD form, so both carry them.
    for (const char* format : {"mpeg", "vob"}) {
        const std::string ps = dir.file(std::string("a.") + format);
        ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -v error -i '" + es + "' -c copy -f " + format + " -y '" + ps +
                                     "'"),
                  0);
        const Decoded p = decodeAll(oxtest::readFile(ps), false);
        // The muxer copies the audio frames unchanged, so both paths must give identical samples;
        // no rounding tolerance applies between two runs of the same decoder.
        EXPECT_EQ(p.pcm, d.pcm) << format;
        // Frame times: the presentation times ffmpeg reports per frame.
        std::string probe;
        ASSERT_EQ(oxtest::runCommand("ffprobe -v error -select_streams a -show_entries packet=pts -of csv=p=0 '" + ps +
                                         "'",
                                     &probe),
                  0);
        // Program stream timestamps tick at 90 kHz, so times 300 gives the decoder's 27 MHz: a 24
        // ms frame is 2160 ticks, or 648000. Lines with N/A hold no number for stoll; dropping
        // them makes the size check fail instead of shifting the pairs.
        std::vector<int64_t> stamps;
        std::istringstream lines(probe);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line != "N/A")
                stamps.push_back(std::stoll(line) * 300);
        ASSERT_EQ(stamps.size(), p.times.size()) << format;
        // Both lists are taken relative to their first entry, because a program stream need not
        // start at time zero. The tolerance of 300 is one 90 kHz tick, needed where a frame is no
        // whole number of ticks, such as 2351.02 at 44.1 kHz.
        for (size_t i = 0; i < stamps.size(); ++i)
            EXPECT_NEAR(double(p.times[i] - p.times[0]), double(stamps[i] - stamps[0]), 300.0)
                << format << " frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, Mp2Streams, ::testing::ValuesIn(kMp2Cases),
                         [](const ::testing::TestParamInfo<Mp2Case>& info) {
                             // gtest accepts only letters, digits and underscores in these names
                             // and needs them unique, hence rate, layout and bitrate together, as
                             // in 48000Hz_stereo_384k.
                             return std::to_string(info.param.rate) + "Hz_" +
                                    (info.param.channels == 2 ? "stereo_" : "mono_") +
                                    std::to_string(info.param.kbps) + "k";
                         });

// Layer I: frames of our writer against ffmpeg's mp1 decoder.
TEST(MpegAudioLayer1, RandomFramesMatchFfmpeg)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    struct Case {
        int rateIndex, bitrateIndex, mode, modeExtension;
        bool crc;
    };
    // Mode 1 is joint stereo, the only mode in which the mode extension matters, so the extension
    // varies only in those rows. Mode 3 is mono.
    const Case cases[] = {
        {0, 12, 0, 0, false}, {1, 14, 1, 1, false}, {2, 6, 3, 0, true}, {0, 1, 3, 0, false},
        {1, 10, 1, 3, true},  {2, 14, 2, 0, false}, {0, 8, 1, 0, false},
    };
    oxtest::TempDir dir;
    uint32_t seed = 7;
    for (const Case& c : cases) {
        oxtest::Mp1StreamParams p;
        p.rateIndex = c.rateIndex;
        p.bitrateIndex = c.bitrateIndex;
        p.mode = c.mode;
        p.modeExtension = c.modeExtension;
        p.crc = c.crc;
        p.frames = 40;
        // Every case gets its own fixed seed, 8 for the first up to 14 for the last, so a failure
        // repeats with the seed printed in the message.
        p.seed = ++seed;
        const std::vector<uint8_t> stream = oxtest::makeMp1Stream(p);
        const std::string file = dir.file("l1.mp1");
        oxtest::writeFile(file, stream);
        // Demuxer and decoder are both named, so the reference does not depend on ffmpeg's probing
        // of random frame contents.
        const std::vector<int16_t> ref = ffmpegDecode(file, "-f mp3 -c:a mp1float");
        const Decoded d = decodeAll(stream, true);
        const int channels = c.mode == 3 ? 1 : 2;
        // This must stay an assertion ahead of `front()`: with no frame decoded, `channels` is
        // still 0 and the test stops here, before the empty vector is read.
        ASSERT_EQ(d.channels, channels);
        EXPECT_EQ(d.frameSamples.size(), 40u);
        EXPECT_EQ(d.frameSamples.front(), 384);
        EXPECT_EQ(d.pcm.size(), ref.size()) << "mode " << c.mode;
        EXPECT_GT(lowestFrameSnr(d.pcm, ref, channels, 384), kLayer1SnrFloorDb) << "mode " << c.mode << " seed " << seed;
        EXPECT_LE(maxDifference(d.pcm, ref), kMaxDifference) << "mode " << c.mode << " seed " << seed;
    }
}

// Packs the header bytes with the first one on top, as ParseMpaHeader takes them: FF FD A4 00
// becomes 0xFFFDA400. The casts come before the shifts so that a high first byte is not moved into
// the sign bit of an int.
uint32_t word(const uint8_t b[4])
{
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

TEST(MpegAudioHeader, FieldsAndFrameLengths)
{
    struct Case {
        uint8_t bytes[4];
        bool valid;
        int layer, rate, channels, frameBytes, subbandLimit;
    };
    const Case cases[] = {
        // 48 kHz, 192 kbit/s, layer II, stereo: 576 bytes, 572 after the header.
        {{0xFF, 0xFD, 0xA4, 0x00}, true, 2, 48000, 2, 572, 27},
        // Layer I 44.1 kHz, 32 kbit/s with padding: 32 bytes after the header.
        {{0xFF, 0xFF, 0x12, 0xC0}, true, 1, 44100, 1, 32, 0},
        // Lower rates: 24 kHz layer II, 64 kbit/s: 144000 x 64 / 24000 - 4.
        {{0xFF, 0xF5, 0x84, 0x00}, true, 2, 24000, 2, 380, 30},
        // Layer III 44.1 kHz 128 kbit/s: parsed (the decoder refuses it).
        {{0xFF, 0xFB, 0x90, 0x00}, true, 3, 44100, 2, 413, 0},
        {{0xFF, 0xFD, 0x0C, 0x00}, false, 0, 0, 0, 0, 0},  // sampling index 3
        {{0xFF, 0xFD, 0x04, 0x00}, false, 0, 0, 0, 0, 0},  // free format
        {{0xFF, 0xFD, 0xF4, 0x00}, false, 0, 0, 0, 0, 0},  // bitrate index 15
        {{0xFF, 0xF9, 0x94, 0x00}, false, 0, 0, 0, 0, 0},  // reserved layer
        {{0xFF, 0xE5, 0x84, 0x00}, false, 0, 0, 0, 0, 0},  // MPEG-2.5 sync refused
    };
    for (const Case& c : cases) {
        MpaHeader h;
        ASSERT_EQ(ParseMpaHeader(word(c.bytes), &h), c.valid) << std::hex << word(c.bytes);
        if (!c.valid)
            continue;
        EXPECT_EQ(h.layer, c.layer);
        EXPECT_EQ(h.sampleRate, c.rate);
        EXPECT_EQ(h.channels, c.channels);
        EXPECT_EQ(h.frameBytes, c.frameBytes);
        if (c.layer == 2) {
            EXPECT_EQ(h.subbandLimit, c.subbandLimit);
        }
    }
}

TEST(MpegAudioHeader, AllocationTableChoice)
{
    struct Case {
        int rateCode, bitrateIndex, mode, limit;
    };
    const Case cases[] = {
        {1, 4, 3, 27},   // 48 kHz mono 64k
        {1, 4, 0, 8},    // 48 kHz stereo 64k: 32 per channel
        {0, 10, 0, 30},  // 44.1 kHz stereo 192k: 96 per channel
        {0, 1, 3, 8},    // 44.1 kHz mono 32k
        {2, 4, 0, 12},   // 32 kHz stereo 64k
        {2, 8, 0, 27},   // 32 kHz stereo 128k: 64 per channel
        {0, 7, 3, 30},   // 44.1 kHz mono 112k
        {2, 5, 0, 12},   // 32 kHz stereo 80k: 40 per channel
    };
    for (const Case& c : cases) {
        // The fixed part is an MPEG-1 layer II header without CRC; the case fills in bitrate,
        // sampling rate and mode. Row {1, 4, 0} gives 0xFFFD4400. The expected limit depends on
        // the bitrate per channel together with the sampling rate: 32 kbit/s gives 8 at 48 kHz but
        // 12 at 32 kHz.
        const uint32_t w = 0xFFFD0000u | (uint32_t(c.bitrateIndex) << 12) | (uint32_t(c.rateCode) << 10) |
                           (uint32_t(c.mode) << 6);
        MpaHeader h;
        ASSERT_TRUE(ParseMpaHeader(w, &h));
        EXPECT_EQ(h.subbandLimit, c.limit) << std::hex << w;
    }
}

TEST(MpegAudioHeader, RawLayer2Length)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int expected;
    };
    // Unlike `frameBytes`, this length includes the header: 144 * 128000 / 44100 gives 417, and
    // the padding bit in 0x82 adds one. The results tell two failures apart: -1 for a layer II
    // header with an unusable sampling or bitrate index, 0 for another layer or fewer than three
    // bytes.
    const Case cases[] = {
        {{0xFF, 0xFD, 0x80}, 417}, {{0xFF, 0xFC, 0x82}, 418}, {{0xFF, 0xFD, 0x8C}, -1},
        {{0xFF, 0xFD, 0xF0}, -1},  {{0xFF, 0xFB, 0x80}, 0},   {{0xFF, 0xFD}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RawLayer2FrameLength(c.bytes.data(), int32_t(c.bytes.size())), c.expected);
}

TEST(MpegAudioSynthesis, TruncatesAndClips)
{
    // Inputs are already on the 16-bit scale, not in the range -1 to 1. The values just outside
    // the limits, such as 32767.5 and -32769.5, check that truncation and clipping work together
    // without wrapping around.
    const std::pair<float, int> cases[] = {{1.9f, 1},          {-1.9f, -1},        {32766.9f, 32766},
                                           {32767.5f, 32767},  {40000.0f, 32767},  {-32768.0f, -32768},
                                           {-32769.5f, -32768}, {-1e9f, -32768},    {0.0f, 0}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MpaToSample(in), out) << in;
}

TEST(MpegAudioDecoder, LayerThreeIsRefused)
{
    std::vector<uint8_t> data = {0xFF, 0xFB, 0x90, 0x00};
    // The buffer holds the whole 417-byte frame and 8 bytes more, so the exception has to come
    // from the layer and not from running out of data.
    data.resize(4 + 413 + 8, 0);
    CStreamBuffer buffer;
    buffer.Attach(data.data(), int32_t(data.size()) + 1);
    CMpegAudioDecoder decoder;
    decoder.Attach(&buffer, 0, true);
    std::vector<uint8_t> pcm(CMpegAudioDecoder::kMaxFrameOutputBytes);
    int32_t bytes = 0;
    try {
        decoder.DecodeFrame(pcm.data(), &bytes);
        FAIL() << "no exception";
    } catch (const MPAExcept& e) {
        EXPECT_EQ(e.code, MPAExcept::kLayerNotSupported);
    }
}

TEST(MpegAudioDecoder, SkipsGarbageAndReadsRawFrames)
{
    // Two silent 44.1 kHz 128 kbit/s layer II frames (417 bytes) after junk.
    std::vector<uint8_t> frame = {0xFF, 0xFD, 0x80, 0x00};
    // An all-zero body allocates no bits to any subband, which decodes to silence. The header's
    // second byte, 0xFD, says that no CRC follows, so no checksum has to match.
    frame.resize(417, 0);
    // The junk contains FF F0, which looks like a sync word but carries the reserved layer. The
    // decoder has to reject that candidate and search on, not just look for the first 0xFF.
    std::vector<uint8_t> data = {0x12, 0xFF, 0xF0, 0x00};
    data.insert(data.end(), frame.begin(), frame.end());
    data.insert(data.end(), frame.begin(), frame.end());
    CStreamBuffer buffer;
    buffer.Attach(data.data(), int32_t(data.size()) + 1);
    CMpegAudioDecoder decoder;
    decoder.Attach(&buffer, 0, true);
    // The fill value differs from silence, so the zeros checked below prove that the decoder wrote
    // every byte it reported.
    std::vector<uint8_t> pcm(CMpegAudioDecoder::kMaxFrameOutputBytes, 0xAA);
    int32_t bytes = 0;
    ASSERT_TRUE(decoder.DecodeFrame(pcm.data(), &bytes));
    EXPECT_EQ(bytes, 4608);
    EXPECT_EQ(decoder.GetSamples(), 1152);
    // The position must be exactly the start of the second frame: the junk and one frame are
    // consumed, nothing more.
    EXPECT_EQ(decoder.GetPosition(), 4 + 417);
    for (int i = 0; i < bytes; ++i)
        ASSERT_EQ(pcm[i], 0) << i;
    // The next frame raw, limited to the capacity given.
    std::vector<uint8_t> raw(600);
    decoder.Seek(4 + 417, 0);
    EXPECT_EQ(decoder.ReadRawFrame(raw.data(), 100), 100);
    // The short read has already moved into the frame, so the position is set back before the full
    // read.
    decoder.Seek(4 + 417, 0);
    EXPECT_EQ(decoder.ReadRawFrame(raw.data(), int32_t(raw.size())), 417);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), raw.begin()));
    // With the last frame consumed, a raw read reports the end by returning 0, whereas DecodeFrame
    // throws there.
    EXPECT_EQ(decoder.ReadRawFrame(raw.data(), int32_t(raw.size())), 0);
}

TEST(MpegAudioDecoder, ProgramStreamRawReadStopsAtCapacity)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const std::string ps = dir.file("a.mpg");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -v error -f lavfi -i sine=sample_rate=48000:duration=1 -c:a mp2 "
                                 "-b:a 384k -f vob -y '" + ps + "'"),
              0);
    const std::vector<uint8_t> data = oxtest::readFile(ps);
    CStreamBuffer buffer;
    buffer.Attach(data.data(), int32_t(data.size()) + 1);
    CMpegAudioDecoder decoder;
    decoder.Attach(&buffer, 0, false);
    // Guard bytes after the capacity stay untouched.
    std::vector<uint8_t> raw(4096 + 16, 0x5A);
    int32_t total = 0;
    for (int i = 0; i < 8; ++i) {
        const int32_t n = decoder.ReadRawFrame(raw.data(), 64);
        EXPECT_GT(n, 0);
        EXPECT_LE(n, 64);
        total += n;
        for (int g = 64; g < int(raw.size()); ++g)
            ASSERT_EQ(raw[g], 0x5A);
    }
    // No read may exceed 64 bytes, so this total is reached only if all eight reads filled their
    // capacity.
    EXPECT_EQ(total, 8 * 64);
}

} // namespace

}  // namespace mpeg_audio_decoder_test
