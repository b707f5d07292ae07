// The sealed log-in of newer recorders: each credential text is encrypted
// for the recorder with an envelope of one recipient. A random session key
// encrypts the text with DES-EDE3-CBC, and the recorder certificate's RSA
// public key encrypts the session key.
//
// The certificate ("cert.pem") is loaded once by the communication thread;
// the key holder is process-wide and guarded by its own mutex, so sealing may
// run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Loads the public key of the first PEM certificate in the file. A missing
// file or an unreadable certificate leaves no key set (an earlier key is
// dropped). True when a key is set now.
bool LoadCertificatePublicKey(const char* path);
// The certificate file as the program finds it: "cert.pem" in the data
// folder, else beside the program; empty when neither exists.
std::string CertificateFilePath();
// Drops the key (program exit, tests).
void ReleaseCertificatePublicKey();
bool HasCertificatePublicKey();

struct SealedText {
    std::vector<uint8_t> cipherText;  // the text and its NUL, encrypted and padded
    std::vector<uint8_t> sealedKey;   // the session key, RSA-encrypted
    uint8_t iv[8] = {};               // the cipher's initialisation vector
};

enum SealResult : int {
    SealOk = 0,
    SealNoKey = -1,     // no key loaded, or the envelope could not start
    SealEncryptFailed = -2,
};

// Seals `length` bytes of `text` followed by a NUL.
int SealText(const char* text, size_t length, SealedText& out);
