// AES-256 ECB and CBC throughput of CRijndael next to OpenSSL's EVP
// interface used directly, over the same buffers.
#include <benchmark/benchmark.h>

#include "InterleavedMain.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/security/Rijndael.h"

namespace {

std::vector<uint8_t> makeData(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

const std::vector<uint8_t> kKey = makeData(32, 1);
const std::vector<uint8_t> kIv = makeData(16, 2);

// Our calls restart from the fixed vector, so in CBC encryption one call
// would not wait for the one before, while each EVP call's first block waits
// for the last cipher block of the call before. The encryption rows chain
// ours the same way: each call takes the output of the call before as its
// input, with that output's last block moved to the front, so its first
// block waits for the whole call before it.
void rijndael(benchmark::State& state, int mode, int direction)
{
    const size_t n = static_cast<size_t>(state.range(0));
    auto in = makeData(n, 3);
    std::vector<uint8_t> out(n);
    CRijndael aes;
    if (aes.init(mode, direction, kKey.data(), CRijndael::Key32Bytes, kIv.data()) != 0) {
        state.SkipWithError("init failed");
        return;
    }
    const int bits = static_cast<int>(n * 8);
    const bool chained = mode == CRijndael::Cbc && direction == CRijndael::Encrypt;
    uint8_t* from = in.data();
    uint8_t* to = out.data();
    for (auto _ : state) {
        int r = direction == CRijndael::Encrypt ? aes.blockEncrypt(from, bits, to) : aes.blockDecrypt(from, bits, to);
        if (chained) {
            std::swap(from, to);
            if (n > CRijndael::kBlockBytes)
                std::memcpy(from, from + n - CRijndael::kBlockBytes, CRijndael::kBlockBytes);
        }
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The same work straight through EVP: a context keyed and given its vector
// once before the timing; in CBC mode each buffer continues the chain, so the
// row times the cipher alone (not EVP setting the vector again per buffer).
void evp(benchmark::State& state, const EVP_CIPHER* cipher, int encrypt)
{
    const size_t n = static_cast<size_t>(state.range(0));
    auto in = makeData(n, 3);
    std::vector<uint8_t> out(n);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx || EVP_CipherInit_ex(ctx, cipher, nullptr, kKey.data(), kIv.data(), encrypt) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        state.SkipWithError("EVP init failed");
        return;
    }
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int produced = 0;
        EVP_CipherUpdate(ctx, out.data(), &produced, in.data(), static_cast<int>(n));
        benchmark::DoNotOptimize(produced);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_CRijndael_Ecb256_Encrypt(benchmark::State& s) { rijndael(s, CRijndael::Ecb, CRijndael::Encrypt); }
void BM_CRijndael_Ecb256_Decrypt(benchmark::State& s) { rijndael(s, CRijndael::Ecb, CRijndael::Decrypt); }
void BM_CRijndael_Cbc256_Encrypt(benchmark::State& s) { rijndael(s, CRijndael::Cbc, CRijndael::Encrypt); }
void BM_CRijndael_Cbc256_Decrypt(benchmark::State& s) { rijndael(s, CRijndael::Cbc, CRijndael::Decrypt); }
void BM_Evp_Ecb256_Encrypt(benchmark::State& s) { evp(s, EVP_aes_256_ecb(), 1); }
void BM_Evp_Ecb256_Decrypt(benchmark::State& s) { evp(s, EVP_aes_256_ecb(), 0); }
void BM_Evp_Cbc256_Encrypt(benchmark::State& s) { evp(s, EVP_aes_256_cbc(), 1); }
void BM_Evp_Cbc256_Decrypt(benchmark::State& s) { evp(s, EVP_aes_256_cbc(), 0); }

// One framed message (16 bytes), a typical payload and a settings file.
#define AES_SIZES ->Arg(16)->Arg(4096)->Arg(1 << 20)

} // namespace

BENCHMARK(BM_CRijndael_Ecb256_Encrypt) AES_SIZES;
BENCHMARK(BM_Evp_Ecb256_Encrypt) AES_SIZES;
BENCHMARK(BM_CRijndael_Ecb256_Decrypt) AES_SIZES;
BENCHMARK(BM_Evp_Ecb256_Decrypt) AES_SIZES;
BENCHMARK(BM_CRijndael_Cbc256_Encrypt) AES_SIZES;
BENCHMARK(BM_Evp_Cbc256_Encrypt) AES_SIZES;
BENCHMARK(BM_CRijndael_Cbc256_Decrypt) AES_SIZES;
BENCHMARK(BM_Evp_Cbc256_Decrypt) AES_SIZES;

OXLEN_BENCH_MAIN({"BM_CRijndael_Ecb256_Encrypt", "BM_Evp_Ecb256_Encrypt"},
                 {"BM_CRijndael_Ecb256_Decrypt", "BM_Evp_Ecb256_Decrypt"},
                 {"BM_CRijndael_Cbc256_Encrypt", "BM_Evp_Cbc256_Encrypt"},
                 {"BM_CRijndael_Cbc256_Decrypt", "BM_Evp_Cbc256_Decrypt"})
