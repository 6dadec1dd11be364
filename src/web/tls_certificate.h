// The web administration's TLS certificates: reading a certificate chain and
// its private key from PEM files, the self-signed pair the server makes for
// itself when none is configured, and the SHA-256 fingerprint an
// administrator compares with what the browser shows. Built only with
// OpenSSL (VOXHALL_TLS). Every function may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
struct stack_st_X509;

namespace voxhall::web {

// A certificate, the chain that follows it in its file, and its key.
struct CertificateKeyPair {
  CertificateKeyPair() = default;
  ~CertificateKeyPair();
  CertificateKeyPair(const CertificateKeyPair&) = delete;
  CertificateKeyPair& operator=(const CertificateKeyPair&) = delete;

  X509* certificate = nullptr;
  EVP_PKEY* private_key = nullptr;
  stack_st_X509* chain = nullptr;  // may be null
};

// Reads `certificate_path` (the certificate first, then its chain) and
// `key_path` and checks that the key belongs to the certificate. Null with
// `error` set when a file cannot be read or parsed or the two do not match.
std::unique_ptr<CertificateKeyPair> LoadCertificateKeyPair(const std::string& certificate_path,
                                                           const std::string& key_path,
                                                           std::string& error);

// The SHA-256 fingerprint of a certificate as "AB:CD:...".
std::string CertificateFingerprint(X509& certificate);

// Whether the certificate's end of validity has passed.
bool CertificateExpired(X509& certificate);

// A new self-signed ECDSA P-256 certificate valid for 365 days, named after
// the first of `dns_names`, with every name and every address of `ip_addresses`
// as subject alternative names, and its key, both in PEM. Throws
// std::runtime_error when OpenSSL fails.
struct PemPair {
  std::string certificate;
  std::string private_key;
};
PemPair MakeSelfSignedCertificate(const std::vector<std::string>& dns_names,
                                  const std::vector<std::string>& ip_addresses);

// The names for the server's own certificate: the host's name and
// "localhost"; and its addresses: those of its interfaces, with 127.0.0.1
// and ::1 always among them.
void LocalCertificateNames(std::vector<std::string>& dns_names,
                           std::vector<std::string>& ip_addresses);

// The server's own pair in `folder`: "server-certificate.pem" and
// "server-key.pem". A pair that loads, matches and has not expired is kept;
// otherwise a new one is made and written crash-safely, key first, both
// readable by their owner only. Answers false with `error` set when the new
// pair cannot be written. `made` tells whether a new pair was written.
struct OwnCertificate {
  std::string certificate_path;
  std::string key_path;
  std::string fingerprint;
  bool made = false;
};
bool EnsureOwnCertificate(const std::string& folder, OwnCertificate& own, std::string& error);

}  // namespace voxhall::web
