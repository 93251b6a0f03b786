#pragma once
#include <string>

namespace Halyard::Testing::UpdateServer {

// A throw-away certificate authority and one server certificate for 127.0.0.1 and localhost,
// written as PEM files into a folder. Clients trust CaFile; certificate checks stay on.
struct TestCertificateAuthority {
    std::string CaFile;
    std::string ServerCertificateFile;
    std::string ServerKeyFile;

    // IOException/InvalidOperationException when OpenSSL or the file system refuses.
    static TestCertificateAuthority Create(const std::string& folder);
};

}  // namespace Halyard::Testing::UpdateServer
