/*
 * Generates two P-256 keys, a self-signed CA certificate and a server certificate signed by that
 * CA, then writes both certificates and the server's private key as PEM files. MakeCert builds
 * either kind of certificate, depending on whether it is given an issuer, and attaches X.509v3
 * extensions through AddExtension. Check turns every OpenSSL failure into std::runtime_error. The
 * unique_ptr aliases free keys, certificates and files on every path, including when Check throws.
 * The CA must be made first, because the server certificate takes the CA's certificate and key.
 */
#include "tests/support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace fake {

namespace {

// There is one deleter with an overload per resource, so each unique_ptr picks the matching free
// call from its pointer type.
struct Free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(X509* c) const { X509_free(c); }
  void operator()(FILE* f) const { std::fclose(f); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

// The context holds both issuer and subject, because "hash" reads the subject's public key and
// "keyid" copies the issuer's subject key identifier. X509_add_ext stores a copy of the extension,
// so the local one is freed afterwards.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for key named cn, issued by issuer (itself when null).
Cert MakeCert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  Check(cert != nullptr, "new certificate");
  // Versions are counted from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // The certificate is valid from one hour before now to 7*24*3600 = 604800 seconds after now. A
  // clock up to an hour behind therefore already accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // With no issuer, the certificate names itself as issuer and is signed by its own key at the
  // X509_sign call.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // X509_sign returns the signature length, which is zero or negative on failure.
  Check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
  return cert;
}

// "wb" truncates any existing file, and the file is closed when the returned pointer is destroyed.
std::unique_ptr<FILE, Free> Create(const std::string& path) {
  std::unique_ptr<FILE, Free> f(std::fopen(path.c_str(), "wb"));
  Check(f != nullptr, "create file");
  return f;
}

}  // namespace

TestCA MakeTestCA(const std::string& dir) {
  Key caKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  Check(caKey && serverKey, "key generation");
  Cert ca = MakeCert(caKey.get(), "Quorvel Test CA", 1, nullptr, nullptr);
  Cert server = MakeCert(serverKey.get(), "127.0.0.1", 2, ca.get(), caKey.get());

  // An empty dir stays empty, so the files land in the working directory. "/tmp" becomes "/tmp/",
  // and "/tmp/" is kept as it is.
  std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  TestCA out{base + "ca.pem", base + "server.pem", base + "server.key"};
  // Each temporary FILE pointer dies at the end of its statement, so each file is closed before
  // the next is written. A failed write throws and leaves the earlier files behind.
  Check(PEM_write_X509(Create(out.caFile).get(), ca.get()) == 1, "write CA");
  Check(PEM_write_X509(Create(out.certFile).get(), server.get()) == 1, "write certificate");
  // The key is written without a cipher or passphrase.
  Check(PEM_write_PrivateKey(Create(out.keyFile).get(), serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "write key");
  return out;
}

}  // namespace fake
