#pragma once
// A certificate authority and a server certificate for 127.0.0.1 signed by it, made in memory with
// OpenSSL for one test run. Owns its OpenSSL objects.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "vq/base/result.h"

namespace vq::tools {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct TestCertificates {
  std::unique_ptr<X509, X509Free> ca_cert;
  std::unique_ptr<EVP_PKEY, PkeyFree> ca_key;
  std::unique_ptr<X509, X509Free> server_cert;
  std::unique_ptr<EVP_PKEY, PkeyFree> server_key;
  std::string ca_pem;
};

Result<TestCertificates> make_test_certificates();

}  // namespace vq::tools
