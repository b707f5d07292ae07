// The H.261 codec object and decoder on ffmpeg-made streams (through ffmpeg's
// RTP muxer and through our own packetiser), the RTP header reader, the
// rendering control with an injected clock, and the colour conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "H261TestStream.h"
#include "codecs/h261/H261Codec.h"
#include "codecs/h261/H261Tables.h"
#include "support/TestSupport.h"
#include "video/GuardedPlane.h"

namespace h261_codec_test {

namespace {

struct FakeClock {
    int64_t now = H261SteadyClock()();
    H261ClockMs fn()
    {
        return [this] { return now; };
    }
};

struct Decoded {
    std::vector<std::vector<uint8_t>> pictures;
    int width = 0, height = 0;
};

// Feeds packets; keeps the reference picture after every picture end.
Decoded decodeAll(CH261Codec& codec, const std::vector<std::vector<uint8_t>>& packets)
{
    Decoded d;
    for (const auto& p : packets) {
        codec.StorePacket(p.data(), int(p.size()));
        codec.Process();
        if (codec.RtpHeader().marker && (p[1] & 0x80)) {
            CH261PictureDecoder* b = codec.Decoder().Bitstream();
            d.width = b->Width();
            d.height = b->Height();
            d.pictures.emplace_back(b->Reference(), b->Reference() + size_t(d.width * d.height * 3 / 2));
        }
    }
    return d;
}

// Lowest PSNR of Y, Cb and Cr over all pictures.
double worstPsnr(const Decoded& d, const oxtest::H261Stream& s)
{
    double worst = 99;
    const size_t luma = size_t(s.width * s.height);
    for (size_t i = 0; i < d.pictures.size() && i < s.yuv.size(); ++i) {
        const uint8_t* a = d.pictures[i].data();
        const uint8_t* b = s.yuv[i].data();
        worst = std::min(worst, oxtest::psnr(a, b, luma));
        worst = std::min(worst, oxtest::psnr(a + luma, b + luma, luma / 4));
        worst = std::min(worst, oxtest::psnr(a + luma * 5 / 4, b + luma * 5 / 4, luma / 4));
    }
    return worst;
}

// The recorded floor: our transform is not the reference's (measured worst
// 62.6 dB over these streams, the same for every packetisation), while a
// decoding fault drops far below it.
constexpr double kPsnrFloorDb = 55.0;

TEST(H261Codec, FfmpegStreamsMatchReferenceDecode)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    struct Case {
        int width, height, qscale;
    };
    const Case cases[] = {{352, 288, 2}, {352, 288, 8}, {352, 288, 31}, {176, 144, 2}, {176, 144, 8}, {176, 144, 31}};
    constexpr int kFrames = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " q" << c.qscale);
        const oxtest::H261Stream s = oxtest::makeH261Stream(dir.path().string(), c.width, c.height, c.qscale, kFrames);
        ASSERT_EQ(int(s.yuv.size()), kFrames);
        const std::string file = dir.file("send_" + std::to_string(c.width) + "_" + std::to_string(c.qscale) + ".h261");
        oxtest::writeFile(file, s.es);

        struct Path {
            const char* name;
            std::vector<std::vector<uint8_t>> packets;
        };
        Path paths[] = {{"ffmpeg rtp", oxtest::ffmpegRtpPackets(file, 30000)},
                        {"start-code packetiser", oxtest::packetiseAtStartCodes(s.es)},
                        {"mid-GOB packetiser", oxtest::packetiseMidGob(s.es, 60)}};
        for (Path& path : paths) {
            SCOPED_TRACE(path.name);
            ASSERT_FALSE(path.packets.empty());
            if (std::string(path.name) == "mid-GOB packetiser") {
                // Packets that start inside a GOB: GOBN and MBAP set.
                int midGob = 0;
                for (const auto& p : path.packets)
                    midGob += ((p[13] >> 4) != 0 && ((p[13] & 0x0F) << 1 | p[14] >> 7) != 0) ? 1 : 0;
                EXPECT_GT(midGob, 4);
            }
            std::unique_ptr<CH261Codec, void (*)(CH261Codec*)> codec(CreateH261Codec(), DestroyH261Codec);
            ASSERT_NE(codec, nullptr);
            const Decoded d = decodeAll(*codec, path.packets);
            ASSERT_EQ(int(d.pictures.size()), kFrames);
            EXPECT_EQ(d.width, c.width);
            EXPECT_EQ(d.height, c.height);
            const double worst = worstPsnr(d, s);
            RecordProperty(std::string("worst_psnr_") + path.name + "_" + std::to_string(c.width) + "_q" +
                               std::to_string(c.qscale),
                           std::to_string(worst));
            EXPECT_GT(worst, kPsnrFloorDb);
            CH261PacketDecoder& dec = codec->Decoder();
            EXPECT_EQ(dec.Bitstream()->SyntaxErrors(), 0) << dec.Bitstream()->LastDiagnostic();
            EXPECT_EQ(dec.Bitstream()->Diagnostics(), 0) << dec.Bitstream()->LastDiagnostic();
            EXPECT_EQ(dec.StatisticByName("H261-Fmt-change"), c.width == 176 ? 1 : 0);
            EXPECT_EQ(codec->PictureWidth(), c.width);
            // The RGB store holds the last picture: a pixel matches the colour
            // conversion of its samples.
            const auto& last = d.pictures.back();
            const int x = c.width / 3, y = c.height / 3, luma = c.width * c.height;
            const uint8_t cb = last[size_t(luma + (y / 2) * (c.width / 2) + x / 2)];
            const uint8_t cr = last[size_t(luma + luma / 4 + (y / 2) * (c.width / 2) + x / 2)];
            EXPECT_EQ(codec->Picture()[y * c.width + x],
                      CBlockRgbRenderer::Pixel(last[size_t(y * c.width + x)],
                                               dec.Renderer().ChromaEntry(cb, cr)));
        }
    }
}

// Dropped, reordered and damaged packets only raise counters (run under ASan).
TEST(H261Codec, DamagedPacketsStayInsideBuffers)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    for (int width : {352, 176}) {
        const oxtest::H261Stream s = oxtest::makeH261Stream(dir.path().string(), width, width * 9 / 11, 8, 10);
        ASSERT_FALSE(s.es.empty());
        const auto packets = oxtest::packetiseAtStartCodes(s.es);
        std::mt19937 rng(width);
        for (int round = 0; round < 20; ++round) {
            std::vector<std::vector<uint8_t>> damaged;
            for (const auto& p : packets) {
                if (rng() % 10 == 0)
                    continue; // dropped
                damaged.push_back(p);
                if (rng() % 8 == 0 && damaged.size() > 1)
                    std::swap(damaged.back(), damaged[damaged.size() - 2]);
                for (int f = int(rng() % 4); f > 0 && damaged.back().size() > 12; --f) {
                    auto& q = damaged.back();
                    const size_t at = 12 + rng() % (q.size() - 12);
                    q[at] ^= uint8_t(1u << (rng() % 8));
                }
                if (rng() % 16 == 0)
                    damaged.back().resize(12 + rng() % (damaged.back().size() - 11));
            }
            CH261Codec codec;
            codec.SetRedrawAlways(round % 2 == 0);
            for (const auto& p : damaged) {
                codec.StorePacket(p.data(), int(p.size()));
                codec.Process();
            }
            EXPECT_LE(codec.PictureWidth(), 352);
            EXPECT_FALSE(codec.Decoder().StatisticsText().empty());
        }
    }
}

// The RTP header: version, CSRC words, extension and padding; the payload
// handed on is exactly the video data.
TEST(H261Codec, RtpHeaderReader)
{
    // A picture header alone: PSC, TR, PTYPE (CIF), PEI 0 - decodes quietly.
    oxtest::BitWriter w;
    w.put(1, 16);
    w.put(0, 4);
    w.put(0, 5);
    w.put(0x04, 6);
    w.put(0, 1);
    int ebit = 0;
    const std::vector<uint8_t> data = w.bytes(&ebit);
    std::vector<uint8_t> payload(4);
    const uint32_t h = oxtest::rfc2032Header(0, ebit, false, 0, 0, 0, 0, 0);
    for (int k = 0; k < 4; ++k)
        payload[size_t(k)] = uint8_t(h >> (24 - 8 * k));
    payload.insert(payload.end(), data.begin(), data.end());
    const std::vector<uint8_t> plain = oxtest::rtpPacket(payload, true, 7);

    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        bool accepted;
        int csrcCount;
    };
    std::vector<uint8_t> csrc = plain;
    csrc[0] = 0x82;
    csrc.insert(csrc.begin() + 12, {1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<uint8_t> ext = plain;
    ext[0] = 0x90;
    ext.insert(ext.begin() + 12, {0xBE, 0xDE, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    std::vector<uint8_t> pad = plain;
    pad[0] = 0xA0;
    pad.insert(pad.end(), {0xFF, 0xFF, 0xFF, 4});
    std::vector<uint8_t> v1 = plain;
    v1[0] = 0x40;
    std::vector<uint8_t> shortCsrc(plain.begin(), plain.begin() + 14);
    shortCsrc[0] = 0x8F;
    std::vector<uint8_t> extTooLong = plain;
    extTooLong[0] = 0x90;
    extTooLong.insert(extTooLong.begin() + 12, {0xBE, 0xDE, 0x10, 0});
    std::vector<uint8_t> padTooLong = plain;
    padTooLong[0] = 0xA0;
    padTooLong.back() = 200;
    const std::vector<uint8_t> headerOnly(plain.begin(), plain.begin() + 16);
    const Case cases[] = {
        {"plain", plain, true, 0},
        {"two CSRC words", csrc, true, 2},
        {"header extension skipped", ext, true, 0},
        {"padding removed", pad, true, 0},
        {"version 1", v1, false, 0},
        {"shorter than its CSRC words", shortCsrc, false, 0},
        {"extension past the end", extTooLong, false, 0},
        {"padding past the payload", padTooLong, false, 0},
        {"no data after the payload header", headerOnly, false, 0},
        {"shorter than the fixed header", std::vector<uint8_t>(plain.begin(), plain.begin() + 11), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CH261Codec codec;
        codec.StorePacket(c.packet.data(), int(c.packet.size()));
        EXPECT_EQ(codec.Process(), c.accepted);
        if (!c.accepted)
            continue;
        EXPECT_EQ(codec.RtpHeader().csrcCount, c.csrcCount);
        if (c.csrcCount == 2) {
            EXPECT_EQ(codec.RtpHeader().csrc[1], 0x05060708u);
        }
        EXPECT_EQ(codec.RtpHeader().sequence, 7);
        EXPECT_EQ(codec.WindowBytes(), data.size());
        ASSERT_NE(codec.Decoder().Bitstream(), nullptr);
        EXPECT_EQ(codec.Decoder().Bitstream()->Diagnostics(), 0) << codec.Decoder().Bitstream()->LastDiagnostic();
        EXPECT_EQ(codec.Decoder().Bitstream()->SyntaxErrors(), 0);
    }
    // Another payload type clears the window's byte count.
    CH261Codec codec;
    codec.StorePacket(plain.data(), int(plain.size()));
    ASSERT_TRUE(codec.Process());
    EXPECT_GT(codec.WindowBytes(), 0u);
    std::vector<uint8_t> other = plain;
    other[1] = 96;
    codec.StorePacket(other.data(), int(other.size()));
    EXPECT_FALSE(codec.Process());
    EXPECT_EQ(codec.WindowBytes(), 0u);
    DestroyH261Codec(nullptr);
}

// The written bits as the one RTP packet of a picture.
std::vector<uint8_t> picturePacket(oxtest::BitWriter& w)
{
    int ebit = 0;
    const auto data = w.bytes(&ebit);
    std::vector<uint8_t> payload(4);
    const uint32_t h = oxtest::rfc2032Header(0, ebit, false, 0, 0, 0, 0, 0);
    for (int k = 0; k < 4; ++k)
        payload[size_t(k)] = uint8_t(h >> (24 - 8 * k));
    payload.insert(payload.end(), data.begin(), data.end());
    return oxtest::rtpPacket(payload, true, 1);
}

// One picture of a grey intra macroblock per packet, for the rendering
// control; without the macroblock a picture that changes no block.
std::vector<uint8_t> greyPicturePacket(bool macroblock = true)
{
    oxtest::BitWriter w;
    w.put(1, 16);
    w.put(0, 4); // picture start
    w.put(0, 5);
    w.put(0x04, 6);
    w.put(0, 1);
    if (!macroblock)
        return picturePacket(w);
    w.put(1, 16);
    w.put(1, 4); // GOB 1
    w.put(8, 5);
    w.put(0, 1);
    w.put("1");    // MBA 1
    w.put("0001"); // intra
    for (int b = 0; b < 6; ++b) {
        w.put(b < 4 ? 100 : 255, 8); // DC 800 -> 100; 255 stands for 1024 -> 128
        w.put("10");                 // EOB
    }
    return picturePacket(w);
}

TEST(H261Codec, RenderingControl)
{
    const std::vector<uint8_t> packet = greyPicturePacket();
    FakeClock clock;
    CH261Codec codec(clock.fn());
    codec.SetRenderInterval(100);
    clock.now += 100;
    codec.StorePacket(packet.data(), int(packet.size()));
    ASSERT_TRUE(codec.Process());
    // Rendered: the macroblock's 16 x 16 pixels, one run of two blocks per row.
    EXPECT_EQ(codec.Picture()[0], 0x646464u);
    EXPECT_EQ(codec.Picture()[15 * 352 + 15], 0x646464u);
    EXPECT_EQ(codec.Picture()[16], 0u);
    ASSERT_EQ(codec.ListSize(), 2);
    const auto r = codec.ListEntry(1);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 8);
    EXPECT_EQ(r.right, 16);
    EXPECT_EQ(r.bottom, 16);
    EXPECT_EQ(codec.ListEntry(0).right, 0); // index 0 reads as zeros
    EXPECT_EQ(codec.ListEntry(2).right, 0);
    EXPECT_FALSE(codec.PictureReady()); // the interval has not passed on the timer yet

    // Within the interval nothing is rendered.
    codec.ClearPicture();
    clock.now += 50;
    codec.StorePacket(packet.data(), int(packet.size()));
    codec.Process();
    EXPECT_EQ(codec.Picture()[0], 0u);
    clock.now += 50;
    EXPECT_TRUE(codec.PictureReady());
    EXPECT_FALSE(codec.PictureReady()); // reading clears it

    // Redraw-always renders every picture into a store filled with 0xFF.
    codec.SetRedrawAlways(true);
    EXPECT_TRUE(codec.RedrawAlways());
    codec.StorePacket(packet.data(), int(packet.size()));
    codec.Process();
    EXPECT_EQ(codec.Picture()[0], 0x646464u);
    EXPECT_EQ(codec.Picture()[100], 0xFFFFFFFFu);
    clock.now += 100;
    EXPECT_TRUE(codec.PictureReady());
}

// Block marks over 130 pictures on an injected clock (every picture renders):
// a block changed once is converted at its picture and again 128 pictures
// later, when its mark ages, and not in between. A redraw restarts the
// picture counter at 1: every block is converted at once, and again when
// those marks age 128 pictures on.
TEST(H261Codec, MarksAgeAfter128PicturesAndRedrawRestartsTheCounter)
{
    const std::vector<uint8_t> grey = greyPicturePacket(), empty = greyPicturePacket(false);
    FakeClock clock;
    CH261Codec codec(clock.fn());
    codec.SetRenderInterval(10);
    auto picture = [&](const std::vector<uint8_t>& packet) {
        clock.now += 10;
        codec.StorePacket(packet.data(), int(packet.size()));
        codec.Process();
        return codec.ListSize();
    };
    // Picture k runs with counter k. The blocks never changed keep the mark
    // 0 of the new decoder, which ages at counter 128: every block row but
    // the macroblock's is one run then, the macroblock's rows one run each.
    ASSERT_EQ(codec.Decoder().PictureCounter(), 1);
    EXPECT_EQ(picture(grey), 2); // the macroblock's two block rows
    for (int k = 2; k <= 130; ++k)
        EXPECT_EQ(picture(empty), k == 128 ? 288 / 8 : k == 129 ? 2 : 0) << "picture " << k;
    EXPECT_EQ(codec.Decoder().PictureCounter(), 131);

    clock.now += 10;
    codec.Decoder().Redraw();
    EXPECT_EQ(codec.ListSize(), 288 / 8); // every block row, one run each
    EXPECT_EQ(codec.Decoder().PictureCounter(), 2);
    for (int k = 2; k <= 130; ++k)
        EXPECT_EQ(picture(empty), k == 129 ? 288 / 8 : 0) << "picture " << k << " after the redraw";
}

TEST(H261Codec, ByteWindows)
{
    const std::vector<uint8_t> packet = greyPicturePacket();
    FakeClock clock;
    CH261Codec codec(clock.fn());
    const uint32_t data = uint32_t(packet.size() - 16);
    for (int i = 0; i <= 100; ++i) {
        codec.StorePacket(packet.data(), int(packet.size()));
        codec.Process();
        clock.now += 50;
    }
    // 101 packets over 5 seconds: the last one closes the window.
    EXPECT_EQ(codec.BitRate(), data * 101 / 5120);
    EXPECT_EQ(codec.WindowBytes(), 0u);
    EXPECT_GT(codec.LastOneSecondBytes(), 0u);
}

TEST(H261Renderer, ColourConversion)
{
    CBlockRgbRenderer r;
    struct Case {
        uint8_t y, cb, cr;
        uint32_t rgb;
    };
    const Case cases[] = {
        {0, 128, 128, 0x000000}, {255, 128, 128, 0xFFFFFF}, {100, 128, 255, 0xE40A64},
        {128, 128, 128, 0x808080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.y));
        EXPECT_EQ(CBlockRgbRenderer::Pixel(c.y, r.ChromaEntry(c.cb, c.cr)), c.rgb);
    }
    // Against a separate clamp of each channel: at most 1 apart.
    for (int y = 0; y < 256; y += 5)
        for (int cb = 0; cb < 256; cb += 17)
            for (int cr = 0; cr < 256; cr += 17) {
                const uint32_t e = r.ChromaEntry(uint8_t(cb), uint8_t(cr));
                const uint32_t p = CBlockRgbRenderer::Pixel(uint8_t(y), e);
                for (int ch = 0; ch < 3; ++ch) {
                    const int off = int(int8_t(uint8_t(e >> (8 * ch))));
                    const int want = std::clamp(y + off, 0, 255);
                    const int got = int((p >> (8 * ch)) & 0xFF);
                    EXPECT_LE(std::abs(got - want), 1) << y << " " << cb << " " << cr << " ch " << ch;
                }
            }
}

// The SIMD forms of the colour conversion against the plain form, by name:
// every run length across whole four- and eight-square steps and the tails,
// any table entry, the rows against guard pages.
TEST(H261Renderer, ConversionFormsEqualThePlainForm)
{
#if OX_SIMD_X86
    struct Form {
        const char* name;
        h261::ConvertRowPairFn fn;
    };
    std::vector<Form> forms = {{"sse2", &h261::ConvertRowPairSse2}};
    if (SimdLevelFor(QueryCpuFeatures()) == SimdLevel::Avx2)
        forms.push_back({"avx2", &h261::ConvertRowPairAvx2});
    std::mt19937 rng(2612);
    std::vector<uint32_t> table(65536);
    for (uint32_t& e : table)
        e = uint32_t(rng());
    for (const Form& form : forms)
        for (int pairs = 1; pairs <= 37; ++pairs) {
            SCOPED_TRACE(testing::Message() << form.name << " pairs " << pairs);
            const int n = 2 * pairs;
            oxtest::GuardedPlane y0(n, 1, n), y1(n, 1, n), cb(pairs, 1, pairs), cr(pairs, 1, pairs);
            for (oxtest::GuardedPlane* p : {&y0, &y1, &cb, &cr})
                p->fill(rng);
            oxtest::GuardedPlane want0(4 * n, 1, 4 * n), want1(4 * n, 1, 4 * n), got0(4 * n, 1, 4 * n),
                got1(4 * n, 1, 4 * n);
            h261::ConvertRowPair(want0.as<uint32_t>(), want1.as<uint32_t>(), y0.first(), y1.first(), cb.first(),
                                 cr.first(), pairs, table.data());
            form.fn(got0.as<uint32_t>(), got1.as<uint32_t>(), y0.first(), y1.first(), cb.first(), cr.first(), pairs,
                    table.data());
            ASSERT_EQ(got0.rows(), want0.rows());
            ASSERT_EQ(got1.rows(), want1.rows());
        }
#endif
}

TEST(H261Renderer, ConversionDispatch)
{
    EXPECT_EQ(h261::SelectConvertRowPair(FeaturesForLevel(SimdLevel::Plain)), &h261::ConvertRowPair);
#if OX_SIMD_X86
    EXPECT_EQ(h261::SelectConvertRowPair(FeaturesForLevel(SimdLevel::Sse2)), &h261::ConvertRowPairSse2);
    EXPECT_EQ(h261::SelectConvertRowPair(FeaturesForLevel(SimdLevel::Avx2)), &h261::ConvertRowPairAvx2);
#endif
}

// The SIMD form of the loop filter against the plain form, by name, on random
// and extreme blocks.
TEST(H261Filter, FormsEqualThePlainForm)
{
#if OX_SIMD_X86
    struct Form {
        const char* name;
        h261::LoopFilterFn fn;
    };
    const Form forms[] = {{"sse2", &h261::LoopFilterSse2}};
    std::mt19937 rng(2613);
    for (const Form& form : forms)
        for (int n = 0; n < 3000; ++n) {
            SCOPED_TRACE(testing::Message() << form.name << " block " << n);
            uint8_t in[64], want[64], got[64];
            for (uint8_t& v : in) // random, then all 255, then 0 / 255 stripes
                v = n == 0 ? 255 : n == 1 ? uint8_t((&v - in) % 2 * 255) : uint8_t(rng());
            h261::LoopFilter(in, want);
            form.fn(in, got);
            ASSERT_EQ(0, std::memcmp(got, want, sizeof want));
        }
#endif
}

TEST(H261Filter, Dispatch)
{
    EXPECT_EQ(h261::SelectLoopFilter(FeaturesForLevel(SimdLevel::Plain)), &h261::LoopFilter);
#if OX_SIMD_X86
    EXPECT_EQ(h261::SelectLoopFilter(FeaturesForLevel(SimdLevel::Sse2)), &h261::LoopFilterSse2);
    EXPECT_EQ(h261::SelectLoopFilter(FeaturesForLevel(SimdLevel::Avx2)), &h261::LoopFilterSse2);
#endif
}

TEST(H261Tables, TransformAndDequantisation)
{
    const h261::Tables& t = h261::GetTables();
    const int32_t row0[8] = {4096, 2953, 3135, 3483, 4096, 5213, 7568, 14846};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(t.idctScale[i], row0[i]);
    EXPECT_EQ(t.idctScale[63], 53809);
    // A lone first coefficient gives the same as the shortcut (D + 4) >> 3.
    for (int d = -2048; d <= 4096; d += 7) {
        int16_t block[64] = {};
        block[0] = int16_t(d);
        uint8_t out[64];
        h261::InverseDct(block, 1, out, 8, nullptr);
        const int want = std::clamp((d + 4) >> 3, 0, 255);
        ASSERT_EQ(out[0], want) << d;
        ASSERT_EQ(out[63], want) << d;
    }
    CH261FullDecoder dec;
    struct Case {
        int q, level, value;
    };
    const Case cases[] = {{1, 1, 3}, {2, 1, 5}, {2, -1, -5}, {31, 127, 7905}, {31, -127, -7905}, {8, 0, -7}, {3, 0, -3}};
    for (const Case& c : cases)
        EXPECT_EQ(dec.Dequant(c.q, uint8_t(c.level)), c.value) << c.q << " " << c.level;
    // Loop filter: a flat block stays flat; a step is smoothed.
    uint8_t in[64], out[64];
    for (int i = 0; i < 64; ++i)
        in[i] = (i % 8) < 4 ? 0 : 160;
    h261::LoopFilter(in, out);
    EXPECT_EQ(out[0], 0);      // corner copied
    EXPECT_EQ(out[3], 40);     // (0 + 0 + 160 + 2) >> 2
    EXPECT_EQ(out[8 + 4], 120);
}

TEST(H261PacketDecoder, NewDecoderTexts)
{
    CH261PacketDecoder d;
    EXPECT_EQ(d.StatisticsText(), "H261-Bad-PSC 0 H261-Bad-GOB 0 H261-Bad-Syntax 0 H261-Bad-fmt 0 "
                                  "H261-Fmt-change 0 H261-Bad-Header 0");
    EXPECT_EQ(d.QualityText(), "");
    EXPECT_EQ(d.Width(), 352);
    EXPECT_EQ(d.Marks().size(), 1584u);
    EXPECT_EQ(d.PictureCounter(), 1);
}

} // namespace

}  // namespace h261_codec_test
