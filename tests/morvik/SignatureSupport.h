// Signatures made with the test key by the openssl tool, for the Morvik
// signature tests.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvik/port/support/Digest.h"
#include "support/TestSupport.h"

namespace morviktest {

inline std::string keyPath()
{
    return (oxtest::sourceDir() / "tests/morvik/data/watermark_key.pem").string();
}

// Signs `message` as it is (PKCS #1 type 1 padding) with the test key or
// another private key file.
inline std::vector<uint8_t> sign(oxtest::TempDir& dir, const std::vector<uint8_t>& message,
                                 const std::string& key = keyPath())
{
    const std::string in = dir.file("in.bin");
    const std::string out = dir.file("sig.bin");
    oxtest::writeFile(in, message);
    const std::string command = "openssl pkeyutl -sign -inkey " + key + " -in " + in + " -out " + out +
                                " -pkeyopt rsa_padding_mode:pkcs1 2>&1";
    EXPECT_EQ(oxtest::runCommand(command), 0);
    return oxtest::readFile(out);
}

// The DigestInfo of `type` over `data`.
inline std::vector<uint8_t> digestInfo(int32_t type, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> info = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                 0x86, 0xF7, 0x0D, 0x02, uint8_t(type), 0x05, 0x00, 0x04, 0x10};
    morvik::DigestContext c;
    morvik::DigestInit(c, type);
    morvik::DigestUpdate(c, data.data(), data.size());
    uint8_t out[20];
    size_t n = 0;
    morvik::DigestFinal(c, out, sizeof out, &n);
    info.insert(info.end(), out, out + 16);
    return info;
}

} // namespace morviktest
