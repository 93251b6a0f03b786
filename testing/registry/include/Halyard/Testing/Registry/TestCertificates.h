#pragma once
#include <memory>
#include <string>

namespace Halyard::Testing::Registry {

// A throw-away certificate authority and a server certificate it signed, made in memory at
// start-up (EC P-256, valid for a month). The server certificate names 127.0.0.1 and localhost.
class TestCertificates {
public:
    explicit TestCertificates(const std::string& authorityName = "Halyard Test CA");
    // The server certificate also names serverAddress (an IPv4 address) when given.
    TestCertificates(const std::string& authorityName, const std::string& serverAddress);
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    const std::string& CaPem() const { return _caPem; }
    const std::string& ServerCertificatePem() const { return _serverCertPem; }
    const std::string& ServerKeyPem() const { return _serverKeyPem; }

    // Writes the authority's certificate as a PEM file and returns nothing; throws on failure.
    void WriteCaFile(const std::string& path) const;

private:
    std::string _caPem;
    std::string _serverCertPem;
    std::string _serverKeyPem;
};

}  // namespace Halyard::Testing::Registry
