#include "sdk/serve/cert.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace serve {
namespace {

using ::testing::ElementsAre;

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};

std::unique_ptr<X509, X509Deleter> parse(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return std::unique_ptr<X509, X509Deleter>(d2i_X509(nullptr, &p, long(der.size())));
}

TEST(CertTest, GeneratedCertificateIsASelfSignedP521AuthorityForLocalhost) {
  Certificate cert;
  ASSERT_TRUE(GenerateCertificate(&cert).ok());
  EXPECT_TRUE(CheckKeyPair(cert.cert_pem, cert.key_pem).ok());

  std::string cn;
  std::vector<std::string> dns;
  ASSERT_TRUE(CertificateNames(cert.cert_der, &cn, &dns).ok());
  EXPECT_EQ(cn, "localhost");
  EXPECT_THAT(dns, ElementsAre("localhost"));

  auto x509 = parse(cert.cert_der);
  ASSERT_TRUE(x509);
  EVP_PKEY* key = X509_get0_pubkey(x509.get());
  char group[64] = {0};
  size_t group_len = 0;
  ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof(group), &group_len), 1);
  EXPECT_STREQ(group, "secp521r1");
  EXPECT_EQ(X509_check_ca(x509.get()), 1);
  EXPECT_EQ(X509_verify(x509.get(), key), 1);  // self-signed
  uint32_t usage = X509_get_key_usage(x509.get());
  EXPECT_EQ(usage & (KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT | KU_KEY_CERT_SIGN),
            uint32_t(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT | KU_KEY_CERT_SIGN));
  uint32_t ext_usage = X509_get_extended_key_usage(x509.get());
  EXPECT_TRUE(ext_usage & XKU_SSL_CLIENT);
  EXPECT_TRUE(ext_usage & XKU_SSL_SERVER);

  // Valid from just before now for 30 years (262,980 hours).
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(x509.get()), X509_get0_notAfter(x509.get())), 1);
  EXPECT_EQ(int64_t(days) * 86400 + seconds, 262980LL * 3600 + 30);
  EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(x509.get())), 0);

  // Two certificates never share a serial number or a key.
  Certificate other;
  ASSERT_TRUE(GenerateCertificate(&other).ok());
  auto other_x509 = parse(other.cert_der);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(x509.get()), X509_get0_serialNumber(other_x509.get())), 0);
  EXPECT_FALSE(CheckKeyPair(cert.cert_pem, other.key_pem).ok());
}

TEST(CertTest, PoolKeepsOnlyCertificates) {
  Certificate a, b;
  ASSERT_TRUE(GenerateCertificate(&a).ok());
  ASSERT_TRUE(GenerateCertificate(&b).ok());
  std::string pool;
  EXPECT_EQ(ParseCertificatePool(a.cert_pem + b.key_pem + b.cert_pem, &pool), 2);
  EXPECT_EQ(pool, a.cert_pem + b.cert_pem);
  EXPECT_EQ(ParseCertificatePool("not a certificate", &pool), 0);
  EXPECT_EQ(pool, "");
  EXPECT_EQ(ParseCertificatePool("", &pool), 0);
}

TEST(CertTest, DERConvertsToPEM) {
  Certificate cert;
  ASSERT_TRUE(GenerateCertificate(&cert).ok());
  std::string pem;
  ASSERT_TRUE(CertificateDERToPEM(cert.cert_der, &pem).ok());
  EXPECT_EQ(pem, cert.cert_pem);
  EXPECT_FALSE(CertificateDERToPEM("garbage", &pem).ok());
  EXPECT_FALSE(CertificateDERToPEM(cert.cert_der + "x", &pem).ok());
}

}  // namespace
}  // namespace serve
