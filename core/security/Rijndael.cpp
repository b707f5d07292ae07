/*
 * Encrypts and decrypts with AES, choosing between two engines. init() validates its arguments,
 * always keys the EVP context, and for ECB and CBC also picks the processor's block forms and
 * expands their round keys when the active level has them. Block calls pass their state and
 * direction checks and then share blockCrypt(), which prefers those forms and otherwise drives EVP
 * through prepareChain() and transform(). The padded calls use EVP in either case. m_state is 0
 * only after a complete init() or a complete copy of an initialised object, and every operation
 * tests it first.
 */
#include "core/security/Rijndael.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace {

// Expects arguments init() has already checked: any mode other than ECB or CBC gives CFB1, and any
// size other than 16 or 24 gives the 256-bit cipher.
const EVP_CIPHER* cipherFor(int mode, int keyBytes)
{
    switch (mode) {
    case CRijndael::Ecb:
        return keyBytes == 16 ? EVP_aes_128_ecb() : keyBytes == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    case CRijndael::Cbc:
        return keyBytes == 16 ? EVP_aes_128_cbc() : keyBytes == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    default:
        return keyBytes == 16 ? EVP_aes_128_cfb1() : keyBytes == 24 ? EVP_aes_192_cfb1() : EVP_aes_256_cfb1();
    }
}

} // namespace

CRijndael::CRijndael() = default;

CRijndael::~CRijndael()
{
    EVP_CIPHER_CTX_free(m_ctx);
    // A plain memset of a dying object could be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(m_key, sizeof m_key);
    OPENSSL_cleanse(&m_blockKeys, sizeof m_blockKeys);
}

CRijndael::CRijndael(const CRijndael& other)
{
    *this = other;
}

CRijndael& CRijndael::operator=(const CRijndael& other)
{
    if (this == &other)
        return *this;
    // Stays 1 until the context has been copied too, so a failed allocation or copy leaves this
    // object refusing work.
    m_state = 1;
    m_mode = other.m_mode;
    m_direction = other.m_direction;
    std::memcpy(m_iv, other.m_iv, sizeof m_iv);
    m_rounds = other.m_rounds;
    std::memcpy(m_key, other.m_key, sizeof m_key);
    m_keyBytes = other.m_keyBytes;
    // The forms are a static table, so both objects can point to it.
    m_forms = other.m_forms;
    m_blockKeys = other.m_blockKeys;
    std::memcpy(m_evpChain, other.m_evpChain, sizeof m_evpChain);
    m_evpChainKnown = other.m_evpChainKnown;
    if (other.m_state != 0)
        return *this;
    if (!m_ctx)
        m_ctx = EVP_CIPHER_CTX_new();
    // The copied context carries its running CBC chain along, which is why m_evpChain and its flag
    // are copied with it.
    if (m_ctx && EVP_CIPHER_CTX_copy(m_ctx, other.m_ctx) == 1)
        m_state = 0;
    return *this;
}

int CRijndael::init(int mode, int direction, const uint8_t* key, int keyLength, const uint8_t* initVector)
{
    m_state = 1;
    m_evpChainKnown = false;
    if (mode != Ecb && mode != Cbc && mode != Cfb1)
        return UnsupportedMode;
    if (direction != Encrypt && direction != Decrypt)
        return UnsupportedDirection;
    m_mode = mode;
    m_direction = direction;
    if (initVector)
        std::memcpy(m_iv, initVector, sizeof m_iv);
    else
        std::memset(m_iv, 0, sizeof m_iv);
    // Rounds are the key's 32-bit words plus 6: 16 bytes are 4 words, hence 10 rounds.
    switch (keyLength) {
    case Key16Bytes: m_keyBytes = 16; m_rounds = 10; break;
    case Key24Bytes: m_keyBytes = 24; m_rounds = 12; break;
    case Key32Bytes: m_keyBytes = 32; m_rounds = 14; break;
    default: return UnsupportedKeyLength;
    }
    if (!key)
        return BadKey;
    std::memcpy(m_key, key, static_cast<size_t>(m_keyBytes));
    if (!m_ctx && !(m_ctx = EVP_CIPHER_CTX_new()))
        return BadKey;
    // ECB and CBC keep one context keyed for the object's direction; CFB1
    // runs the forward cipher both ways and is keyed again on each call.
    int enc = (mode == Cfb1 || direction == Encrypt) ? 1 : 0;
    if (EVP_CipherInit_ex(m_ctx, cipherFor(mode, m_keyBytes), nullptr, m_key, m_iv, enc) != 1)
        return BadKey;
    // With padding on, EVP would hold back the last block when decrypting, and transform() would
    // see too few bytes.
    EVP_CIPHER_CTX_set_padding(m_ctx, 0);
    // The level is read here only, so a later LimitAesLevel() takes effect at the next init().
    // CFB1 gets no forms, which lets blockCrypt() treat every mode but ECB as CBC on that path.
    m_forms = mode != Cfb1 ? rijndael::BlockFormsFor(rijndael::ActiveAesLevel()) : nullptr;
    if (m_forms)
        rijndael::ExpandKeyAesni(m_key, m_keyBytes, &m_blockKeys);
    m_state = 0;
    return 0;
}

bool CRijndael::prepareChain(bool encrypt)
{
    m_evpChainKnown = false;
    // Null cipher and key with -1 for the direction keep the expanded key and replace only the
    // vector.
    if (m_mode == Cbc)
        return EVP_CipherInit_ex(m_ctx, nullptr, nullptr, nullptr, m_iv, -1) == 1;
    // The direction is given anew because blockDecrypt() also accepts an object set up for
    // encryption.
    if (m_mode == Cfb1)
        return EVP_CipherInit_ex(m_ctx, cipherFor(Cfb1, m_keyBytes), nullptr, m_key, m_iv, encrypt ? 1 : 0) == 1;
    return true;
}

bool CRijndael::transform(const uint8_t* input, int bytes, uint8_t* output)
{
    int produced = 0;
    return EVP_CipherUpdate(m_ctx, output, &produced, input, bytes) == 1 && produced == bytes;
}

// CBC decryption of whole blocks chained from m_iv. EVP's context goes on
// from the last cipher block it saw; the first plain block is then off by
// that block XOR the vector, which is put right afterwards.
bool CRijndael::cbcDecryptFromVector(const uint8_t* input, int bytes, uint8_t* output)
{
    if (!m_evpChainKnown) {
        if (!prepareChain(false))
            return false;
        std::memcpy(m_evpChain, m_iv, sizeof m_evpChain);
    }
    uint8_t last[kBlockBytes];
    std::memcpy(last, input + bytes - kBlockBytes, sizeof last); // before output may overwrite it
    // Cleared while EVP runs: if the update fails, the next call sets the vector afresh instead of
    // trusting a stale chain block.
    m_evpChainKnown = false;
    if (!transform(input, bytes, output))
        return false;
    // EVP returned D ^ chain where D ^ vector is wanted. With D 0x30, chain 0x0f and vector 0x01
    // it gave 0x3f, and 0x3f ^ 0x0f ^ 0x01 is 0x31, which is 0x30 ^ 0x01. Right after
    // prepareChain() both blocks are equal and cancel out.
    for (int i = 0; i < kBlockBytes; ++i)
        output[i] = static_cast<uint8_t>(output[i] ^ m_evpChain[i] ^ m_iv[i]);
    std::memcpy(m_evpChain, last, sizeof m_evpChain);
    m_evpChainKnown = true;
    return true;
}

int CRijndael::blockCrypt(const uint8_t* input, int inputBits, uint8_t* output, bool encrypt)
{
    if (!input || !output || inputBits < 1)
        return 0;
    // 300 bits make 2 blocks, and the call returns 256; fewer than 128 bits return 0.
    int blocks = inputBits / 128;
    if (blocks == 0)
        return 0;
    if (m_forms) {
        if (m_mode == Ecb)
            (encrypt ? m_forms->ecbEncrypt : m_forms->ecbDecrypt)(m_blockKeys, input, blocks, output);
        else
            (encrypt ? m_forms->cbcEncrypt : m_forms->cbcDecrypt)(m_blockKeys, m_iv, input, blocks, output);
        return blocks * 128;
    }
    if (m_mode == Cbc && !encrypt) {
        if (!cbcDecryptFromVector(input, blocks * kBlockBytes, output))
            return NotInitialized;
        return blocks * 128;
    }
    if (!prepareChain(encrypt) || !transform(input, blocks * kBlockBytes, output))
        return NotInitialized;
    return blocks * 128;
}

int CRijndael::blockEncrypt(const uint8_t* input, int inputBits, uint8_t* output)
{
    if (m_state != 0)
        return NotInitialized;
    if (m_direction != Encrypt)
        return BadDirection;
    return blockCrypt(input, inputBits, output, true);
}

int CRijndael::blockDecrypt(const uint8_t* input, int inputBits, uint8_t* output)
{
    if (m_state != 0)
        return NotInitialized;
    if (m_direction == Encrypt && m_mode != Cfb1)
        return BadDirection;
    return blockCrypt(input, inputBits, output, false);
}

int CRijndael::padEncrypt(const uint8_t* input, int inputBytes, uint8_t* output)
{
    if (m_state != 0)
        return NotInitialized;
    if (m_direction != Encrypt)
        return BadDirection;
    if (m_mode == Cfb1)
        return UnsupportedMode;
    // The upper limit keeps whole + kBlockBytes from overflowing an int.
    if (!output || inputBytes < 0 || (inputBytes > 0 && !input) || inputBytes > INT_MAX - kBlockBytes)
        return 0;
    int whole = inputBytes / kBlockBytes * kBlockBytes;
    int rest = inputBytes - whole;
    uint8_t last[kBlockBytes];
    if (rest > 0)
        std::memcpy(last, input + whole, static_cast<size_t>(rest));
    // 20 bytes leave a rest of 4, so twelve bytes of value 12 follow and 32 is returned. With 16
    // bytes the rest is 0 and a full block of value 16 is added.
    std::memset(last + rest, kBlockBytes - rest, static_cast<size_t>(kBlockBytes - rest));
    // Both updates run on one context, so in CBC the padded block chains from the last whole one.
    if (!prepareChain(true) || (whole > 0 && !transform(input, whole, output))
        || !transform(last, kBlockBytes, output + whole))
        return NotInitialized;
    return whole + kBlockBytes;
}

int CRijndael::padDecrypt(const uint8_t* input, int inputBytes, uint8_t* output)
{
    if (m_state != 0)
        return NotInitialized;
    if (m_direction != Decrypt)
        return BadDirection;
    if (!input || !output || inputBytes <= 0)
        return 0;
    if (inputBytes % kBlockBytes != 0)
        return CorruptedData;
    if (m_mode == Cfb1)
        return UnsupportedMode;
    int whole = inputBytes - kBlockBytes;
    uint8_t last[kBlockBytes];
    // The last block goes to a local copy first, so output receives only
    // the plain bytes (and input may be the output buffer).
    if (!prepareChain(false) || (whole > 0 && !transform(input, whole, output))
        || !transform(input + whole, kBlockBytes, last))
        return NotInitialized;
    int pad = last[kBlockBytes - 1];
    bool good = pad >= 1 && pad <= kBlockBytes;
    // A pad of 3 checks last[13] to last[15]; a pad of 0 or above 16 never enters the loop.
    for (int i = kBlockBytes - pad; good && i < kBlockBytes; ++i)
        good = last[i] == pad;
    // The blocks before the last are already in output at this point, so a caller must discard
    // them on CorruptedData.
    if (!good) {
        OPENSSL_cleanse(last, sizeof last);
        return CorruptedData;
    }
    // For 32 input bytes with a pad of 12, 4 bytes go to output + 16 and 20 is returned; a pad of
    // 16 copies nothing.
    std::memcpy(output + whole, last, static_cast<size_t>(kBlockBytes - pad));
    OPENSSL_cleanse(last, sizeof last);
    return inputBytes - pad;
}
