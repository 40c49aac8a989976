/*
 * Generates self-signed TLS certificates and reads certificates back through OpenSSL, with PEM and
 * DER passed in and out as plain strings. Generation fills one X509 object, signs it and then
 * encodes it; the readers parse into the same kind of object and take a key check, names or a new
 * encoding from it. OpenSSL objects sit in owning pointers, so the many early returns release
 * them. OpenSSL's per-thread error queue is shared by all steps: sslError empties it on failure,
 * and functions that pass over unusable input clear it themselves, so that a later error does not
 * report an old reason.
 */
#include "sdk/serve/cert.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace serve {

namespace {

constexpr char kOrganisation[] = "Teldrix";

// The free function is part of the type, so the pointers store nothing extra. It must return void,
// which is why BIO is paired with BIO_free_all: BIO_free returns an int.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BIOPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BNPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;

// The error of the OpenSSL call that just failed, with its queued reasons.
base::Error sslError(std::string_view what) {
  std::string text(what);
  // Takes the oldest queued reason. With an empty queue the text stays just `what`, as when
  // parseDER rejects trailing bytes, which OpenSSL itself does not count as an error.
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof(reason));
    text += ": ";
    text += reason;
  }
  ERR_clear_error();
  return base::Error::New(std::move(text));
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // Points into the BIO's own buffer, which has no terminating zero; the bytes are copied by
  // length before the BIO is freed.
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, size_t(len));
}

// Appends one extension, with `value` in OpenSSL's configuration syntax, where a leading
// "critical," sets the critical flag. The certificate is passed as both issuer and subject because
// it signs itself.
bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy, so `ext` is still freed here; -1 puts it after the existing
  // extensions.
  return ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

// `*out` is written only after the last step that can report an error, so a failed call leaves it
// as it was.
base::Error GenerateCertificate(Certificate* out) {
  PKeyPtr key(EVP_EC_gen("P-521"));
  if (!key) return sslError("generating the key");

  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return sslError("making the certificate");

  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof(serial_bytes)) != 1) return sslError("drawing the serial number");
  // The bytes are read as an unsigned big-endian number, so the serial is never negative, even
  // when the top bit is set.
  BNPtr serial(BN_bin2bn(serial_bytes, sizeof(serial_bytes), nullptr));
  if (!serial || BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return sslError("setting the serial number");
  }

  // 30 years are 262,980 hours: 10,957 days and 12 hours.
  std::time_t now = std::time(nullptr);
  // Both ends are offsets in days and seconds from the same `now`. Starting 30 seconds back lets a
  // peer whose clock is slightly behind accept the certificate at once.
  if (ASN1_TIME_adj(X509_getm_notBefore(cert.get()), now, 0, -30) == nullptr ||
      ASN1_TIME_adj(X509_getm_notAfter(cert.get()), now, 10957, 12 * 3600) == nullptr) {
    return sslError("setting the validity");
  }

  // This name belongs to the certificate, so entries added to it change the subject in place. The
  // issuer is set last, since it is a copy and would otherwise miss entries.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(kOrganisation), -1, -1,
                                 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1) {
    return sslError("setting the subject");
  }
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return sslError("setting the public key");

  if (!addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign") ||
      !addExtension(cert.get(), NID_ext_key_usage, "clientAuth,serverAuth") ||
      !addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost")) {
    return sslError("adding the extensions");
  }
  // The signature covers the fields set above, so any new field or extension has to be added
  // before this point. X509_sign returns the signature's length, hence the test against 0.
  if (X509_sign(cert.get(), key.get(), EVP_sha512()) == 0) return sslError("signing the certificate");

  BIOPtr cert_bio(BIO_new(BIO_s_mem()));
  BIOPtr key_bio(BIO_new(BIO_s_mem()));
  // Without a cipher the key is written as plain PKCS #8, which CheckKeyPair reads back without a
  // password.
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return sslError("encoding the certificate");
  }
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself; it has to be released with
  // OPENSSL_free.
  int der_len = i2d_X509(cert.get(), &der);
  if (der_len <= 0) return sslError("encoding the certificate");
  out->cert_der.assign(reinterpret_cast<const char*>(der), size_t(der_len));
  OPENSSL_free(der);
  out->cert_pem = bioText(cert_bio.get());
  out->key_pem = bioText(key_bio.get());
  return {};
}

base::Error CheckKeyPair(std::string_view cert_pem, std::string_view key_pem) {
  // These BIOs read the caller's bytes in place. The explicit length is needed because a
  // string_view need not end in a zero byte.
  BIOPtr cert_bio(BIO_new_mem_buf(cert_pem.data(), int(cert_pem.size())));
  BIOPtr key_bio(BIO_new_mem_buf(key_pem.data(), int(key_pem.size())));
  if (!cert_bio || !key_bio) return sslError("reading the key pair");
  X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return sslError("parsing the certificate");
  PKeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!key) return sslError("parsing the private key");
  // Compares the public key in the certificate with the public part of the private key.
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    return sslError("the private key does not match the certificate");
  }
  return {};
}

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";

// The next PEM block of `text` from `*from` on, BEGIN line to END line
// inclusive, and where the search goes on after it. A BEGIN line whose END
// line never comes gives no block: the search goes on after that BEGIN
// line, so that one broken block cannot hide the blocks after it.
bool nextPEMBlock(std::string_view text, size_t* from, std::string_view* block) {
  // Each pass moves `*from` beyond the BEGIN marker it found, so the loop ends. For "-----BEGIN
  // CERTIFICATE-----" at 0, the label runs from 11 to 22 and the END line is searched for from 27.
  while (true) {
    size_t begin = text.find(kBegin, *from);
    if (begin == std::string_view::npos) return false;
    size_t label_start = begin + kBegin.size();
    size_t line_end = text.find('\n', label_start);
    size_t label_end = text.find(kDashes, label_start);
    *from = label_start;
    // The label must close on the BEGIN line itself; dashes found only on a later line belong to
    // something else.
    if (label_end == std::string_view::npos || (line_end != std::string_view::npos && label_end > line_end)) {
      continue;
    }
    // The END line must repeat the same label, so a key's END line cannot close a certificate.
    std::string end_line = "-----END " + std::string(text.substr(label_start, label_end - label_start)) + "-----";
    size_t end = text.find(end_line, label_end + kDashes.size());
    // A BEGIN line before the END line starts another block: this one is
    // broken.
    if (end == std::string_view::npos ||
        text.substr(label_end, end - label_end).find(kBegin) != std::string_view::npos) {
      continue;
    }
    *from = end + end_line.size();
    *block = text.substr(begin, *from - begin);
    return true;
  }
}

// An encrypted block is skipped: without this, OpenSSL would ask the
// terminal for its password.
int noPassword(char*, int, int, void*) { return -1; }

}  // namespace

int ParseCertificatePool(std::string_view pem, std::string* pool) {
  BIOPtr out(BIO_new(BIO_s_mem()));
  // Here `*pool` keeps its old content; on the path below it is replaced, even when no certificate
  // is found.
  if (!out) return 0;
  int count = 0;
  // Each block is read on its own: a block that is no certificate, or
  // whose content does not parse, is skipped, and the certificates around
  // it are kept.
  size_t from = 0;
  std::string_view block;
  while (nextPEMBlock(pem, &from, &block)) {
    BIOPtr in(BIO_new_mem_buf(block.data(), int(block.size())));
    if (!in) break;
    X509Ptr cert(PEM_read_bio_X509(in.get(), nullptr, noPassword, nullptr));
    // Counted only once it is written, so the count matches what `pool` holds. Nothing compares
    // certificates, so a repeated one is kept and counted twice.
    if (cert && PEM_write_bio_X509(out.get(), cert.get()) == 1) ++count;
  }
  // Skipped blocks leave their reasons in the queue.
  ERR_clear_error();
  *pool = bioText(out.get());
  return count;
}

namespace {

X509Ptr parseDER(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
  // d2i_X509 moves `p` past what it consumed. Bytes left over mean the input is more than one
  // certificate, and the whole input is refused.
  if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) cert.reset();
  return cert;
}

}  // namespace

base::Error CertificateDERToPEM(std::string_view der, std::string* pem) {
  X509Ptr cert = parseDER(der);
  if (!cert) return sslError("parsing the certificate");
  BIOPtr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1) return sslError("encoding the certificate");
  *pem = bioText(out.get());
  return {};
}

base::Error CertificateNames(std::string_view der, std::string* common_name, std::vector<std::string>* dns_names) {
  X509Ptr cert = parseDER(der);
  if (!cert) return sslError("parsing the certificate");
  char cn[256] = {0};
  // Returns -1 when the subject has no common name, which then becomes an empty string rather than
  // an error.
  int len = X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof(cn));
  common_name->assign(cn, len > 0 ? size_t(len) : 0);
  dns_names->clear();
  // The decoded list is a new object owned by the caller. A certificate without this extension
  // gives null, leaving `dns_names` empty and the call successful.
  NamesPtr names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
  if (names) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
      if (name->type != GEN_DNS) continue;
      const ASN1_IA5STRING* dns = name->d.dNSName;
      // Copied by length, so a zero byte inside a name stays visible to the caller instead of
      // cutting the name short.
      dns_names->emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                              size_t(ASN1_STRING_length(dns)));
    }
  }
  ERR_clear_error();
  return {};
}

}  // namespace serve
