// CRijndael: AES with 128-, 192- and 256-bit keys in ECB, CBC and CFB1 mode,
// plus padded (PKCS#7) encryption and decryption. ECB and CBC block calls
// run on the processor's AES instructions where present (RijndaelBlocks.h),
// everything else through OpenSSL's EVP interface.
//
// Every operation returns a count (0 or more) or one of the negative result
// codes below; nothing throws. CBC and CFB1 calls each start a new chain from
// the initialisation vector given to init(); the stored vector never changes.
// Input and output may be the same buffer; they must not overlap otherwise.
// One object belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "core/security/RijndaelBlocks.h"

struct evp_cipher_ctx_st;

class CRijndael {
public:
    enum Mode : int32_t { Ecb = 0, Cbc = 1, Cfb1 = 2 };
    enum Direction : int32_t { Encrypt = 0, Decrypt = 1 };
    enum KeyLength : int32_t { Key16Bytes = 0, Key24Bytes = 1, Key32Bytes = 2 };
    enum Result : int32_t {
        UnsupportedMode = -1,
        UnsupportedDirection = -2,
        UnsupportedKeyLength = -3,
        BadKey = -4,
        NotInitialized = -5,
        BadDirection = -6,
        CorruptedData = -7,
    };
    static constexpr int kBlockBytes = 16;

    CRijndael();
    ~CRijndael();
    CRijndael(const CRijndael& other);
    CRijndael& operator=(const CRijndael& other);

    // Sets up mode, direction, key (16, 24 or 32 bytes by keyLength) and the
    // 16-byte initialisation vector (null: all zero). A failure leaves the
    // object not initialised.
    int init(int mode, int direction, const uint8_t* key, int keyLength, const uint8_t* initVector = nullptr);

    // Whole 16-byte blocks of a length given in bits (a rest is ignored);
    // returns the number of bits processed. In CFB1 mode an object set up for
    // either direction decrypts, since CFB runs the forward cipher both ways.
    int blockEncrypt(const uint8_t* input, int inputBits, uint8_t* output);
    int blockDecrypt(const uint8_t* input, int inputBits, uint8_t* output);

    // ECB or CBC with PKCS#7 padding. padEncrypt writes paddedLength(n)
    // bytes (an empty input gives one block of padding) and returns that
    // count; padDecrypt checks and strips the padding and returns the number
    // of plain bytes, writing no more than those to output.
    int padEncrypt(const uint8_t* input, int inputBytes, uint8_t* output);
    int padDecrypt(const uint8_t* input, int inputBytes, uint8_t* output);
    static int paddedLength(int inputBytes) { return (inputBytes / kBlockBytes + 1) * kBlockBytes; }

    bool isInitialized() const { return m_state == 0; }
    // The forms ECB and CBC block calls take (null: OpenSSL's EVP layer).
    const rijndael::BlockForms* blockForms() const { return m_state == 0 ? m_forms : nullptr; }
    int mode() const { return m_mode; }
    int direction() const { return m_direction; }
    int rounds() const { return m_rounds; }

private:
    bool prepareChain(bool encrypt);
    bool transform(const uint8_t* input, int bytes, uint8_t* output);
    bool cbcDecryptFromVector(const uint8_t* input, int bytes, uint8_t* output);
    int blockCrypt(const uint8_t* input, int inputBits, uint8_t* output, bool encrypt);

    int32_t m_state = 1; // 1 = not initialised, 0 = initialised
    int32_t m_mode = Ecb;
    int32_t m_direction = Encrypt;
    uint8_t m_iv[kBlockBytes] = {};
    int32_t m_rounds = 0;
    uint8_t m_key[32] = {};
    int32_t m_keyBytes = 0;
    evp_cipher_ctx_st* m_ctx = nullptr;
    // The block EVP's CBC decryption context chains from next, when known:
    // long decrypt calls correct their first block by it instead of setting
    // the vector in EVP again on every call.
    uint8_t m_evpChain[kBlockBytes] = {};
    bool m_evpChainKnown = false;
    const rijndael::BlockForms* m_forms = nullptr; // m_blockKeys hold the key
    rijndael::RoundKeys m_blockKeys{};
};
