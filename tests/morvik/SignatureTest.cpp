// The digests and the signature check of watermark blocks, against published
// test vectors and against signatures made by the openssl tool with the
// test key (tests/morvik/data/watermark_key.pem).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "morvik/port/support/Digest.h"
#include "SignatureSupport.h"
#include "support/TestSupport.h"

namespace signature_test {

using namespace morvik;
using morviktest::digestInfo;
using morviktest::sign;

namespace {

// Lower-case, high half of each byte first, as in the published vectors and the openssl output:
// byte 0xA9 becomes "a9".
std::string hex(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Runs a whole digest in one piece. The buffer has room for the 20 bytes of SHA-1, and the length
// reported by DigestFinal cuts the text to 32 digits for the 16-byte digests.
std::string digestHex(int32_t type, const std::string& text)
{
    DigestContext c;
    EXPECT_EQ(DigestInit(c, type), kSigOk);
    EXPECT_EQ(DigestUpdate(c, reinterpret_cast<const uint8_t*>(text.data()), text.size()), kSigOk);
    uint8_t out[20];
    size_t n = 0;
    EXPECT_EQ(DigestFinal(c, out, sizeof out, &n), kSigOk);
    return hex(out, n);
}

// A repeatable 64-byte block: seed 3 gives 3, 10, 17 and so on, wrapping past 255, so index 36
// holds 255 and index 37 holds 6.
std::vector<uint8_t> block64(uint8_t seed)
{
    std::vector<uint8_t> b(64);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

} // namespace

TEST(MorvikDigest, PublishedVectors)
{
    struct Case {
        int32_t type;
        const char* text;
        const char* digest;
    };
    const std::string az = "abcdefghijklmnopqrstuvwxyz";
    // The empty text checks a digest made of padding alone. The 56-character SHA-1 text leaves no
    // room for padding and length in its 64-byte block, so it needs a second one.
    const Case cases[] = {
        {kDigestMd2, "", "8350e5a3e24c153df2275c9f80692773"},
        {kDigestMd2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
        {kDigestMd2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
        {kDigestMd2, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
        {kDigestMd4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {kDigestMd4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {kDigestMd4, "message digest", "d9130a8164549fe818874806e1c7014b"},
        {kDigestMd4, "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {kDigestSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {kDigestSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {kDigestSha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {kDigestMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {kDigestMd5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(digestHex(c.type, c.text), c.digest) << c.type << " " << c.text;
    DigestContext ctx;
    // Types 1 and 6 are not digests known here, and DigestInit has to say so before any data is
    // added.
    EXPECT_EQ(DigestInit(ctx, 1), kSigBadDigest);
    EXPECT_EQ(DigestInit(ctx, 6), kSigBadDigest);
}

TEST(MorvikDigest, Md5MatchesTheOpensslTool)
{
    oxtest::TempDir dir;
    // Lengths around the padding limit: 55 bytes plus the marker byte and the 8-byte length fill
    // one block of 64 exactly, 56 spill into a second, and 64 is a full block followed by one of
    // pure padding.
    for (size_t length : {size_t(0), size_t(55), size_t(56), size_t(64), size_t(1000)}) {
        std::vector<uint8_t> data(length);
        for (size_t i = 0; i < length; ++i)
            data[i] = uint8_t(i * 31 + 7);
        const std::string path = dir.file("data.bin");
        oxtest::writeFile(path, data);
        std::string output;
        ASSERT_EQ(oxtest::runCommand("openssl dgst -md5 -r " + path, &output), 0);
        // Pieces of 13 don't divide 64, so for the 1000-byte input they cross block borders and
        // the context has to carry partial blocks over. With length 0, DigestFinal follows
        // DigestInit directly.
        DigestContext c;
        DigestInit(c, kDigestMd5);
        // In uneven pieces, as a stream would come.
        for (size_t at = 0; at < length; at += 13)
            DigestUpdate(c, data.data() + at, std::min<size_t>(13, length - at));
        uint8_t out[16];
        size_t n = 0;
        DigestFinal(c, out, sizeof out, &n);
        // With -r the tool prints the digest first and the file name after it, so the first 32
        // characters are the digest.
        EXPECT_EQ(hex(out, 16), output.substr(0, 32)) << length;
    }
}

TEST(MorvikSignature, WatermarkBlocksAgainstTheTestKey)
{
    if (!oxtest::haveProgram("openssl"))
        OXTEST_MISSING() << "no openssl tool";
    oxtest::TempDir dir;
    const RsaPublicKey& key = watermarkPublicKey();
    const std::vector<uint8_t> data = block64(3);
    // The tool signs the DigestInfo as given and does no hashing of its own, so the digest under
    // test is the one computed by the library.
    const std::vector<uint8_t> signature = sign(dir, digestInfo(kDigestMd5, data));
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_EQ(VerifyWatermark(key, data.data(), 64, signature.data(), 64), 1);

    std::vector<uint8_t> changed = data;
    // A single flipped bit in the data must be enough to fail the check.
    changed[17] ^= 1;
    EXPECT_EQ(VerifyWatermark(key, changed.data(), 64, signature.data(), 64), 0);
    const std::vector<uint8_t> zeros(64, 0);
    EXPECT_EQ(VerifyWatermark(key, data.data(), 64, zeros.data(), 64), 0);
    // The key fields are 128 bytes with the number at the end, so a 64-byte modulus sits in the
    // upper half. A signature has to be smaller than the modulus; the modulus itself is the first
    // value that is not, and the block of FF bytes below lies above it as well.
    std::vector<uint8_t> modulus(key.modulus + 64, key.modulus + 128);
    EXPECT_EQ(VerifyWatermark(key, data.data(), 64, modulus.data(), 64), 0);
    const std::vector<uint8_t> ones(64, 0xFF);
    EXPECT_EQ(VerifyWatermark(key, data.data(), 64, ones.data(), 64), 0);
    // 129 is one byte more than the largest key size of 128 bytes, so it is refused for its
    // length.
    std::vector<uint8_t> longer(129, 0);
    EXPECT_EQ(VerifyWatermark(key, data.data(), 64, longer.data(), 129), 0);

    // The result codes of the final check.
    DigestContext c;
    DigestInit(c, kDigestMd5);
    DigestUpdate(c, data.data(), 64);
    EXPECT_EQ(FinalCheck(c, modulus.data(), 64, key), kSigPublicKey);
    DigestInit(c, kDigestSha1);
    // The signature is a good one, but a SHA-1 context is not accepted for this check, so the
    // answer concerns the digest type and not the data.
    EXPECT_EQ(FinalCheck(c, signature.data(), 64, key), kSigBadDigest);
    EXPECT_EQ(FinalCheck(c, longer.data(), 129, key), kSigLength);
    const std::vector<uint8_t> md4Signature = sign(dir, digestInfo(kDigestMd4, data));
    DigestInit(c, kDigestMd5);
    DigestUpdate(c, data.data(), 64);
    // The MD4 signature decrypts and is padded correctly, but it names another digest than the MD5
    // context. With an MD4 context over the same data it passes below.
    EXPECT_EQ(FinalCheck(c, md4Signature.data(), 64, key), kSigMismatch);
    DigestInit(c, kDigestMd4);
    DigestUpdate(c, data.data(), 64);
    EXPECT_EQ(FinalCheck(c, md4Signature.data(), 64, key), kSigOk);
    DigestInit(c, kDigestMd2);
    const std::vector<uint8_t> md2Signature = sign(dir, digestInfo(kDigestMd2, data));
    DigestUpdate(c, data.data(), 64);
    EXPECT_EQ(FinalCheck(c, md2Signature.data(), 64, key), kSigOk);
    // The context starts again after a check.
    DigestUpdate(c, data.data(), 64);
    EXPECT_EQ(FinalCheck(c, md2Signature.data(), 64, key), kSigOk);
}

TEST(MorvikSignature, Pkcs1BlockChecks)
{
    // A key with exponent 1 makes the block visible: signature = block.
    RsaPublicKey key = watermarkPublicKey();
    // With exponent 1 the result is the signature itself, provided it is below the modulus; the
    // leading 00 of each block sees to that. The number is stored with its lowest byte last, hence
    // index 127.
    std::fill(std::begin(key.exponent), std::end(key.exponent), 0);
    key.exponent[127] = 1;
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        int32_t result;
        size_t content;
    };
    // Builds 00, type, a run of FF, a separator and then 0x42 as content up to 64 bytes.
    auto make = [](uint8_t first, uint8_t type, size_t ffs, uint8_t separator) {
        std::vector<uint8_t> b = {first, type};
        b.insert(b.end(), ffs, 0xFF);
        b.push_back(separator);
        b.resize(64, 0x42);
        return b;
    };
    // The good block spends 2 + 8 + 1 = 11 bytes on padding, which leaves 53 of content. Eight FF
    // is the least allowed, so seven fail. With 61 FF the separator is the last byte, 2 + 61 + 1 =
    // 64, and empty content still counts as success.
    const Case cases[] = {
        {"good", make(0, 1, 8, 0), kSigOk, 64 - 11},
        {"seven FF", make(0, 1, 7, 0), kSigBadData, 0},
        {"type 2", make(0, 2, 8, 0), kSigBadData, 0},
        {"no separator", make(0, 1, 8, 0x42), kSigBadData, 0},
        {"all FF then 00 at the end", make(0, 1, 61, 0), kSigOk, 0},
    };
    for (const Case& c : cases) {
        uint8_t content[128];
        // Starts at a value that no case expects, so the case with empty content passes only if
        // the length 0 was really written.
        size_t length = 999;
        EXPECT_EQ(RsaPublicDecrypt(key, c.block.data(), c.block.size(), content, sizeof content, &length), c.result)
            << c.name;
        if (c.result == kSigOk) {
            EXPECT_EQ(length, c.content) << c.name;
        }
    }
}

}  // namespace signature_test
