// TLS for the RPC connections carried by multiplexed streams. The RPC
// framework secures only connections it dials or accepts itself; a
// connection it is handed as a socket can only be plaintext. So each stream
// is secured here, with the same settings the framework would use, and the
// framework sees the plaintext side.
//
// A session is an engine over memory buffers: bytes from the network go in
// through Feed, bytes for the network come out of it, and no call ever
// blocks on I/O. A session is not safe for concurrent use; its owner
// serialises the calls.
#ifndef TELDRIX_SDK_SERVE_MUX_TLS_H_
#define TELDRIX_SDK_SERVE_MUX_TLS_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace serve {

class MuxTLSSession;

// The settings shared by every stream of one side.
class MuxTLS {
 public:
  // The module's side: `cert_pem` and `key_pem` (PKCS #8) are its only
  // certificate; a client certificate is required and must verify against
  // `pool_pem`, the certificates the host handed over (possibly none, and
  // then no client is admitted); TLS 1.2 at least; ALPN "h2".
  static base::Error Server(std::string_view cert_pem, std::string_view key_pem, std::string_view pool_pem,
                            std::shared_ptr<MuxTLS>* out);

  // The host's side: shows `cert_pem`/`key_pem`, trusts only `server_pem`,
  // and expects the server's certificate to name `server_name`.
  static base::Error Client(std::string_view cert_pem, std::string_view key_pem, std::string_view server_pem,
                            std::string server_name, std::shared_ptr<MuxTLS>* out);

  ~MuxTLS();
  MuxTLS(const MuxTLS&) = delete;
  MuxTLS& operator=(const MuxTLS&) = delete;

  // A fresh session for one stream.
  base::Error NewSession(std::unique_ptr<MuxTLSSession>* out) const;

 private:
  MuxTLS(SSL_CTX* ctx, bool server, std::string server_name)
      : ctx_(ctx), server_(server), server_name_(std::move(server_name)) {}

  SSL_CTX* ctx_;
  bool server_;
  std::string server_name_;
};

class MuxTLSSession {
 public:
  ~MuxTLSSession();
  MuxTLSSession(const MuxTLSSession&) = delete;
  MuxTLSSession& operator=(const MuxTLSSession&) = delete;

  // Advances the handshake. Appends to `net_out` what must go to the peer;
  // sets *done once the handshake has finished. Fails when it cannot
  // finish (a certificate not trusted, no common version, ...).
  base::Error Handshake(std::string* net_out, bool* done);

  // Takes bytes from the peer: appends the plaintext they complete to
  // `plain_out` and anything the engine must answer to `net_out`. *closed
  // turns true when the peer ended the TLS session cleanly.
  base::Error Feed(std::string_view net_in, std::string* plain_out, std::string* net_out, bool* closed);

  // Encrypts `plain`, appending the records to `net_out`.
  base::Error Encrypt(std::string_view plain, std::string* net_out);

  // True once the handshake has finished.
  bool HandshakeDone() const;

  // The closing alert, appended to `net_out`.
  void Shutdown(std::string* net_out);

 private:
  friend class MuxTLS;
  explicit MuxTLSSession(SSL* ssl) : ssl_(ssl) {}
  void drain(std::string* net_out);

  SSL* ssl_;
};

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_MUX_TLS_H_
