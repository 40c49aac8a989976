/*
 * Exercises the certificate functions on freshly generated certificates, so no fixture files are
 * needed. Generated output is examined both through the module's own readers and directly through
 * OpenSSL, so that a mistake shared by writer and reader would still show. The pool test feeds
 * assembled PEM texts through a table of cases and compares both the count and the exact output.
 */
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

// Decodes with OpenSSL alone, independently of the code under test. The result is null when the
// bytes do not parse, so callers check it before use.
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
  // This is OpenSSL's name for the curve that generation requests as "P-521".
  EXPECT_STREQ(group, "secp521r1");
  // X509_check_ca has other non-zero results for older kinds of authority; exactly 1 means a
  // version 3 certificate whose basic constraints say CA:TRUE.
  EXPECT_EQ(X509_check_ca(x509.get()), 1);
  // Checks the signature against the certificate's own public key.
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
  // The difference comes as 10,957 days and 43,230 seconds: 946,684,800 + 43,230 = 946,728,030,
  // which is 262,980 hours plus the 30 seconds by which the start is set back.
  EXPECT_EQ(int64_t(days) * 86400 + seconds, 262980LL * 3600 + 30);
  // A negative result means the start has passed; 0 would report an unreadable time, so that fails
  // too.
  EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(x509.get())), 0);

  // Two certificates never share a serial number or a key.
  Certificate other;
  ASSERT_TRUE(GenerateCertificate(&other).ok());
  auto other_x509 = parse(other.cert_der);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(x509.get()), X509_get0_serialNumber(other_x509.get())), 0);
  // Both halves parse here, so only the comparison of the keys can make this fail.
  EXPECT_FALSE(CheckKeyPair(cert.cert_pem, other.key_pem).ok());
}

TEST(CertTest, PoolKeepsEveryCertificateThatParses) {
  Certificate a, b;
  ASSERT_TRUE(GenerateCertificate(&a).ok());
  ASSERT_TRUE(GenerateCertificate(&b).ok());
  // Complete BEGIN and END lines, so the block is found and it is the decoding that fails.
  const std::string bad_base64 = "-----BEGIN CERTIFICATE-----\n!!not base64!!\n-----END CERTIFICATE-----\n";
  const std::string not_der = "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n";
  // Followed by b's certificate, the first END line found is b's. The BEGIN line in between shows
  // that this block is broken, and the search resumes in time to find b whole.
  const std::string unended = "-----BEGIN CERTIFICATE-----\nMIIB\n";
  // Takes a's body without its BEGIN line and puts encryption headers before it. Reading it calls
  // for a password, which the pool parser declines to give, so the test never waits at a terminal.
  const std::string encrypted =
      "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: "
      "AES-128-CBC,00000000000000000000000000000000\n\n" +
      a.cert_pem.substr(a.cert_pem.find('\n') + 1);
  // The middle of a's block, cut out: its base64 no longer decodes to DER.
  const std::string truncated = a.cert_pem.substr(0, 80) + a.cert_pem.substr(a.cert_pem.find("-----END"));
  struct Case {
    std::string name;
    std::string pem;
    int count;
    std::string pool;
  };
  // Expected pools can be plain concatenations because re-encoding a generated certificate gives
  // back the same PEM text.
  const Case cases[] = {
      {"two certificates around a key", a.cert_pem + b.key_pem + b.cert_pem, 2, a.cert_pem + b.cert_pem},
      {"bad base64 first", bad_base64 + b.cert_pem, 1, b.cert_pem},
      {"bad base64 between", a.cert_pem + bad_base64 + b.cert_pem, 2, a.cert_pem + b.cert_pem},
      {"content that is no certificate", not_der + b.cert_pem, 1, b.cert_pem},
      {"truncated certificate first", truncated + b.cert_pem, 1, b.cert_pem},
      {"block without an end", unended + b.cert_pem, 1, b.cert_pem},
      {"encrypted block", encrypted + b.cert_pem, 1, b.cert_pem},
      {"text around the blocks", "host's bundle\n" + a.cert_pem + "\ntrailing words", 1, a.cert_pem},
      {"only broken blocks", bad_base64 + not_der + unended, 0, ""},
      {"no block", "not a certificate", 0, ""},
      {"nothing", "", 0, ""},
  };
  for (const Case& c : cases) {
    // Old content shows that the pool is replaced and not appended to, also in the cases that keep
    // nothing.
    std::string pool = "left over";
    EXPECT_EQ(ParseCertificatePool(c.pem, &pool), c.count) << c.name;
    EXPECT_EQ(pool, c.pool) << c.name;
  }
}

TEST(CertTest, DERConvertsToPEM) {
  Certificate cert;
  ASSERT_TRUE(GenerateCertificate(&cert).ok());
  std::string pem;
  ASSERT_TRUE(CertificateDERToPEM(cert.cert_der, &pem).ok());
  // Equal text is expected because both PEM forms encode the same DER bytes.
  EXPECT_EQ(pem, cert.cert_pem);
  EXPECT_FALSE(CertificateDERToPEM("garbage", &pem).ok());
  // One byte beyond a valid certificate must be refused, although OpenSSL's decoder alone would
  // accept the part before it.
  EXPECT_FALSE(CertificateDERToPEM(cert.cert_der + "x", &pem).ok());
}

}  // namespace
}  // namespace serve
