// Fuzzes the signature check with arbitrary 128-byte watermark blocks (64
// bytes of data, 64 of signature) against the built-in key, and arbitrary
// keys read from longer inputs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "morvik/port/support/Digest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 128 || size > 1024)
        return 0;
    morvik::VerifyWatermark(morvik::watermarkPublicKey(), data, 64, data + 64, 64);
    if (size >= 128 + 2 + 256) {
        morvik::RsaPublicKey key;
        key.bits = uint16_t((data[128] | data[129] << 8) % 1100);
        std::memcpy(key.modulus, data + 130, 128);
        std::memcpy(key.exponent, data + 258, 128);
        key.exponent[0] = key.exponent[1] = 0; // keep the exponent small enough to run fast
        for (int i = 2; i < 126; ++i)
            key.exponent[i] = 0;
        const size_t signatureLength = std::min<size_t>(size - 386, 140);
        uint8_t content[128];
        size_t length = 0;
        if (morvik::RsaPublicDecrypt(key, data + 386, signatureLength, content, sizeof content, &length) ==
                morvik::kSigOk &&
            length > sizeof content)
            __builtin_trap();
        morvik::VerifyWatermark(key, data, 64, data + 386, signatureLength);
    }
    return 0;
}
