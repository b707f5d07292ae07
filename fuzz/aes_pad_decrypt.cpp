// Fuzzes padded AES decryption of outside bytes (the encrypted settings file
// form). The first byte picks mode and key length. A result is a plain count
// that fits the input, and padding it again gives the same cipher text back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/security/Rijndael.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    const int mode = (data[0] & 1) ? CRijndael::Cbc : CRijndael::Ecb;
    const int keyLength = (data[0] >> 1) % 3;
    static const uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    static const uint8_t iv[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                   0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    const uint8_t* input = data + 1;
    const int length = static_cast<int>(size - 1);

    CRijndael dec, enc;
    if (dec.init(mode, CRijndael::Decrypt, key, keyLength, iv) != 0
        || enc.init(mode, CRijndael::Encrypt, key, keyLength, iv) != 0)
        __builtin_trap();
    // Exactly as many output bytes as the result may need.
    std::vector<uint8_t> plain(size);
    int n = dec.padDecrypt(input, length, plain.data());
    if (length == 0) {
        if (n != 0)
            __builtin_trap();
        return 0;
    }
    if (n < 0) {
        if (n != CRijndael::CorruptedData)
            __builtin_trap();
        return 0;
    }
    if (n >= length || length - n > 16)
        __builtin_trap();
    std::vector<uint8_t> again(static_cast<size_t>(CRijndael::paddedLength(n)));
    if (enc.padEncrypt(plain.data(), n, again.data()) != length || std::memcmp(again.data(), input, again.size()) != 0)
        __builtin_trap();
    return 0;
}
