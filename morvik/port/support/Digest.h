// Message digests of the signature check: MD2 (RFC 1319), SHA-1 (FIPS
// 180-1), MD4 (RFC 1320) and MD5 (RFC 1321) behind one dispatch by type
// number, and the RSA public-key check of a PKCS #1 type-1 signature.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvik {

enum DigestType : int32_t { kDigestMd2 = 2, kDigestSha1 = 3, kDigestMd4 = 4, kDigestMd5 = 5 };

// Results of the digests and of the signature check.
inline constexpr int32_t kSigOk = 0;
inline constexpr int32_t kSigBadData = 1025;
inline constexpr int32_t kSigBadDigest = 1026;
inline constexpr int32_t kSigLength = 1030;
inline constexpr int32_t kSigPublicKey = 1034;
inline constexpr int32_t kSigMismatch = 1035;

struct DigestContext {
    int32_t type = 0;
    uint64_t length = 0; // bytes fed (MD4, MD5, SHA-1)
    uint32_t state[5] = {};
    uint8_t buffer[64] = {};
    uint32_t used = 0;
    uint8_t md2State[48] = {};
    uint8_t md2Checksum[16] = {};
};

int32_t DigestInit(DigestContext& c, int32_t type);
int32_t DigestUpdate(DigestContext& c, const uint8_t* data, size_t length);
// Writes 16 bytes (20 for SHA-1); outLength receives the count.
int32_t DigestFinal(DigestContext& c, uint8_t* out, size_t capacity, size_t* outLength);

// An RSA public key: modulus bits, then 128-byte modulus and exponent
// fields, big-endian, right-aligned.
struct RsaPublicKey {
    uint16_t bits = 0;
    uint8_t modulus[128] = {};
    uint8_t exponent[128] = {};
};

// PKCS #1 v1.5 type 1: signature ^ e mod n, the padding checked and the
// content copied out (at most capacity bytes).
int32_t RsaPublicDecrypt(const RsaPublicKey& key, const uint8_t* signature, size_t signatureLength, uint8_t* content,
                         size_t capacity, size_t* contentLength);

// The final check of a signature over the digest in `c` (MD2, MD4 or MD5).
int32_t FinalCheck(DigestContext& c, const uint8_t* signature, size_t signatureLength, const RsaPublicKey& key);

// 1 when `signature` is the key's PKCS #1 MD5 signature of `data`, else 0.
int32_t VerifyWatermark(const RsaPublicKey& key, const uint8_t* data, size_t dataLength, const uint8_t* signature,
                        size_t signatureLength);

// The key built into the library; tests may install another one.
const RsaPublicKey& watermarkPublicKey();
void setWatermarkPublicKeyForTest(const RsaPublicKey* key);

} // namespace morvik
