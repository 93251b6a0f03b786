#include <Halyard/Testing/Registry/TestCertificates.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace Halyard::Testing::Registry {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
    void operator()(X509* x) const { X509_free(x); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

// The context gives OpenSSL the certificates that "hash" and "keyid" values are computed from.
// X509_add_ext stores a copy, so the extension is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr NewCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey, bool ca,
                       const std::string& subjectAltName = "IP:127.0.0.1,DNS:localhost") {
    CertPtr cert(X509_new());
    Check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (ca) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), signer, NID_subject_alt_name, subjectAltName.c_str());
        AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    Check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

template <class F>
std::string ToPem(F&& write) {
    BIO* bio = BIO_new(BIO_s_mem());
    Check(bio != nullptr && write(bio) == 1, "PEM encoding");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer, so the text is copied before the BIO is freed.
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

}  // namespace

TestCertificates::TestCertificates(const std::string& authorityName) : TestCertificates(authorityName, "") {}

TestCertificates::TestCertificates(const std::string& authorityName, const std::string& serverAddress) {
    std::string names = "IP:127.0.0.1,DNS:localhost";
    if (!serverAddress.empty() && serverAddress != "127.0.0.1") names += ",IP:" + serverAddress;
    auto caKey = NewKey();
    auto caCert = NewCertificate(caKey.get(), authorityName, nullptr, nullptr, true);
    auto serverKey = NewKey();
    auto serverCert = NewCertificate(serverKey.get(), "localhost", caCert.get(), caKey.get(), false, names);
    _caPem = ToPem([&](BIO* b) { return PEM_write_bio_X509(b, caCert.get()); });
    _serverCertPem = ToPem([&](BIO* b) { return PEM_write_bio_X509(b, serverCert.get()); });
    _serverKeyPem = ToPem(
        [&](BIO* b) { return PEM_write_bio_PrivateKey(b, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

TestCertificates::~TestCertificates() = default;

void TestCertificates::WriteCaFile(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << _caPem;
    // A failed open also sets the stream's error state, so this one check covers it.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace Halyard::Testing::Registry
