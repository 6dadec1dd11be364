// The server's own certificate: what is made, when a pair on disk is kept and
// when it is replaced, and reading configured pairs.
#include "web/tls_certificate.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.h"

namespace voxhall::web {
namespace {

using voxhall::testing::ReadFile;
using voxhall::testing::TempDir;
using voxhall::testing::WriteFile;

X509* ParseCertificate(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return certificate;
}

// A self-signed P-256 pair whose validity ended yesterday.
PemPair ExpiredPair() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3 * 86400);
  X509_gmtime_adj(X509_getm_notAfter(certificate), -86400);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("old"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key, EVP_sha256());
  BIO* c = BIO_new(BIO_s_mem());
  BIO* k = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(c, certificate);
  PEM_write_bio_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  const auto text = [](BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
  };
  PemPair pair{text(c), text(k)};
  BIO_free(c);
  BIO_free(k);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return pair;
}

unsigned Mode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

TEST(TlsCertificateTest, MadeCertificateIsAYearOfP256ForTheGivenNames) {
  const PemPair pair = MakeSelfSignedCertificate({"voice.example", "localhost"}, {"127.0.0.1", "::1"});
  X509* certificate = ParseCertificate(pair.certificate);
  ASSERT_NE(certificate, nullptr);
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  char group[64] = {};
  EVP_PKEY_get_group_name(key, group, sizeof group, nullptr);
  EXPECT_STREQ(group, "prime256v1");
  int days = 0;
  int seconds = 0;
  ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate), X509_get0_notAfter(certificate));
  EXPECT_GE(days, 365);
  EXPECT_LE(days, 366);
  EXPECT_EQ(X509_check_host(certificate, "voice.example", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(certificate, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(certificate, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(certificate, "::1", 0), 1);
  EXPECT_EQ(X509_check_host(certificate, "other.example", 0, 0, nullptr), 0);
  EXPECT_FALSE(CertificateExpired(*certificate));
  X509_free(certificate);
}

TEST(TlsCertificateTest, OwnPairIsKeptWhileGoodAndReplacedWhenExpiredOrMismatched) {
  TempDir dir;
  OwnCertificate own;
  std::string error;
  ASSERT_TRUE(EnsureOwnCertificate(dir.path().string(), own, error)) << error;
  EXPECT_TRUE(own.made);
  EXPECT_EQ(own.certificate_path, dir.File("server-certificate.pem"));
  EXPECT_EQ(Mode(own.certificate_path), 0600u);
  EXPECT_EQ(Mode(own.key_path), 0600u);
  const std::string first = own.fingerprint;
  EXPECT_EQ(first.size(), 95u);  // 32 bytes as "AB:" ... "CD"

  ASSERT_TRUE(EnsureOwnCertificate(dir.path().string(), own, error));
  EXPECT_FALSE(own.made);
  EXPECT_EQ(own.fingerprint, first);

  const PemPair expired = ExpiredPair();
  const PemPair other = MakeSelfSignedCertificate({"x"}, {});
  struct Case {
    const char* what;
    std::string certificate;
    std::string key;
  };
  const Case cases[] = {
      {"expired", expired.certificate, expired.private_key},
      {"key of another certificate", ReadFile(own.certificate_path), other.private_key},
      {"not PEM", "garbage", "garbage"},
  };
  for (const Case& c : cases) {
    WriteFile(own.certificate_path, c.certificate);
    WriteFile(own.key_path, c.key);
    const std::string before = own.fingerprint;
    ASSERT_TRUE(EnsureOwnCertificate(dir.path().string(), own, error)) << c.what << error;
    EXPECT_TRUE(own.made) << c.what;
    EXPECT_NE(own.fingerprint, before) << c.what;
    std::string load_error;
    EXPECT_NE(LoadCertificateKeyPair(own.certificate_path, own.key_path, load_error), nullptr)
        << c.what << load_error;
  }
}

TEST(TlsCertificateTest, ConfiguredPairWithItsChainLoadsAndBadOnesSayWhy) {
  TempDir dir;
  const PemPair leaf = MakeSelfSignedCertificate({"leaf"}, {});
  const PemPair intermediate = MakeSelfSignedCertificate({"intermediate"}, {});
  WriteFile(dir.File("chain.pem"), leaf.certificate + intermediate.certificate);
  WriteFile(dir.File("leaf.key"), leaf.private_key);
  WriteFile(dir.File("other.key"), intermediate.private_key);
  std::string error;
  const auto pair = LoadCertificateKeyPair(dir.File("chain.pem"), dir.File("leaf.key"), error);
  ASSERT_NE(pair, nullptr) << error;
  ASSERT_NE(pair->chain, nullptr);
  EXPECT_EQ(sk_X509_num(pair->chain), 1);

  struct Case {
    std::string certificate;
    std::string key;
    std::string error;
  };
  const Case cases[] = {
      {dir.File("missing.pem"), dir.File("leaf.key"), "cannot read " + dir.File("missing.pem")},
      {dir.File("leaf.key"), dir.File("leaf.key"), "no certificate in " + dir.File("leaf.key")},
      {dir.File("chain.pem"), dir.File("chain.pem"), "no private key in " + dir.File("chain.pem")},
      {dir.File("chain.pem"), dir.File("other.key"), "does not belong to the certificate"},
  };
  for (const Case& c : cases) {
    error.clear();
    EXPECT_EQ(LoadCertificateKeyPair(c.certificate, c.key, error), nullptr) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace voxhall::web
