/*
 * Keeps one process-wide public key, taken from a certificate, and seals texts for the holder of
 * the matching private key. Loading, releasing, querying and sealing share one holder and lock its
 * mutex, so a key cannot be replaced while a seal is using it. A key has to be loaded first;
 * without one, sealing returns SealNoKey.
 */
#include "lib_communication/recorder/LoginSeal.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/kernel/Paths.h"

namespace {
// Room the recorder protocol gives a sealed key and a sealed text.
constexpr int kMaxSealedKeyBytes = 1024;
constexpr size_t kMaxTextBytes = 1023;

struct KeyHolder {
    std::mutex mutex;  // guards key
    EVP_PKEY* key = nullptr;

    ~KeyHolder() { EVP_PKEY_free(key); }
};

KeyHolder& holder()
{
    // Built at the first call, with the language's guarantee that concurrent first calls make one
    // object; its destructor frees the key at exit.
    static KeyHolder keys;
    return keys;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
}

bool LoadCertificatePublicKey(const char* path)
{
    EVP_PKEY* key = nullptr;
    if (path && *path) {
        if (FILE* file = std::fopen(path, "rb")) {
            if (X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
                // X509_get_pubkey returns a reference of its own, so the key outlives the
                // certificate freed next.
                key = X509_get_pubkey(certificate);
                X509_free(certificate);
            }
            std::fclose(file);
        }
    }
    KeyHolder& keys = holder();
    // The lock is taken after the file work, so a slow read does not hold up sealing. A failed
    // load stores null here.
    std::lock_guard<std::mutex> lock(keys.mutex);
    EVP_PKEY_free(keys.key);
    keys.key = key;
    return key != nullptr;
}

std::string CertificateFilePath()
{
    return oxp::findReadOnlyFile("cert.pem");
}

void ReleaseCertificatePublicKey()
{
    KeyHolder& keys = holder();
    std::lock_guard<std::mutex> lock(keys.mutex);
    EVP_PKEY_free(keys.key);
    keys.key = nullptr;
}

bool HasCertificatePublicKey()
{
    KeyHolder& keys = holder();
    std::lock_guard<std::mutex> lock(keys.mutex);
    return keys.key != nullptr;
}

int SealText(const char* text, size_t length, SealedText& out)
{
    out = SealedText{};
    KeyHolder& keys = holder();
    std::lock_guard<std::mutex> lock(keys.mutex);
    if (!keys.key || EVP_PKEY_get_size(keys.key) > kMaxSealedKeyBytes ||
        EVP_PKEY_get_size(keys.key) <= 0)
        return SealNoKey;
    if (!text || length > kMaxTextBytes)
        return SealEncryptFailed;

    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return SealNoKey;
    const EVP_CIPHER* cipher = EVP_des_ede3_cbc();
    std::vector<uint8_t> sealedKey(static_cast<size_t>(EVP_PKEY_get_size(keys.key)));
    unsigned char* sealedKeys[1] = {sealedKey.data()};
    int sealedKeyLength = 0;
    EVP_PKEY* publicKeys[1] = {keys.key};
    // The IV length is compared first because EVP_SealInit writes that many bytes into the 8-byte
    // out.iv.
    if (EVP_CIPHER_get_iv_length(cipher) != static_cast<int>(sizeof out.iv) ||
        EVP_SealInit(ctx.get(), cipher, sealedKeys, &sealedKeyLength, out.iv, publicKeys, 1) != 1 ||
        sealedKeyLength <= 0 || sealedKeyLength > static_cast<int>(sealedKey.size()))
        return SealNoKey;
    sealedKey.resize(static_cast<size_t>(sealedKeyLength));

    // The text travels with its NUL.
    std::vector<uint8_t> plain(text, text + length);
    plain.push_back(0);
    // Padding adds 1 to 8 bytes, hence the extra block: seven characters and their NUL make 8
    // bytes and encrypt to 16.
    std::vector<uint8_t> cipherText(plain.size() + static_cast<size_t>(EVP_CIPHER_get_block_size(cipher)));
    int written = 0;
    int last = 0;
    if (EVP_SealUpdate(ctx.get(), cipherText.data(), &written, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_SealFinal(ctx.get(), cipherText.data() + written, &last) != 1)
        return SealEncryptFailed;
    cipherText.resize(static_cast<size_t>(written + last));
    out.cipherText = std::move(cipherText);
    out.sealedKey = std::move(sealedKey);
    return SealOk;
}
