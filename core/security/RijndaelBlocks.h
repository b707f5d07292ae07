// The AES block path of CRijndael on the processor's AES instructions, for
// short ECB and CBC calls: one call through OpenSSL's EVP layer costs more
// than the few blocks themselves. Its results equal OpenSSL's.
#pragma once

#include <cstdint>

namespace rijndael {

// The round keys of one key, for encryption and (inverse-mixed) decryption.
struct RoundKeys {
    alignas(16) uint8_t encrypt[15][16];
    alignas(16) uint8_t decrypt[15][16];
    int rounds = 0; // 10, 12 or 14
};

// Whether the processor has the AES instructions (probed once).
bool HaveAesInstructions();

// Expands a 16-, 24- or 32-byte key. Only where HaveAesInstructions().
void ExpandKeyAesni(const uint8_t* key, int keyBytes, RoundKeys* keys);

// Whole blocks; input and output may be the same buffer. Only where
// HaveAesInstructions().
void EcbEncryptAesni(const RoundKeys& keys, const uint8_t* input, int blocks, uint8_t* output);
void EcbDecryptAesni(const RoundKeys& keys, const uint8_t* input, int blocks, uint8_t* output);
void CbcEncryptAesni(const RoundKeys& keys, const uint8_t* iv, const uint8_t* input, int blocks, uint8_t* output);
void CbcDecryptAesni(const RoundKeys& keys, const uint8_t* iv, const uint8_t* input, int blocks, uint8_t* output);

} // namespace rijndael
