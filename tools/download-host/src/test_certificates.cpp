/*
 * Builds a short-lived P-256 chain of two: a self-signed CA and a server certificate signed with
 * the CA's key. Both keys come first, then the CA, whose certificate and key go into the second
 * make_cert call as the issuer. Last, the CA certificate is written out as PEM text, the form a
 * client loads as a trust root. A failed step returns an error, and the unique_ptr members free
 * what was made before it.
 */
#include "test_certificates.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace vq::tools {

namespace {

std::unique_ptr<EVP_PKEY, PkeyFree> make_key() {
  return std::unique_ptr<EVP_PKEY, PkeyFree>(EVP_EC_gen("P-256"));
}

// Values such as "hash" and "keyid:always" are computed from the certificates in ctx, so the
// public key must be set before this is called.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so ext is freed whether or not it succeeds.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

std::unique_ptr<X509, X509Free> make_cert(EVP_PKEY* key, const char* common_name, X509* issuer,
                                          EVP_PKEY* issuer_key, long serial, bool is_ca) {
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!cert) return nullptr;
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, so a clock slightly behind still accepts it, until 24 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // The CA's subject key identifier is what "keyid:always" copies into the server certificate;
  // without it that extension fails.
  bool ok = is_ca ? add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash")
                  : add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
                        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1") &&
                        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
                        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  // Signed last, because the signature covers every field set above.
  if (!ok || X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

}  // namespace

Result<TestCertificates> make_test_certificates() {
  TestCertificates out;
  out.ca_key = make_key();
  out.server_key = make_key();
  if (!out.ca_key || !out.server_key) return unexpected("could not make test keys");
  out.ca_cert = make_cert(out.ca_key.get(), "Velmora test CA", nullptr, out.ca_key.get(), 1, true);
  if (!out.ca_cert) return unexpected("could not make the test CA");
  out.server_cert =
      make_cert(out.server_key.get(), "127.0.0.1", out.ca_cert.get(), out.ca_key.get(), 2, false);
  if (!out.server_cert) return unexpected("could not make the test server certificate");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), out.ca_cert.get()) != 1)
    return unexpected("could not write the CA");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // data points into the BIO's own buffer, so the bytes are copied before bio is freed.
  out.ca_pem.assign(data, static_cast<size_t>(n));
  return out;
}

}  // namespace vq::tools
