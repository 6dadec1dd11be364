/*
 * Loads a PEM certificate, whatever chain follows it and its private key, and checks that the key
 * belongs to the certificate. It also makes a self-signed P-256 server certificate for the host's
 * own names and addresses. EnsureOwnCertificate ties these together: it loads the pair kept in a
 * folder, makes and writes a new one when that fails or has expired, reloads it, and reports its
 * SHA-256 fingerprint. Each public entry that reads OpenSSL's error queue clears it first, so
 * OpenSslError reports only that call's failure.
 */
#include "web/tls_certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "common/file_io.h"

namespace voxhall::web {

namespace {

// One year of 365 days is 31,536,000 seconds. With the backdating, the certificate covers
// 31,536,300 seconds in all.
constexpr long kValiditySeconds = 365L * 24 * 60 * 60;
// Clocks of browsers run a little behind at times; the certificate starts
// to be valid a moment before it was made.
constexpr long kBackdateSeconds = 5 * 60;

// These deleters let unique_ptr free each OpenSSL object on every throw and early return.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
struct BignumFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// OpenSSL's oldest queued error as text, and the queue emptied.
std::string OpenSslError() {
  // ERR_get_error takes the oldest entry, and the rest is dropped so that a later call never
  // reports a stale error.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

BioPtr MemoryBio(const std::string& bytes) {
  // The memory BIO reads `bytes` in place, so the string must outlive it; the callers keep both in
  // the same scope.
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // This points into the BIO's own buffer, so the bytes are copied out before the BIO is freed.
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

void AddExtension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is both issuer and subject, as it signs itself. The "hash" key identifier is
  // taken from its public key, so that key must be set before this is called.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  // The local extension is freed whether or not adding it succeeded.
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
    throw std::runtime_error("certificate extension " + value + ": " + OpenSslError());
  }
}

}  // namespace

// X509_free and EVP_PKEY_free accept null, so a pair abandoned halfway by LoadCertificateKeyPair
// is freed the same way as a full one.
CertificateKeyPair::~CertificateKeyPair() {
  X509_free(certificate);
  EVP_PKEY_free(private_key);
  if (chain) sk_X509_pop_free(chain, X509_free);
}

// On each failure it sets `error` and returns null, and the pair's destructor frees whatever was
// already read.
std::unique_ptr<CertificateKeyPair> LoadCertificateKeyPair(const std::string& certificate_path,
                                                           const std::string& key_path,
                                                           std::string& error) {
  ERR_clear_error();
  const std::optional<std::string> certificate_pem = common::ReadWholeFile(certificate_path);
  if (!certificate_pem) {
    error = "cannot read " + certificate_path;
    return nullptr;
  }
  const std::optional<std::string> key_pem = common::ReadWholeFile(key_path);
  if (!key_pem) {
    error = "cannot read " + key_path;
    return nullptr;
  }
  auto pair = std::make_unique<CertificateKeyPair>();
  BioPtr certificates = MemoryBio(*certificate_pem);
  // The first certificate in the file is taken as the server's own certificate.
  pair->certificate = PEM_read_bio_X509(certificates.get(), nullptr, nullptr, nullptr);
  if (!pair->certificate) {
    error = "no certificate in " + certificate_path + ": " + OpenSslError();
    return nullptr;
  }
  // Whatever certificates follow the first are its chain, up to the end.
  while (X509* next = PEM_read_bio_X509(certificates.get(), nullptr, nullptr, nullptr)) {
    if (!pair->chain) pair->chain = sk_X509_new_null();
    if (!pair->chain || sk_X509_push(pair->chain, next) == 0) {
      X509_free(next);
      error = "out of memory";
      return nullptr;
    }
  }
  ERR_clear_error();  // the end of the file reads as an error
  BioPtr key = MemoryBio(*key_pem);
  pair->private_key = PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr);
  if (!pair->private_key) {
    error = "no private key in " + key_path + ": " + OpenSslError();
    return nullptr;
  }
  // This fails when the certificate's public key is not the public half of the key that was read.
  if (X509_check_private_key(pair->certificate, pair->private_key) != 1) {
    ERR_clear_error();
    error = "the private key " + key_path + " does not belong to the certificate " +
            certificate_path;
    return nullptr;
  }
  return pair;
}

// SHA-256 gives 32 bytes, written as two capital hex digits each and joined by 31 colons, 95
// characters in all; a byte 0xAB becomes "AB". The result is empty if the digest fails.
std::string CertificateFingerprint(X509& certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(&certificate, EVP_sha256(), digest, &length) != 1) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) text += ':';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

// X509_cmp_current_time returns 0 on error, so a notAfter that cannot be compared also counts as
// expired.
bool CertificateExpired(X509& certificate) {
  return X509_cmp_current_time(X509_get0_notAfter(&certificate)) <= 0;
}

PemPair MakeSelfSignedCertificate(const std::vector<std::string>& dns_names,
                                  const std::vector<std::string>& ip_addresses) {
  ERR_clear_error();
  KeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr certificate(X509_new());
  if (!key || !certificate) throw std::runtime_error("key generation: " + OpenSslError());

  // A random positive 127-bit serial, so browsers never see two different
  // certificates of one issuer under one serial.
  std::unique_ptr<BIGNUM, BignumFree> serial(BN_new());
  // Version value 2 means X.509 v3. Validity runs from 300 seconds before now to one year after. A
  // 127-bit number always has its top bit clear, so the serial stays positive in 16 DER octets.
  if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) ||
      X509_set_version(certificate.get(), 2) != 1 ||
      !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kBackdateSeconds) ||
      !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValiditySeconds) ||
      X509_set_pubkey(certificate.get(), key.get()) != 1) {
    throw std::runtime_error("certificate fields: " + OpenSslError());
  }
  // The issuer is set to the subject name, which makes the certificate self-issued. Its CN is the
  // first DNS name, or "localhost" when there is none.
  const std::string common_name = dns_names.empty() ? "localhost" : dns_names.front();
  X509_NAME* name = X509_get_subject_name(certificate.get());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>("Voxhall Server"), -1, -1,
                                 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                 -1, 0) != 1 ||
      X509_set_issuer_name(certificate.get(), name) != 1) {
    throw std::runtime_error("certificate name: " + OpenSslError());
  }

  std::string alternative_names;
  for (const std::string& dns : dns_names) {
    alternative_names += (alternative_names.empty() ? "DNS:" : ",DNS:") + dns;
  }
  for (const std::string& ip : ip_addresses) {
    alternative_names += (alternative_names.empty() ? "IP:" : ",IP:") + ip;
  }
  // The extensions come after X509_set_pubkey because the subject key identifier hashes that key.
  AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(certificate.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(certificate.get(), NID_subject_key_identifier, "hash");
  if (!alternative_names.empty()) {
    AddExtension(certificate.get(), NID_subject_alt_name, alternative_names);
  }
  // It is signed with its own key using SHA-256, which makes it self-signed.
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) {
    throw std::runtime_error("certificate signature: " + OpenSslError());
  }

  BioPtr certificate_out(BIO_new(BIO_s_mem()));
  BioPtr key_out(BIO_new(BIO_s_mem()));
  // The private key is written as PEM without encryption, because no cipher or passphrase is
  // given.
  if (!certificate_out || !key_out ||
      PEM_write_bio_X509(certificate_out.get(), certificate.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1) {
    throw std::runtime_error("PEM encoding: " + OpenSslError());
  }
  return {BioText(certificate_out.get()), BioText(key_out.get())};
}

void LocalCertificateNames(std::vector<std::string>& dns_names,
                           std::vector<std::string>& ip_addresses) {
  // Empty and repeated values are skipped, and the first-seen order is kept.
  const auto add = [](std::vector<std::string>& list, const std::string& value) {
    if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end()) {
      list.push_back(value);
    }
  };
#ifndef _WIN32
  // The zeroed buffer and the size passed minus one keep a terminating zero even when the name is
  // cut short.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) add(dns_names, host);
#endif
  add(dns_names, "localhost");
  add(ip_addresses, "127.0.0.1");
  add(ip_addresses, "::1");
#ifndef _WIN32
  ifaddrs* interfaces = nullptr;
  // If interfaces cannot be listed, only the hostname and the loopback entries are used.
  if (::getifaddrs(&interfaces) != 0) return;
  for (const ifaddrs* i = interfaces; i; i = i->ifa_next) {
    // Some interfaces carry no address at all.
    if (!i->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) add(ip_addresses, text);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      // Link-local addresses need a zone that no address bar carries.
      if (IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr)) continue;
      if (::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text)) add(ip_addresses, text);
    }
  }
  ::freeifaddrs(interfaces);
#endif
}

// Both paths are fixed names inside `folder`. The first load's error is ignored, because any
// failure simply leads to a new certificate.
bool EnsureOwnCertificate(const std::string& folder, OwnCertificate& own, std::string& error) {
  namespace fs = std::filesystem;
  own.certificate_path = (fs::path(folder) / "server-certificate.pem").string();
  own.key_path = (fs::path(folder) / "server-key.pem").string();
  // `made` is reset so that a reused pair never reports being newly made.
  own.made = false;
  std::string ignored;
  std::unique_ptr<CertificateKeyPair> pair =
      LoadCertificateKeyPair(own.certificate_path, own.key_path, ignored);
  // This regenerates when either file is missing or unreadable, when the key does not match, or
  // when the certificate has expired.
  if (!pair || CertificateExpired(*pair->certificate)) {
    std::vector<std::string> names;
    std::vector<std::string> addresses;
    LocalCertificateNames(names, addresses);
    PemPair made;
    try {
      made = MakeSelfSignedCertificate(names, addresses);
    } catch (const std::exception& e) {
      error = e.what();
      return false;
    }
    // The key first: a crash between the two writes leaves a certificate
    // that does not match, which the next start replaces.
    if (!common::ReplaceFileContents(own.key_path, made.private_key, common::kOwnerOnlyMode) ||
        !common::ReplaceFileContents(own.certificate_path, made.certificate,
                                     common::kOwnerOnlyMode)) {
      error = "cannot write " + own.certificate_path + " and " + own.key_path;
      return false;
    }
    // Reloading confirms that the written files parse and match, and this time the load's error is
    // passed back.
    pair = LoadCertificateKeyPair(own.certificate_path, own.key_path, error);
    if (!pair) return false;
    own.made = true;
  }
  // The fingerprint is taken from the loaded certificate, whether it was reused or newly made.
  own.fingerprint = CertificateFingerprint(*pair->certificate);
  return true;
}

}  // namespace voxhall::web
