// The AES block path of CRijndael on the processor's AES instructions: ECB
// and CBC of any length without OpenSSL's EVP layer, whose call costs more
// than a few blocks and whose wide paths keep fewer blocks in flight. Its
// results equal OpenSSL's. Without the instructions CRijndael goes through
// EVP (the plain form).
#pragma once

#include <cstdint>

namespace rijndael {

// The round keys of one key, for encryption and (inverse-mixed) decryption.
struct RoundKeys {
    alignas(16) uint8_t encrypt[15][16];
    alignas(16) uint8_t decrypt[15][16];
    int rounds = 0; // 10, 12 or 14
};

// Whether the processor has the AES instructions (probed once), and the
// ones on 256-bit registers (two blocks per instruction) with AVX2.
bool HaveAesInstructions();
bool HaveWideAesInstructions();

// Expands a 16-, 24- or 32-byte key. Only where HaveAesInstructions().
void ExpandKeyAesni(const uint8_t* key, int keyBytes, RoundKeys* keys);

// Whole blocks; input and output may be the same buffer. Only where
// HaveAesInstructions(); the Vaes forms only where HaveWideAesInstructions().
// ECB and CBC decryption keep eight (Aesni) or sixteen (Vaes) blocks in
// flight; CBC encryption is one block after the other in every form.
void EcbEncryptAesni(const RoundKeys& keys, const uint8_t* input, int blocks, uint8_t* output);
void EcbDecryptAesni(const RoundKeys& keys, const uint8_t* input, int blocks, uint8_t* output);
void CbcEncryptAesni(const RoundKeys& keys, const uint8_t* iv, const uint8_t* input, int blocks, uint8_t* output);
void CbcDecryptAesni(const RoundKeys& keys, const uint8_t* iv, const uint8_t* input, int blocks, uint8_t* output);
void EcbEncryptVaes(const RoundKeys& keys, const uint8_t* input, int blocks, uint8_t* output);
void EcbDecryptVaes(const RoundKeys& keys, const uint8_t* input, int blocks, uint8_t* output);
void CbcDecryptVaes(const RoundKeys& keys, const uint8_t* iv, const uint8_t* input, int blocks, uint8_t* output);

// One form of the block path.
enum class AesLevel { Plain, Aesni, Vaes };
struct BlockForms {
    void (*ecbEncrypt)(const RoundKeys&, const uint8_t*, int, uint8_t*);
    void (*ecbDecrypt)(const RoundKeys&, const uint8_t*, int, uint8_t*);
    void (*cbcEncrypt)(const RoundKeys&, const uint8_t*, const uint8_t*, int, uint8_t*);
    void (*cbcDecrypt)(const RoundKeys&, const uint8_t*, const uint8_t*, int, uint8_t*);
};

// The level a processor with these instructions gets.
AesLevel AesLevelFor(bool aes, bool wideAes);
// The forms of a level; null for Plain (OpenSSL's EVP).
const BlockForms* BlockFormsFor(AesLevel level);
// The level CRijndael::init takes: this processor's, at most the limit.
AesLevel ActiveAesLevel();
// Tests run the lower levels by limiting the active one (Vaes: no limit).
void LimitAesLevel(AesLevel limit);

} // namespace rijndael
