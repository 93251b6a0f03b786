#include <Halyard/Testing/UpdateServer/TestCertificateAuthority.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace Halyard::Testing::UpdateServer {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using CertPtr = std::unique_ptr<X509, void (*)(X509*)>;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TestCertificateAuthority: ") + what);
}

KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    Check(key != nullptr, "key generation failed");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "bad extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr NewCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial, bool ca) {
    CertPtr cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* issuerCert = issuer ? issuer : cert.get();
    if (ca) {
        AddExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), issuerCert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        AddExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
    }
    Check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing failed");
    return cert;
}

void WriteCertificate(const std::string& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "wb");
    Check(f != nullptr, "cannot write a certificate");
    bool ok = PEM_write_X509(f, cert) == 1;
    std::fclose(f);
    Check(ok, "cannot write a certificate");
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "wb");
    Check(f != nullptr, "cannot write a key");
    bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    Check(ok, "cannot write a key");
}

}  // namespace

TestCertificateAuthority TestCertificateAuthority::Create(const std::string& folder) {
    std::filesystem::create_directories(folder);
    auto caKey = NewKey();
    auto caCert = NewCertificate(caKey.get(), "Halyard Test CA", nullptr, caKey.get(), 1, true);
    auto serverKey = NewKey();
    auto serverCert = NewCertificate(serverKey.get(), "127.0.0.1", caCert.get(), caKey.get(), 2, false);
    TestCertificateAuthority authority{folder + "/ca.pem", folder + "/server.pem", folder + "/server-key.pem"};
    WriteCertificate(authority.CaFile, caCert.get());
    WriteCertificate(authority.ServerCertificateFile, serverCert.get());
    WriteKey(authority.ServerKeyFile, serverKey.get());
    return authority;
}

}  // namespace Halyard::Testing::UpdateServer
