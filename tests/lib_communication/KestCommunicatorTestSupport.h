// Shared by the communicator tests: a recorder certificate made with the
// openssl tool once per test program.
#pragma once

#include <memory>
#include <string>

#include "support/TestSupport.h"

namespace kesttest {

struct Certificate {
    std::string certPath;
    std::string keyPath;
};

// Null when the openssl tool is missing or fails.
inline const Certificate* testCertificate()
{
    static std::unique_ptr<oxtest::TempDir> folder;
    static std::unique_ptr<Certificate> made;
    static bool tried = false;
    if (tried)
        return made.get();
    tried = true;
    if (!oxtest::haveProgram("openssl"))
        return nullptr;
    folder = std::make_unique<oxtest::TempDir>();
    auto cert = std::make_unique<Certificate>();
    cert->certPath = folder->file("cert.pem");
    cert->keyPath = folder->file("key.pem");
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + cert->keyPath + "' -out '" +
                          cert->certPath + "' -days 2 -subj /CN=recorder >/dev/null 2>&1";
    if (oxtest::runCommand(command) != 0)
        return nullptr;
    made = std::move(cert);
    return made.get();
}

}  // namespace kesttest
