// Sealing credential texts for the recorder: opened again with the private
// key of a certificate made by the openssl tool.
#include <gtest/gtest.h>

#include <string>

#include "KestCommunicatorTestSupport.h"
#include "lib_communication/recorder/LoginSeal.h"
#include "peers/recorder/session/RecorderSession.h"
#include "support/TestSupport.h"

namespace login_seal_test {

namespace {

// Each test starts with the certificate's public key loaded and ends with it released. The key is
// reached through free functions, not through an object, so a key left behind could carry over
// into the next test.
class LoginSeal : public testing::Test {
protected:
    void SetUp() override
    {
        cert = kesttest::testCertificate();
        if (!cert)
            OXTEST_MISSING() << "openssl tool missing";
        ASSERT_TRUE(LoadCertificatePublicKey(cert->certPath.c_str()));
    }
    void TearDown() override { ReleaseCertificatePublicKey(); }

    // A failed open is reported without ending the test. The text is returned as it stands, so the
    // caller's comparison still runs.
    std::string open(const SealedText& sealed)
    {
        std::string text, error;
        EXPECT_TRUE(oxpeer::RecorderSession::openSealed(cert->keyPath, sealed.cipherText, sealed.sealedKey, sealed.iv,
                                                        text, error))
            << error;
        return text;
    }

    const kesttest::Certificate* cert = nullptr;
};

TEST_F(LoginSeal, SealedTextsOpenWithThePrivateKey)
{
    // The lengths are 0, 1, 8 and 1023. The 8-character text contains a byte above 127, which has
    // to come back unchanged.
    const std::string texts[] = {"", "a", "Kennw\x94rt", std::string(1023, 'x')};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        SealedText sealed;
        ASSERT_EQ(SealText(text.data(), text.size(), sealed), SealOk);
        // The key is sealed for the 2048-bit RSA key; the text and its NUL
        // are padded to whole 8-byte blocks.
        EXPECT_EQ(sealed.sealedKey.size(), 256u);
        // Padding is added even when text and NUL already fill whole blocks: lengths 0, 8 and 1023
        // give 8, 16 and 1032 bytes.
        EXPECT_EQ(sealed.cipherText.size(), (text.size() + 1) / 8 * 8 + 8);
        EXPECT_EQ(open(sealed), text);
    }
}

TEST_F(LoginSeal, EverySealHasItsOwnKeyAndVector)
{
    SealedText a, b;
    ASSERT_EQ(SealText("secret", 6, a), SealOk);
    ASSERT_EQ(SealText("secret", 6, b), SealOk);
    EXPECT_NE(a.sealedKey, b.sealedKey);
    EXPECT_NE(a.cipherText, b.cipherText);
}

TEST_F(LoginSeal, TooLongTextIsRefused)
{
    // One character more than the 1023 that the first test still seals.
    std::string text(1024, 'x');
    SealedText sealed;
    EXPECT_EQ(SealText(text.data(), text.size(), sealed), SealEncryptFailed);
    EXPECT_TRUE(sealed.cipherText.empty());
}

TEST_F(LoginSeal, NoKeyNoSeal)
{
    oxtest::TempDir dir;
    oxtest::writeFile(dir.file("cert.pem"), std::string("-----BEGIN CERTIFICATE-----\nnot base64\n"));
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {{"missing", dir.file("none.pem")}, {"garbage", dir.file("cert.pem")}, {"empty", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp has already loaded a good key, so a failed load must also drop the previous one.
        // Otherwise the seal below would succeed with the old key.
        EXPECT_FALSE(LoadCertificatePublicKey(c.path.c_str()));
        EXPECT_FALSE(HasCertificatePublicKey());
        SealedText sealed;
        EXPECT_EQ(SealText("pw", 2, sealed), SealNoKey);
    }
}

TEST_F(LoginSeal, CertificateIsFoundInTheDataFolder)
{
    oxtest::ScopedDataHome home;
    // The path stays empty until cert.pem exists in the folder.
    EXPECT_EQ(CertificateFilePath(), "");
    auto bytes = oxtest::readFile(cert->certPath);
    oxtest::writeFile((home.path() / "cert.pem").string(), bytes);
    EXPECT_EQ(CertificateFilePath(), (home.path() / "cert.pem").string());
    EXPECT_TRUE(LoadCertificatePublicKey(CertificateFilePath().c_str()));
}

}  // namespace

}  // namespace login_seal_test
