/*
 * Turns one in-memory set of test certificates into three PEM files in a folder and returns their
 * paths. Create makes the folder first, then writes the authority, the server certificate and its
 * key, so a returned value means that no write reported a failure.
 */
#include <Halyard/Testing/UpdateServer/TestCertificateAuthority.h>

#include <Halyard/Testing/Registry/TestCertificates.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace Halyard::Testing::UpdateServer {
namespace {

void WritePem(const std::string& path, const std::string& pem) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << pem;
    // A file that could not be opened leaves the stream failed too, so this one check covers both.
    if (!out) throw std::runtime_error("TestCertificateAuthority: cannot write " + path);
}

}  // namespace

// The same throw-away authority the registry emulator makes, written out as files.
TestCertificateAuthority TestCertificateAuthority::Create(const std::string& folder) {
    std::filesystem::create_directories(folder);
    Registry::TestCertificates certificates;
    TestCertificateAuthority authority{folder + "/ca.pem", folder + "/server.pem", folder + "/server-key.pem"};
    WritePem(authority.CaFile, certificates.CaPem());
    WritePem(authority.ServerCertificateFile, certificates.ServerCertificatePem());
    WritePem(authority.ServerKeyFile, certificates.ServerKeyPem());
    return authority;
}

}  // namespace Halyard::Testing::UpdateServer
