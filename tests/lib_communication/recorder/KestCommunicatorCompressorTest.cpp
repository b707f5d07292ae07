// Raw-deflate payload compression: round trips, and inflation that never
// goes past its cap or accepts a stream that is cut or corrupt.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <zlib.h>

#include "lib_communication/recorder/KestCommunicatorCompressor.h"

namespace kest_communicator_compressor_test {

namespace {
using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

// A payload that compresses well: a short text repeated.
Bytes textBytes(size_t n)
{
    static const char kText[] = "Kamera 01 Eingang Nord; ";
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(kText[i % (sizeof kText - 1)]);
    return out;
}

// zlib's own raw inflate, as the recorder would run it.
bool zlibInflate(const uint8_t* data, size_t n, Bytes& out)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    out.assign(64u << 20, 0);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return result == Z_STREAM_END;
}

Bytes compressed(CPayloadCompressor& c, const Bytes& in)
{
    EXPECT_TRUE(c.compress(in.data(), in.size()));
    return Bytes(c.compressedData(), c.compressedData() + c.compressedLength());
}

// The payload is made in the test body: a table of made payloads would be
// built, and copied, in every process of this test program at its start.
struct RoundTrip {
    const char* name;
    Bytes (*make)();
};

class CompressorRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(CompressorRoundTrip, InflatesToTheSameBytesAndZlibAgrees)
{
    CPayloadCompressor c;
    ASSERT_TRUE(c.start());
    const Bytes payload = GetParam().make();
    Bytes packed = compressed(c, payload);
    ASSERT_FALSE(packed.empty());
    // No header of its own: zlib's raw inflate reads it directly.
    Bytes viaZlib;
    ASSERT_TRUE(zlibInflate(packed.data(), packed.size(), viaZlib));
    EXPECT_EQ(viaZlib, payload);
    ASSERT_TRUE(c.decompress(packed.data(), packed.size(), 64u << 20));
    ASSERT_EQ(c.decompressedLength(), payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), c.decompressedData()));
}

INSTANTIATE_TEST_SUITE_P(Payloads, CompressorRoundTrip,
                         testing::Values(RoundTrip{"OneByte", [] { return Bytes{0x42}; }},
                                         RoundTrip{"ParameterList",
                                                   [] { return Bytes{2, 0, 0x55, 8, 1, 0, 0, 0, 0xFF, 0xFF}; }},
                                         RoundTrip{"Random10000", [] { return randomBytes(10000, 1); }},
                                         RoundTrip{"Random10001", [] { return randomBytes(10001, 2); }},
                                         RoundTrip{"Text1MiB", [] { return textBytes(1u << 20); }},
                                         RoundTrip{"Random3MiB", [] { return randomBytes(3u << 20, 3); }}),
                         [](const testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

TEST(Compressor, BuffersSurviveManyCallsAndRestart)
{
    CPayloadCompressor c;
    ASSERT_TRUE(c.start());
    for (size_t n : {1u, 100000u, 7u, 40000u}) {
        Bytes payload = textBytes(n);
        Bytes packed = compressed(c, payload);
        ASSERT_TRUE(c.decompress(packed.data(), packed.size(), n));
        EXPECT_EQ(Bytes(c.decompressedData(), c.decompressedData() + c.decompressedLength()), payload);
    }
    c.end();
    EXPECT_FALSE(c.isStarted());
    EXPECT_FALSE(c.compress("x", 1));
    ASSERT_TRUE(c.start());
    EXPECT_TRUE(c.compress("x", 1));
}

TEST(Compressor, InflationStopsAtTheCap)
{
    CPayloadCompressor c;
    ASSERT_TRUE(c.start());
    // 8 MiB of one byte value deflate to a few KiB: a small payload that
    // would swell far beyond any guess of k times its size.
    Bytes payload(8u << 20, 0x20);
    Bytes packed = compressed(c, payload);
    ASSERT_LT(packed.size(), 16u << 10);

    struct Case {
        size_t cap;
        bool ok;
    };
    const Case cases[] = {{payload.size() - 1, false}, {payload.size(), true}, {payload.size() + 1, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cap);
        EXPECT_EQ(c.decompress(packed.data(), packed.size(), k.cap), k.ok);
        EXPECT_EQ(c.decompressedLength(), k.ok ? payload.size() : 0u);
    }
}

TEST(Compressor, CutOrCorruptStreamsFail)
{
    CPayloadCompressor c;
    ASSERT_TRUE(c.start());
    Bytes payload = randomBytes(5000, 7);
    Bytes packed = compressed(c, payload);

    Bytes cut(packed.begin(), packed.end() - 10);
    EXPECT_FALSE(c.decompress(cut.data(), cut.size(), 1u << 20));
    EXPECT_EQ(c.decompressedData(), nullptr);
    EXPECT_EQ(c.decompressedLength(), 0u);

    Bytes garbage = randomBytes(300, 9);
    garbage[0] = 0xFF;  // block type 3 does not exist
    EXPECT_FALSE(c.decompress(garbage.data(), garbage.size(), 1u << 20));

    EXPECT_FALSE(c.decompress(nullptr, 0, 1u << 20));
    // A good stream still inflates after the failures.
    ASSERT_TRUE(c.decompress(packed.data(), packed.size(), 1u << 20));
    EXPECT_EQ(c.decompressedLength(), payload.size());
}

TEST(Compressor, NothingWorksBeforeStart)
{
    CPayloadCompressor c;
    uint8_t byte = 1;
    EXPECT_FALSE(c.compress(&byte, 1));
    EXPECT_FALSE(c.decompress(&byte, 1, 100));
}
}  // namespace

}  // namespace kest_communicator_compressor_test
