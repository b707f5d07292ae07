/*
 * Checks an AES class against published answers, against OpenSSL's library and command-line tool,
 * and against the mode definitions worked out by hand. Most tests follow one path: init an object
 * with mode, direction, key and vector, run a block or padded call, and compare the bytes and the
 * returned length. The code has several implementations, chosen by processor level, and the tests
 * named RijndaelForms run them both through the class and by direct call. The level limit is
 * global state, so a test that lowers it has to restore it. Block calls count in bits, padded
 * calls in bytes and the direct forms in blocks.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/security/Rijndael.h"
#include "core/security/RijndaelBlocks.h"
#include "support/TestSupport.h"

namespace rijndael_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits per byte, so a last odd digit is dropped and an empty text gives no bytes.
// std::stoi throws when a pair does not start with a number, which stops the test that holds the
// bad literal.
Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes the high four bits first and in lower case, as the expected literals in this file are
// written; 0x3A becomes "3a". Comparing such texts makes a failed test print readable bytes.
std::string toHex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string toHex(const Bytes& b)
{
    return toHex(b.data(), b.size());
}

// Repeatable filler: the same seed gives the same bytes in every run, and a longer pattern begins
// with the shorter one of that seed. The unsigned arithmetic wraps at 32 bits by definition, and
// each byte is taken from bits 16 to 23, as the low bits of such a generator repeat quickly. Seed
// 1 becomes 1103527590, which gives 0xC6 as its first byte.
Bytes pattern(size_t n, uint32_t seed)
{
    Bytes v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

// Turns a length in bytes into the code that init() takes. Whatever is neither 16 nor 24 counts as
// 32, so callers must pass one of the three lengths.
int keyCode(size_t keyBytes)
{
    return keyBytes == 16 ? CRijndael::Key16Bytes : keyBytes == 24 ? CRijndael::Key24Bytes : CRijndael::Key32Bytes;
}

const Bytes kKey256 = pattern(32, 7);
const Bytes kIv = pattern(16, 9);

} // namespace

// Known answers of the AES standard (its appendix examples), both ways.
TEST(Rijndael, EcbKnownAnswers)
{
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
        int rounds;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32", 10},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089", 14},
    };
    for (const auto& c : cases) {
        // The key's text length selects the key size: 32 hex digits are 16 bytes and lead to 10
        // rounds, 48 digits to 12 and 64 digits to 14.
        Bytes key = fromHex(c.key), plain = fromHex(c.plain);
        // Two objects are needed, because an ECB object works only in the direction given to
        // init().
        CRijndael enc, dec;
        ASSERT_EQ(enc.init(CRijndael::Ecb, CRijndael::Encrypt, key.data(), keyCode(key.size())), 0);
        ASSERT_EQ(dec.init(CRijndael::Ecb, CRijndael::Decrypt, key.data(), keyCode(key.size())), 0);
        EXPECT_EQ(enc.rounds(), c.rounds);
        uint8_t out[16], back[16];
        // The length is given and returned in bits, so 128 is one block of 16 bytes. The
        // decryption reads the cipher text just produced, not the literal.
        ASSERT_EQ(enc.blockEncrypt(plain.data(), 128, out), 128);
        EXPECT_EQ(toHex(out, 16), c.cipher) << c.key;
        ASSERT_EQ(dec.blockDecrypt(out, 128, back), 128);
        EXPECT_EQ(toHex(back, 16), c.plain) << c.key;
    }
}

namespace {

// Covers ECB and CBC alone: each mode other than Ecb gets the CBC cipher, so a Cfb1 caller would
// be compared with the wrong one.
const EVP_CIPHER* evpCipher(int mode, size_t keyBytes)
{
    if (mode == CRijndael::Ecb)
        return keyBytes == 16 ? EVP_aes_128_ecb() : keyBytes == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    return keyBytes == 16 ? EVP_aes_128_cbc() : keyBytes == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
}

// OpenSSL's blocks for the same key, vector and text.
Bytes evpCrypt(int mode, const Bytes& key, const Bytes& iv, bool encrypt, const Bytes& in)
{
    // With padding off the output is as long as the input, which therefore has to be whole blocks.
    Bytes out(in.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int produced = 0;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so can't be
    // used in a function that returns one. ECB ignores the vector passed here.
    EXPECT_EQ(EVP_CipherInit_ex(ctx, evpCipher(mode, key.size()), nullptr, key.data(), iv.data(), encrypt ? 1 : 0), 1);
    // Must follow the init call. With padding left on, decryption would hold back the last block
    // until a final call, and the count checked below would come out 16 bytes short.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &produced, in.data(), int(in.size())), 1);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(produced, int(in.size()));
    return out;
}

using rijndael::AesLevel;

// One level that CRijndael can be limited to, with a name for failure messages and whether this
// processor can run it.
struct NamedForm {
    AesLevel level;
    const char* name;
    bool available;
};

const NamedForm kForms[] = {
    {AesLevel::Plain, "plain", true},
    {AesLevel::Aesni, "aesni", rijndael::HaveAesInstructions()},
    {AesLevel::Vaes, "vaes", rijndael::HaveWideAesInstructions()},
};

// The block forms of the AES instructions by name, called directly.
struct BlockForm {
    // These functions take their length as a count of blocks, between the input and output
    // pointers; cbcDecrypt also takes the vector, right after the keys. There is no member for CBC
    // encryption, since both levels share one function for it.
    const char* name;
    bool available;
    void (*ecbEncrypt)(const rijndael::RoundKeys&, const uint8_t*, int, uint8_t*);
    void (*ecbDecrypt)(const rijndael::RoundKeys&, const uint8_t*, int, uint8_t*);
    void (*cbcDecrypt)(const rijndael::RoundKeys&, const uint8_t*, const uint8_t*, int, uint8_t*);
};

// The addresses can be taken on any processor, but the functions may be called only where
// available is true, as an unsupported instruction ends the process.
const BlockForm kBlockForms[] = {
    {"aesni", rijndael::HaveAesInstructions(), &rijndael::EcbEncryptAesni, &rijndael::EcbDecryptAesni,
     &rijndael::CbcDecryptAesni},
    {"vaes", rijndael::HaveWideAesInstructions(), &rijndael::EcbEncryptVaes, &rijndael::EcbDecryptVaes,
     &rijndael::CbcDecryptVaes},
};

// Runs CRijndael at each level this processor has, the level limited for
// the scope of the call.
template <class Fn>
void atEachLevel(Fn fn)
{
    // The limit is global, and init() is where an object gets its forms, so fn has to init its own
    // objects: one made outside could still carry the forms of another level.
    for (const NamedForm& form : kForms) {
        if (!form.available)
            continue;
        // Adds the level's name to each failure inside fn, which otherwise would not show which
        // pass it came from.
        SCOPED_TRACE(form.name);
        rijndael::LimitAesLevel(form.level);
        fn(form);
        // Lifts the limit again, Vaes being the widest level. A failed ASSERT inside fn leaves
        // only fn, so this line still runs and later tests see the full level.
        rijndael::LimitAesLevel(AesLevel::Vaes);
    }
}

} // namespace

// The level follows the processor's instructions; the forms of a level are
// the named ones; a CRijndael object takes the active level's forms (the
// widest this processor has unless limited).
TEST(RijndaelForms, DispatchPicksTheWidestForm)
{
    // The first argument stands for the basic AES instructions and the second for the wide ones.
    // The wide ones alone are not enough: false and true still give Plain.
    EXPECT_EQ(rijndael::AesLevelFor(false, false), AesLevel::Plain);
    EXPECT_EQ(rijndael::AesLevelFor(false, true), AesLevel::Plain);
    EXPECT_EQ(rijndael::AesLevelFor(true, false), AesLevel::Aesni);
    EXPECT_EQ(rijndael::AesLevelFor(true, true), AesLevel::Vaes);
    // Plain has no table, so a null pointer is a regular answer that stands for the portable code
    // and must be tested before use.
    EXPECT_EQ(rijndael::BlockFormsFor(AesLevel::Plain), nullptr);
    const rijndael::BlockForms* aesni = rijndael::BlockFormsFor(AesLevel::Aesni);
    ASSERT_NE(aesni, nullptr);
    EXPECT_EQ(aesni->ecbEncrypt, &rijndael::EcbEncryptAesni);
    EXPECT_EQ(aesni->ecbDecrypt, &rijndael::EcbDecryptAesni);
    EXPECT_EQ(aesni->cbcEncrypt, &rijndael::CbcEncryptAesni);
    EXPECT_EQ(aesni->cbcDecrypt, &rijndael::CbcDecryptAesni);
    const rijndael::BlockForms* vaes = rijndael::BlockFormsFor(AesLevel::Vaes);
    ASSERT_NE(vaes, nullptr);
    EXPECT_EQ(vaes->ecbEncrypt, &rijndael::EcbEncryptVaes);
    EXPECT_EQ(vaes->ecbDecrypt, &rijndael::EcbDecryptVaes);
    // The wide level reuses the narrower function here. In CBC encryption each block needs the
    // cipher text of the one before it, so blocks of one chain can't be worked on side by side;
    // decryption has all its cipher text at hand and can.
    EXPECT_EQ(vaes->cbcEncrypt, &rijndael::CbcEncryptAesni);
    EXPECT_EQ(vaes->cbcDecrypt, &rijndael::CbcDecryptVaes);

    const AesLevel best = rijndael::AesLevelFor(rijndael::HaveAesInstructions(), rijndael::HaveWideAesInstructions());
    // Holds only while no limit is in force, so it also fails if an earlier test left the level
    // lowered.
    EXPECT_EQ(rijndael::ActiveAesLevel(), best);
    std::printf("AES level of this processor: %d\n", int(best));
    // Cfb1 is the exception: its object gets no block forms at any level, whatever the processor
    // offers. The casts give the list a single element type.
    for (int mode : {int(CRijndael::Ecb), int(CRijndael::Cbc), int(CRijndael::Cfb1)}) {
        CRijndael aes;
        ASSERT_EQ(aes.init(mode, CRijndael::Decrypt, kKey256.data(), CRijndael::Key32Bytes, kIv.data()), 0);
        EXPECT_EQ(aes.blockForms(), mode == CRijndael::Cfb1 ? nullptr : rijndael::BlockFormsFor(best)) << mode;
    }
    atEachLevel([](const NamedForm& form) {
        EXPECT_EQ(rijndael::ActiveAesLevel(), form.level);
        // The object is made after the limit was set, and must take the forms of that level and
        // not of the widest.
        CRijndael aes;
        ASSERT_EQ(aes.init(CRijndael::Ecb, CRijndael::Encrypt, kKey256.data(), CRijndael::Key32Bytes), 0);
        EXPECT_EQ(aes.blockForms(), rijndael::BlockFormsFor(form.level));
    });
}

// The ECB and CBC examples of the block-cipher modes recommendation (four
// blocks under each key length), through each named form and through
// CRijndael at each level; the ECB text also repeated to 37 blocks, so that
// the sixteen- and eight-block steps and the single blocks after them all run.
TEST(RijndaelForms, KnownAnswersOfEachForm)
{
    // Four blocks of 16 bytes, shared by all key lengths; the two literals join into one text of
    // 128 digits.
    const Bytes plain = fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
    struct Case {
        const char* key;
        const char* ecb;
        const char* cbc;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
         "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e",
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
         "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    // 37 blocks: the four-block text over and over (block i is block i % 4).
    auto repeated = [](const Bytes& four) {
        // Block 6, for instance, is a copy of block 2, bytes 32 to 47. This works for ECB, where
        // equal plain blocks give equal cipher blocks. A CBC text can't be extended this way,
        // since each block depends on those before it, so only ECB gets the long check.
        Bytes out;
        for (int b = 0; b < 37; ++b)
            out.insert(out.end(), four.begin() + 16 * (b % 4), four.begin() + 16 * (b % 4) + 16);
        return out;
    };
    for (const Case& c : cases) {
        const Bytes key = fromHex(c.key), ecb = fromHex(c.ecb), cbc = fromHex(c.cbc);
        const Bytes longPlain = repeated(plain), longEcb = repeated(ecb);
        SCOPED_TRACE(c.key);
        atEachLevel([&](const NamedForm&) {
            CRijndael ecbEnc, ecbDec, cbcEnc, cbcDec;
            ASSERT_EQ(ecbEnc.init(CRijndael::Ecb, CRijndael::Encrypt, key.data(), keyCode(key.size())), 0);
            ASSERT_EQ(ecbDec.init(CRijndael::Ecb, CRijndael::Decrypt, key.data(), keyCode(key.size())), 0);
            ASSERT_EQ(cbcEnc.init(CRijndael::Cbc, CRijndael::Encrypt, key.data(), keyCode(key.size()), iv.data()), 0);
            ASSERT_EQ(cbcDec.init(CRijndael::Cbc, CRijndael::Decrypt, key.data(), keyCode(key.size()), iv.data()), 0);
            Bytes out(plain.size()), longOut(longPlain.size());
            // 512 bits are the four blocks. The same output buffer serves all four short calls,
            // each of which overwrites it completely before it is compared.
            ASSERT_EQ(ecbEnc.blockEncrypt(plain.data(), 512, out.data()), 512);
            EXPECT_EQ(toHex(out), c.ecb);
            ASSERT_EQ(ecbDec.blockDecrypt(ecb.data(), 512, out.data()), 512);
            EXPECT_EQ(out, plain);
            ASSERT_EQ(cbcEnc.blockEncrypt(plain.data(), 512, out.data()), 512);
            EXPECT_EQ(toHex(out), c.cbc);
            ASSERT_EQ(cbcDec.blockDecrypt(cbc.data(), 512, out.data()), 512);
            EXPECT_EQ(out, plain);
            // 37 is 2 * 16 + 5 and also 4 * 8 + 5, so blocks are left over after steps of either
            // width.
            ASSERT_EQ(ecbEnc.blockEncrypt(longPlain.data(), 37 * 128, longOut.data()), 37 * 128);
            EXPECT_EQ(longOut, longEcb);
            ASSERT_EQ(ecbDec.blockDecrypt(longEcb.data(), 37 * 128, longOut.data()), 37 * 128);
            EXPECT_EQ(longOut, longPlain);
        });
        // Calling the functions directly checks each one even if the class should pick another.
        // The level limit has no part in this loop.
        for (const BlockForm& form : kBlockForms) {
            if (!form.available)
                continue;
            SCOPED_TRACE(form.name);
            rijndael::RoundKeys keys;
            // One expansion serves both directions: the same keys go to the encrypting and the
            // decrypting functions. It uses AES instructions itself, so it has to stay behind the
            // availability check.
            rijndael::ExpandKeyAesni(key.data(), int(key.size()), &keys);
            Bytes out(plain.size()), longOut(longPlain.size());
            form.ecbEncrypt(keys, plain.data(), 4, out.data());
            EXPECT_EQ(toHex(out), c.ecb);
            form.ecbDecrypt(keys, ecb.data(), 4, out.data());
            EXPECT_EQ(out, plain);
            form.cbcDecrypt(keys, iv.data(), cbc.data(), 4, out.data());
            EXPECT_EQ(out, plain);
            // Called by name, as the table has no member for it; it therefore runs once for each
            // available form with the same result expected.
            rijndael::CbcEncryptAesni(keys, iv.data(), plain.data(), 4, out.data());
            EXPECT_EQ(toHex(out), c.cbc);
            form.ecbEncrypt(keys, longPlain.data(), 37, longOut.data());
            EXPECT_EQ(longOut, longEcb);
            form.ecbDecrypt(keys, longEcb.data(), 37, longOut.data());
            EXPECT_EQ(longOut, longPlain);
        }
    }
}

// Every form gives OpenSSL's blocks at every length around its steps (one
// block to past two sixteen-block steps), for each key length, ECB and CBC,
// both ways, by copy and in place; each CBC call chains from the vector.
TEST(RijndaelForms, EachFormEqualsOpensslAtEveryLength)
{
    // Chosen on both sides of the steps of 4, 8, 16 and 32 blocks, where a loop could take one
    // block too many or too few. 257 is 16 * 16 + 1, many full steps and a single block after
    // them.
    const int lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 40, 47, 257};
    for (size_t keyBytes : {16u, 24u, 32u})
        for (int mode : {int(CRijndael::Ecb), int(CRijndael::Cbc)}) {
            // The mode is part of the seed, so the two modes of one key length use different keys.
            const Bytes key = pattern(keyBytes, uint32_t(keyBytes + mode));
            SCOPED_TRACE(testing::Message() << keyBytes << "-byte key, mode " << mode);
            atEachLevel([&](const NamedForm&) {
                // One pair of objects handles all the lengths in turn. A CBC object that carried
                // its chain over from one call to the next would fail from the second length on.
                CRijndael enc, dec;
                ASSERT_EQ(enc.init(mode, CRijndael::Encrypt, key.data(), keyCode(keyBytes), kIv.data()), 0);
                ASSERT_EQ(dec.init(mode, CRijndael::Decrypt, key.data(), keyCode(keyBytes), kIv.data()), 0);
                for (int blocks : lengths) {
                    SCOPED_TRACE(blocks);
                    const Bytes plain = pattern(size_t(blocks) * 16, uint32_t(blocks));
                    const Bytes cipher = evpCrypt(mode, key, kIv, true, plain);
                    // Checks the reference against itself first, so that a later mismatch points
                    // to the code under test and not to the helper.
                    ASSERT_EQ(evpCrypt(mode, key, kIv, false, cipher), plain);
                    Bytes out(plain.size());
                    ASSERT_EQ(enc.blockEncrypt(plain.data(), blocks * 128, out.data()), blocks * 128);
                    EXPECT_EQ(out, cipher);
                    ASSERT_EQ(dec.blockDecrypt(cipher.data(), blocks * 128, out.data()), blocks * 128);
                    EXPECT_EQ(out, plain);
                    // In place, CBC decryption overwrites cipher blocks that the next blocks still
                    // need for their XOR, so the code must keep them aside. The return values are
                    // not looked at here; the bytes decide.
                    Bytes inPlace = plain;
                    enc.blockEncrypt(inPlace.data(), blocks * 128, inPlace.data());
                    EXPECT_EQ(inPlace, cipher);
                    dec.blockDecrypt(inPlace.data(), blocks * 128, inPlace.data());
                    EXPECT_EQ(inPlace, plain);
                }
            });
            for (const BlockForm& form : kBlockForms) {
                if (!form.available)
                    continue;
                SCOPED_TRACE(form.name);
                rijndael::RoundKeys keys;
                rijndael::ExpandKeyAesni(key.data(), int(keyBytes), &keys);
                for (int blocks : lengths) {
                    SCOPED_TRACE(blocks);
                    const Bytes plain = pattern(size_t(blocks) * 16, uint32_t(blocks));
                    const Bytes cipher = evpCrypt(mode, key, kIv, true, plain);
                    // Starts as the cipher text, because only decryption is tried in place in this
                    // loop.
                    Bytes out(plain.size()), inPlace = cipher;
                    // CBC encryption by direct call is left to the next test, so the other branch
                    // only decrypts.
                    if (mode == CRijndael::Ecb) {
                        form.ecbEncrypt(keys, plain.data(), blocks, out.data());
                        EXPECT_EQ(out, cipher);
                        form.ecbDecrypt(keys, cipher.data(), blocks, out.data());
                        form.ecbDecrypt(keys, inPlace.data(), blocks, inPlace.data());
                    } else {
                        form.cbcDecrypt(keys, kIv.data(), cipher.data(), blocks, out.data());
                        form.cbcDecrypt(keys, kIv.data(), inPlace.data(), blocks, inPlace.data());
                    }
                    EXPECT_EQ(out, plain);
                    EXPECT_EQ(inPlace, plain);
                }
            }
        }
}

// CBC encryption of any length equals OpenSSL's over EVP, for every key
// length, by copy and in place, through the object and the named form:
// lengths around the last-block step of the chain and a long buffer.
TEST(Rijndael, CbcEncryptEqualsOpenssl)
{
    // The longest case, 65536 blocks, is 1 MiB or 8388608 bits, well within the int that carries
    // the length.
    for (size_t keyBytes : {16u, 24u, 32u})
        for (int blocks : {1, 2, 3, 5, 8, 257, 65536}) {
            SCOPED_TRACE(testing::Message() << keyBytes << "-byte key, " << blocks << " blocks");
            const Bytes key = pattern(keyBytes, uint32_t(keyBytes * 3)), plain = pattern(size_t(blocks) * 16, 21);
            const EVP_CIPHER* cipher = keyBytes == 16 ? EVP_aes_128_cbc()
                                       : keyBytes == 24 ? EVP_aes_192_cbc()
                                                        : EVP_aes_256_cbc();
            Bytes expected(plain.size());
            // The reference is built here and not by the helper, so each OpenSSL call can end the
            // test at once with ASSERT, which a test body allows.
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            ASSERT_NE(ctx, nullptr);
            int produced = 0;
            ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), kIv.data()), 1);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            ASSERT_EQ(EVP_EncryptUpdate(ctx, expected.data(), &produced, plain.data(), int(plain.size())), 1);
            EVP_CIPHER_CTX_free(ctx);
            ASSERT_EQ(produced, int(plain.size()));

            CRijndael enc;
            ASSERT_EQ(enc.init(CRijndael::Cbc, CRijndael::Encrypt, key.data(), keyCode(keyBytes), kIv.data()), 0);
            Bytes out(plain.size());
            ASSERT_EQ(enc.blockEncrypt(plain.data(), blocks * 128, out.data()), blocks * 128);
            EXPECT_EQ(out, expected);
            // In place, each plain block has to be read before its cipher block is written over
            // it, while that cipher block is still needed for the next one.
            Bytes inPlace = plain;
            ASSERT_EQ(enc.blockEncrypt(inPlace.data(), blocks * 128, inPlace.data()), blocks * 128);
            EXPECT_EQ(inPlace, expected);
            // Skips only the direct call for this length; the object was already checked above on
            // whatever code it chose.
            if (!rijndael::HaveAesInstructions())
                continue;
            rijndael::RoundKeys keys;
            rijndael::ExpandKeyAesni(key.data(), int(keyBytes), &keys);
            Bytes named(plain.size());
            rijndael::CbcEncryptAesni(keys, kIv.data(), plain.data(), blocks, named.data());
            EXPECT_EQ(named, expected);
        }
}

TEST(Rijndael, InitResultCodes)
{
    // Each failing row has one wrong argument, so its code can't be confused with another: a mode
    // outside the known ones, a direction of 2, a length code of 3, or no key.
    struct Case {
        int mode, direction, keyLength;
        bool withKey;
        int result;
    } cases[] = {
        {3, CRijndael::Encrypt, CRijndael::Key32Bytes, true, CRijndael::UnsupportedMode},
        {-1, CRijndael::Encrypt, CRijndael::Key32Bytes, true, CRijndael::UnsupportedMode},
        {CRijndael::Ecb, 2, CRijndael::Key32Bytes, true, CRijndael::UnsupportedDirection},
        {CRijndael::Cbc, CRijndael::Decrypt, 3, true, CRijndael::UnsupportedKeyLength},
        {CRijndael::Cbc, CRijndael::Decrypt, CRijndael::Key32Bytes, false, CRijndael::BadKey},
        {CRijndael::Cfb1, CRijndael::Decrypt, CRijndael::Key16Bytes, true, 0},
    };
    for (const auto& c : cases) {
        CRijndael aes;
        // A failed init also undoes an earlier good one.
        ASSERT_EQ(aes.init(CRijndael::Ecb, CRijndael::Encrypt, kKey256.data(), CRijndael::Key32Bytes), 0);
        // The object is in a good state from the call above, so the checks below show whether a
        // failed second init leaves the old key in use.
        EXPECT_EQ(aes.init(c.mode, c.direction, c.withKey ? kKey256.data() : nullptr, c.keyLength), c.result)
            << c.mode << " " << c.direction << " " << c.keyLength;
        uint8_t in[16] = {}, out[16];
        // After a failed init the block call must report NotInitialized. The one good row is a
        // Cfb1 object for decryption, which is initialized but may not encrypt, so BadDirection is
        // expected there.
        int expected = c.result == 0 ? (c.direction == CRijndael::Encrypt ? 128 : CRijndael::BadDirection)
                                     : CRijndael::NotInitialized;
        EXPECT_EQ(aes.blockEncrypt(in, 128, out), expected);
        EXPECT_EQ(aes.isInitialized(), c.result == 0);
    }
    // An object that was never given a key refuses all four calls with the same code, whatever the
    // direction of the call.
    CRijndael fresh;
    uint8_t in[32] = {}, out[32];
    EXPECT_EQ(fresh.blockEncrypt(in, 128, out), CRijndael::NotInitialized);
    EXPECT_EQ(fresh.blockDecrypt(in, 128, out), CRijndael::NotInitialized);
    EXPECT_EQ(fresh.padDecrypt(in, 32, out), CRijndael::NotInitialized);
    EXPECT_EQ(fresh.padEncrypt(in, 32, out), CRijndael::NotInitialized);
}

TEST(Rijndael, DirectionRules)
{
    struct Case {
        // The four result columns follow the order of the calls in the loop. For pad calls the
        // direction is checked before the mode: a Cfb1 object for encryption answers padDecrypt
        // with BadDirection, although padding isn't supported in that mode either.
        int mode, direction;
        int encrypt, decrypt, padEncrypt, padDecrypt;
    } cases[] = {
        {CRijndael::Ecb, CRijndael::Encrypt, 128, CRijndael::BadDirection, 32, CRijndael::BadDirection},
        {CRijndael::Ecb, CRijndael::Decrypt, CRijndael::BadDirection, 128, CRijndael::BadDirection, CRijndael::CorruptedData},
        {CRijndael::Cbc, CRijndael::Encrypt, 128, CRijndael::BadDirection, 32, CRijndael::BadDirection},
        {CRijndael::Cbc, CRijndael::Decrypt, CRijndael::BadDirection, 128, CRijndael::BadDirection, CRijndael::CorruptedData},
        // CFB runs the forward cipher both ways: an encrypting object decrypts too.
        {CRijndael::Cfb1, CRijndael::Encrypt, 128, 128, CRijndael::UnsupportedMode, CRijndael::BadDirection},
        {CRijndael::Cfb1, CRijndael::Decrypt, CRijndael::BadDirection, 128, CRijndael::BadDirection, CRijndael::UnsupportedMode},
    };
    // Zero bytes decrypt to a block whose padding is wrong (checked below too).
    uint8_t in[32] = {}, out[48];
    for (const auto& c : cases) {
        CRijndael aes;
        ASSERT_EQ(aes.init(c.mode, c.direction, kKey256.data(), CRijndael::Key32Bytes, kIv.data()), 0);
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " direction " << c.direction);
        EXPECT_EQ(aes.blockEncrypt(in, 128, out), c.encrypt);
        EXPECT_EQ(aes.blockDecrypt(in, 128, out), c.decrypt);
        // 16 bytes become 32, because a text of whole blocks gets a full block of padding; out has
        // room for that.
        EXPECT_EQ(aes.padEncrypt(in, 16, out), c.padEncrypt);
        // What the zero bytes decrypt to depends on the key, so valid padding by chance is
        // accepted too. It removes 1 to 16 of the 32 bytes, and so the count can't be below 16.
        int pad = aes.padDecrypt(in, 32, out);
        if (c.padDecrypt == CRijndael::CorruptedData)
            EXPECT_TRUE(pad == CRijndael::CorruptedData || pad >= 16) << pad;
        else
            EXPECT_EQ(pad, c.padDecrypt);
    }
}

TEST(Rijndael, BlockLengthsInBits)
{
    CRijndael aes;
    ASSERT_EQ(aes.init(CRijndael::Ecb, CRijndael::Encrypt, kKey256.data(), CRijndael::Key32Bytes), 0);
    Bytes in = pattern(48, 3);
    struct Case {
        // Lengths are cut down to whole blocks: 200 bits process one block and return 128, and 127
        // or a negative length process none and return 0, which is not an error code.
        int bits;
        int result;
    } cases[] = {{0, 0}, {-5, 0}, {1, 0}, {127, 0}, {128, 128}, {200, 128}, {255, 128}, {256, 256}, {384, 384}};
    Bytes reference(48);
    ASSERT_EQ(aes.blockEncrypt(in.data(), 384, reference.data()), 384);
    for (const auto& c : cases) {
        // The filler byte shows which bytes the call touched, since a fresh buffer of zeros would
        // hide a stray zero written behind the result.
        Bytes out(48, 0xEE);
        EXPECT_EQ(aes.blockEncrypt(in.data(), c.bits, out.data()), c.result) << c.bits;
        // Exactly the reported blocks are written.
        size_t written = static_cast<size_t>(c.result / 8);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(written)),
                  Bytes(reference.begin(), reference.begin() + static_cast<long>(written)));
        EXPECT_EQ(Bytes(out.begin() + static_cast<long>(written), out.end()), Bytes(48 - written, 0xEE)) << c.bits;
    }
    uint8_t out[16];
    // A null input also counts as nothing to do and gives 0.
    EXPECT_EQ(aes.blockEncrypt(nullptr, 128, out), 0);
}

// Each CBC call starts from the vector given to init, and the chain is the
// one of the CBC definition, checked here over plain ECB blocks.
TEST(Rijndael, CbcChainsFromTheVectorOnEveryCall)
{
    Bytes plain = pattern(64, 11);
    CRijndael cbc, ecb, cbcDec;
    ASSERT_EQ(cbc.init(CRijndael::Cbc, CRijndael::Encrypt, kKey256.data(), CRijndael::Key32Bytes, kIv.data()), 0);
    ASSERT_EQ(ecb.init(CRijndael::Ecb, CRijndael::Encrypt, kKey256.data(), CRijndael::Key32Bytes), 0);
    ASSERT_EQ(cbcDec.init(CRijndael::Cbc, CRijndael::Decrypt, kKey256.data(), CRijndael::Key32Bytes, kIv.data()), 0);

    Bytes first(64), second(64), expected(64);
    // The same object encrypts the same text twice. Were the chain kept between calls, the second
    // result would start from the last cipher block and differ from the first.
    ASSERT_EQ(cbc.blockEncrypt(plain.data(), 512, first.data()), 512);
    ASSERT_EQ(cbc.blockEncrypt(plain.data(), 512, second.data()), 512);
    EXPECT_EQ(first, second);

    // Works out CBC by hand: XOR the plain block with the chain value, encrypt it alone, and let
    // the result be the next chain value. The first chain value is the vector.
    Bytes chain = kIv;
    for (size_t b = 0; b < 4; ++b) {
        uint8_t block[16];
        for (size_t i = 0; i < 16; ++i)
            block[i] = plain[b * 16 + i] ^ chain[i];
        ASSERT_EQ(ecb.blockEncrypt(block, 128, expected.data() + b * 16), 128);
        chain.assign(expected.begin() + static_cast<long>(b * 16), expected.begin() + static_cast<long>(b * 16 + 16));
    }
    EXPECT_EQ(toHex(first), toHex(expected));

    Bytes back(64);
    // The second round would fail in its first block if decryption left its chain value behind.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(cbcDec.blockDecrypt(first.data(), 512, back.data()), 512);
        EXPECT_EQ(back, plain);
    }
    // In place.
    ASSERT_EQ(cbcDec.blockDecrypt(first.data(), 512, first.data()), 512);
    EXPECT_EQ(first, plain);

    // Long calls too, in place and by copy, between padded
    // calls and after a copy of the object: each starts from the vector.
    for (const size_t n : {size_t(128), size_t(4096)}) {
        SCOPED_TRACE(n);
        const Bytes text = pattern(n, uint32_t(n));
        // paddedLength() gives 144 for 128 bytes and 4112 for 4096, one extra block each time, as
        // both are already whole blocks.
        Bytes once(n), again(n), decoded(n), padded(CRijndael::paddedLength(int(n)));
        ASSERT_EQ(cbc.blockEncrypt(text.data(), int(n * 8), once.data()), int(n * 8));
        ASSERT_EQ(cbc.blockEncrypt(text.data(), int(n * 8), again.data()), int(n * 8));
        EXPECT_EQ(once, again);
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(cbcDec.blockDecrypt(once.data(), int(n * 8), decoded.data()), int(n * 8));
            EXPECT_EQ(decoded, text) << "round " << round;
        }
        Bytes inPlace = once;
        ASSERT_EQ(cbcDec.blockDecrypt(inPlace.data(), int(n * 8), inPlace.data()), int(n * 8));
        EXPECT_EQ(inPlace, text);
        CRijndael padEnc;
        ASSERT_EQ(padEnc.init(CRijndael::Cbc, CRijndael::Encrypt, kKey256.data(), CRijndael::Key32Bytes, kIv.data()), 0);
        ASSERT_EQ(padEnc.padEncrypt(text.data(), int(n), padded.data()), int(padded.size()));
        // decoded has room for the n plain bytes only, so padDecrypt must not write the padding it
        // removes. The plain call after it shows that a padded call doesn't move the start of the
        // chain either.
        ASSERT_EQ(cbcDec.padDecrypt(padded.data(), int(padded.size()), decoded.data()), int(n));
        EXPECT_EQ(decoded, text);
        ASSERT_EQ(cbcDec.blockDecrypt(once.data(), int(n * 8), decoded.data()), int(n * 8));
        EXPECT_EQ(decoded, text);
        CRijndael copy;
        // The copy is taken from an object that has already run several calls, so it too has to
        // begin from the vector and not from where the last call ended.
        copy = cbcDec;
        ASSERT_EQ(copy.blockDecrypt(once.data(), int(n * 8), decoded.data()), int(n * 8));
        EXPECT_EQ(decoded, text);
        // The long cipher text begins as the short one: the same chain.
        const Bytes head(text.begin(), text.begin() + 64);
        // A cipher block depends only on the text up to it, so encrypting the first 64 bytes alone
        // must give the first 64 bytes of the long result. This ties the short path to the long
        // one.
        Bytes headCipher(64);
        ASSERT_EQ(cbc.blockEncrypt(head.data(), 512, headCipher.data()), 512);
        EXPECT_EQ(headCipher, Bytes(once.begin(), once.begin() + 64));
    }

    // No vector means a zero vector.
    CRijndael zeroIv, explicitZero;
    uint8_t zeros[16] = {};
    ASSERT_EQ(zeroIv.init(CRijndael::Cbc, CRijndael::Encrypt, kKey256.data(), CRijndael::Key32Bytes, nullptr), 0);
    ASSERT_EQ(explicitZero.init(CRijndael::Cbc, CRijndael::Encrypt, kKey256.data(), CRijndael::Key32Bytes, zeros), 0);
    Bytes a(64), b(64);
    zeroIv.blockEncrypt(plain.data(), 512, a.data());
    explicitZero.blockEncrypt(plain.data(), 512, b.data());
    EXPECT_EQ(a, b);
}

// One-bit cipher feedback, bit by bit over the forward cipher: each bit of
// text is XOR-ed with the top bit of E(register), and the register shifts in
// the cipher text bit.
TEST(Rijndael, Cfb1MatchesTheBitwiseDefinitionAndRoundTrips)
{
    for (size_t keyBytes : {16u, 24u, 32u}) {
        Bytes key = pattern(keyBytes, 21);
        Bytes plain = pattern(48, 22);
        // The ECB object supplies the plain forward cipher for the reference. Neither side of CFB
        // needs the inverse cipher, which is why dec can be checked against it as well.
        CRijndael enc, dec, ecb;
        ASSERT_EQ(enc.init(CRijndael::Cfb1, CRijndael::Encrypt, key.data(), keyCode(keyBytes), kIv.data()), 0);
        ASSERT_EQ(dec.init(CRijndael::Cfb1, CRijndael::Decrypt, key.data(), keyCode(keyBytes), kIv.data()), 0);
        ASSERT_EQ(ecb.init(CRijndael::Ecb, CRijndael::Encrypt, key.data(), keyCode(keyBytes)), 0);

        Bytes expected(48, 0);
        Bytes reg = kIv;
        // Bits are counted from the top of each byte: bit 0 is the 0x80 of byte 0, and bit 10 is
        // in byte 1 at a shift of 5. Each bit costs one whole block encryption.
        for (size_t bit = 0; bit < 48 * 8; ++bit) {
            uint8_t o[16];
            ecb.blockEncrypt(reg.data(), 128, o);
            int p = (plain[bit / 8] >> (7 - bit % 8)) & 1;
            int c = p ^ (o[0] >> 7);
            expected[bit / 8] |= static_cast<uint8_t>(c << (7 - bit % 8));
            // Shifts the 16-byte register left by one bit. Going upward matters: each byte takes
            // the top bit of the next one, which has to be still unshifted when it is read.
            for (size_t i = 0; i < 15; ++i)
                reg[i] = static_cast<uint8_t>((reg[i] << 1) | (reg[i + 1] >> 7));
            // The cipher bit enters at the bottom, not the plain bit; that lets the decrypting
            // side build the same register from what it receives.
            reg[15] = static_cast<uint8_t>((reg[15] << 1) | c);
        }

        Bytes cipher(48), back(48), again(48);
        ASSERT_EQ(enc.blockEncrypt(plain.data(), 384, cipher.data()), 384);
        EXPECT_EQ(toHex(cipher), toHex(expected)) << keyBytes;
        ASSERT_EQ(dec.blockDecrypt(cipher.data(), 384, back.data()), 384);
        EXPECT_EQ(back, plain);
        // The encrypting object decrypts as well, each call from the vector.
        ASSERT_EQ(enc.blockDecrypt(cipher.data(), 384, again.data()), 384);
        EXPECT_EQ(again, plain);
        // Encrypting after a decryption on the same object must give the first cipher text again,
        // so the two directions share no leftover register.
        ASSERT_EQ(enc.blockEncrypt(plain.data(), 384, again.data()), 384);
        EXPECT_EQ(again, cipher);
    }
}

TEST(Rijndael, PaddedDecryptChecksThePadding)
{
    // The second plain block's tail decides; the first block is arbitrary.
    struct Case {
        // The last byte names the padding length, 1 to 16, and that many bytes at the end must all
        // hold it. "0504040404" ends in four bytes of 4, so 32 - 4 = 28 bytes remain and the 05 is
        // text. "04030404" also asks for four but one of them is 3, so it is refused. 0x00 and
        // 0x11 lie outside the range.
        const char* tail; // hex bytes that end the last plain block
        int inputBytes;
        int result;
    } cases[] = {
        {"04040404", 32, 28},
        {"01", 32, 31},
        {"10101010101010101010101010101010", 32, 16},
        {"00", 32, CRijndael::CorruptedData},
        {"11", 32, CRijndael::CorruptedData},
        {"ff", 32, CRijndael::CorruptedData},
        {"0504040404", 32, 28},                     // only the last four count
        {"0304040404", 32, 28},
        {"04030404", 32, CRijndael::CorruptedData}, // a wrong byte inside the padding
        {"04040304", 32, CRijndael::CorruptedData},
        {"0f101010101010101010101010101010", 32, CRijndael::CorruptedData},
        {"0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f", 32, 17},
        {"04040404", 20, CRijndael::CorruptedData}, // not whole blocks
        {"04040404", 31, CRijndael::CorruptedData},
        {"04040404", 0, 0},
        {"04040404", -16, 0},
    };
    for (int mode : {CRijndael::Ecb, CRijndael::Cbc}) {
        CRijndael enc, dec;
        ASSERT_EQ(enc.init(mode, CRijndael::Encrypt, kKey256.data(), CRijndael::Key32Bytes, kIv.data()), 0);
        ASSERT_EQ(dec.init(mode, CRijndael::Decrypt, kKey256.data(), CRijndael::Key32Bytes, kIv.data()), 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " tail " << c.tail << " length " << c.inputBytes);
            Bytes plain = pattern(32, 5);
            Bytes tail = fromHex(c.tail);
            // Puts the tail at the very end of the second block, where the decryption looks for
            // the padding length.
            std::memcpy(plain.data() + 32 - tail.size(), tail.data(), tail.size());
            Bytes cipher(32);
            // Encrypted without adding padding, so the chosen tail is exactly what padDecrypt
            // finds, right or wrong.
            ASSERT_EQ(enc.blockEncrypt(plain.data(), 256, cipher.data()), 256);
            Bytes out(32, 0xEE);
            // Lengths 20 and 31 are refused before the tail could matter, while 0 and -16 give 0,
            // the same answer as for a null input.
            int n = dec.padDecrypt(cipher.data(), c.inputBytes, out.data());
            EXPECT_EQ(n, c.result);
            // The output is compared only for a positive result, where n is the number of plain
            // bytes and everything behind it must still hold the filler.
            if (n > 0) {
                EXPECT_EQ(Bytes(out.begin(), out.begin() + n), Bytes(plain.begin(), plain.begin() + n));
                // Nothing is written behind the plain bytes.
                EXPECT_EQ(Bytes(out.begin() + n, out.end()), Bytes(static_cast<size_t>(32 - n), 0xEE));
            }
        }
        uint8_t out[32];
        EXPECT_EQ(dec.padDecrypt(nullptr, 32, out), 0);
    }
}

TEST(Rijndael, PaddedRoundTripInPlaceAndByCopy)
{
    // Lengths around one block: 0, 1 and 15 pad to 16 bytes, 16 and 17 to 32, and 100 to 112. An
    // empty text still gives a block, which decrypts to length 0.
    for (int length : {0, 1, 15, 16, 17, 100}) {
        Bytes plain = pattern(static_cast<size_t>(length), 8);
        CRijndael enc;
        ASSERT_EQ(enc.init(CRijndael::Cbc, CRijndael::Encrypt, kKey256.data(), CRijndael::Key32Bytes, kIv.data()), 0);
        CRijndael dec;
        {
            CRijndael original;
            ASSERT_EQ(original.init(CRijndael::Cbc, CRijndael::Decrypt, kKey256.data(), CRijndael::Key32Bytes, kIv.data()), 0);
            dec = original; // a copy keeps working after the original is gone
        }
        // Sized for the padded text, because the in-place call writes its padding behind the plain
        // bytes in this same buffer.
        Bytes buffer(static_cast<size_t>(CRijndael::paddedLength(length)));
        // An empty vector may return a null pointer, which memcpy must not be given even for a
        // size of 0.
        if (!plain.empty())
            std::memcpy(buffer.data(), plain.data(), plain.size());
        int n = enc.padEncrypt(buffer.data(), length, buffer.data());
        ASSERT_EQ(n, static_cast<int>(buffer.size()));
        EXPECT_EQ(n % 16, 0);
        // Strictly greater, as at least one byte of padding is added; without it the last text
        // byte could be taken for a padding length.
        EXPECT_GT(n, length);
        ASSERT_EQ(dec.padDecrypt(buffer.data(), n, buffer.data()), length);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), plain);
    }
}

// Files made by the openssl tool decrypt to the same bytes, and our padded
// encryption makes the same file.
TEST(Rijndael, MatchesTheOpensslTool)
{
    if (!oxtest::haveProgram("openssl"))
        OXTEST_MISSING() << "openssl not installed";
    oxtest::TempDir dir;
    // The lengths include the empty text, exact blocks, one byte past a block (33) and one byte
    // short of one (47), each of which pads differently.
    struct Case {
        const char* cipher;
        int mode;
        size_t keyBytes;
        size_t length;
    } cases[] = {
        {"aes-256-cbc", CRijndael::Cbc, 32, 0},   {"aes-256-cbc", CRijndael::Cbc, 32, 1},
        {"aes-256-cbc", CRijndael::Cbc, 32, 16},  {"aes-256-cbc", CRijndael::Cbc, 32, 1000},
        {"aes-128-cbc", CRijndael::Cbc, 16, 33},  {"aes-192-cbc", CRijndael::Cbc, 24, 47},
        {"aes-256-ecb", CRijndael::Ecb, 32, 100}, {"aes-128-ecb", CRijndael::Ecb, 16, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cipher << " " << c.length);
        Bytes key = pattern(c.keyBytes, 31), plain = pattern(c.length, 32);
        std::string plainFile = dir.file("plain.bin"), cipherFile = dir.file("cipher.bin"),
                    backFile = dir.file("back.bin");
        oxtest::writeFile(plainFile, plain);
        // ECB has no vector, so the option is passed for CBC only.
        std::string ivArg = c.mode == CRijndael::Cbc ? " -iv " + toHex(kIv) : "";
        // -K passes the key itself in hex, so the tool derives nothing from a password and adds no
        // salt header to the file. It pads by default, which is why the padded calls are the ones
        // to compare.
        std::string cmd = std::string("openssl enc -") + c.cipher + " -K " + toHex(key) + ivArg + " -in " + plainFile
                          + " -out " + cipherFile + " 2>&1";
        ASSERT_EQ(oxtest::runCommand(cmd), 0) << cmd;
        Bytes fromTool = oxtest::readFile(cipherFile);

        CRijndael dec, enc;
        ASSERT_EQ(dec.init(c.mode, CRijndael::Decrypt, key.data(), keyCode(c.keyBytes), kIv.data()), 0);
        ASSERT_EQ(enc.init(c.mode, CRijndael::Encrypt, key.data(), keyCode(c.keyBytes), kIv.data()), 0);
        // As long as the cipher text, which is more than needed; it is cut to the returned count
        // before the comparison.
        Bytes out(fromTool.size());
        int n = dec.padDecrypt(fromTool.data(), static_cast<int>(fromTool.size()), out.data());
        ASSERT_EQ(n, static_cast<int>(c.length));
        out.resize(static_cast<size_t>(n));
        EXPECT_EQ(out, plain);

        Bytes ours(static_cast<size_t>(CRijndael::paddedLength(static_cast<int>(c.length))));
        ASSERT_EQ(enc.padEncrypt(plain.data(), static_cast<int>(plain.size()), ours.data()), static_cast<int>(ours.size()));
        // Equal byte for byte, since key, vector and padding are fixed and nothing random enters.
        EXPECT_EQ(toHex(ours), toHex(fromTool));

        // And the tool reads what we wrote.
        oxtest::writeFile(cipherFile, ours);
        // The result goes to a third file, so the comparison can't read the original plain file by
        // mistake if the tool writes nothing.
        cmd = std::string("openssl enc -d -") + c.cipher + " -K " + toHex(key) + ivArg + " -in " + cipherFile
              + " -out " + backFile + " 2>&1";
        ASSERT_EQ(oxtest::runCommand(cmd), 0) << cmd;
        EXPECT_EQ(oxtest::readFile(backFile), plain);
    }
}

}  // namespace rijndael_test
