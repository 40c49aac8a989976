// Certificates for the automatic mutual TLS between a host and a module: each
// side generates a fresh self-signed certificate and trusts exactly the one
// the other side shows.
#ifndef TELDRIX_SDK_SERVE_CERT_H_
#define TELDRIX_SDK_SERVE_CERT_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace serve {

struct Certificate {
  std::string cert_pem;
  std::string key_pem;  // PKCS #8
  std::string cert_der;
};

// A fresh key pair and self-signed certificate: ECDSA on P-521, a random
// 128-bit serial number, subject CN=localhost with the kit's organisation,
// DNS name localhost, valid from 30 seconds ago for 30 years, usable for
// signatures, key encipherment, key agreement and certificate signing, for
// client and server authentication, and marked as a certificate authority
// (so that the peer can trust it as its own root).
base::Error GenerateCertificate(Certificate* out);

// Fails unless the PEM certificate and PKCS #8 key parse and belong
// together, as a TLS server needs them.
base::Error CheckKeyPair(std::string_view cert_pem, std::string_view key_pem);

// The certificates among the PEM blocks of `pem`, re-encoded as PEM one after
// the other into `pool`; blocks that are not certificates, or do not parse,
// are skipped. Returns how many certificates were kept.
int ParseCertificatePool(std::string_view pem, std::string* pool);

// The PEM form of a DER certificate; fails when the bytes do not parse.
base::Error CertificateDERToPEM(std::string_view der, std::string* pem);

// The DNS names of the certificate's subject alternative names and its
// subject's common name, for callers that check whom a certificate names.
base::Error CertificateNames(std::string_view der, std::string* common_name, std::vector<std::string>* dns_names);

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_CERT_H_
