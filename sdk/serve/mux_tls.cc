/*
 * Runs TLS with OpenSSL purely in memory: encrypted bytes go in and out as strings, and the caller
 * moves them over the network. A MuxTLS holds one configured context for a side, and NewSession
 * makes a MuxTLSSession from it for each connection. Handshake works only on input that Feed has
 * already buffered, and Feed itself can carry the handshake on. Whatever a call appends to net_out
 * must be sent to the peer in order, since the peer waits for it.
 */
#include "sdk/serve/mux_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>

namespace serve {

namespace {

// The error of the OpenSSL call that just failed, with the first of its
// queued reasons; the queue is left empty for the next call.
base::Error sslError(std::string_view what) {
  // With an empty queue the message is only `what`. Call this before any other OpenSSL call that
  // could change the queue.
  std::string text(what);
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

// HTTP/2, which the RPC framework requires of a TLS peer.
const unsigned char kALPN[] = {2, 'h', '2'};

// The lists hold length-prefixed names, so "h2" is the bytes 2, 'h', '2'. A client that offers
// protocols without h2 among them fails the handshake with an alert.
int selectH2(SSL*, const unsigned char** out, unsigned char* out_len, const unsigned char* in, unsigned int in_len,
             void*) {
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, out_len, kALPN, sizeof(kALPN), in, in_len) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

// Adds every certificate of the PEM text to `store`; returns how many.
int addCertificates(X509_STORE* store, std::string_view pem) {
  // The buffer reads the PEM text in place, so no terminating zero is needed, but the text must
  // outlive the BIO.
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  if (bio == nullptr) return 0;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    // The store holds its own reference, so this one is released whether or not the add succeeded.
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the text reads as an error
  return added;
}

// Takes the first certificate and the first private key of the texts and checks that they belong
// together.
base::Error useKeyPair(SSL_CTX* ctx, std::string_view cert_pem, std::string_view key_pem) {
  BIO* cert_bio = BIO_new_mem_buf(cert_pem.data(), int(cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(key_pem.data(), int(key_pem.size()));
  X509* cert = cert_bio ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = key_bio ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr;
  base::Error err;
  if (cert == nullptr || key == nullptr) {
    err = sslError("reading the certificate and key");
  } else if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1 ||
             SSL_CTX_check_private_key(ctx) != 1) {
    err = sslError("using the certificate and key");
  }
  // Success and failure both come through here. The context keeps its own references, and the free
  // functions accept null, so a half-read pair is released too.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  return err;
}

// The caller owns the returned context; null means OpenSSL could not make one.
SSL_CTX* newContext(bool server) {
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Renegotiation would make a write wait for the peer, which the streams'
  // engines are not built for; TLS 1.3 has none anyway.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  // Partial writes and moving buffers suit an engine over memory buffers.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return ctx;
}

}  // namespace

base::Error MuxTLS::Server(std::string_view cert_pem, std::string_view key_pem, std::string_view pool_pem,
                           std::shared_ptr<MuxTLS>* out) {
  SSL_CTX* ctx = newContext(true);
  if (ctx == nullptr) return sslError("making the TLS context");
  // From here the object owns the context, so each early return below frees it.
  std::shared_ptr<MuxTLS> tls(new MuxTLS(ctx, true, ""));
  if (base::Error err = useKeyPair(ctx, cert_pem, key_pem)) return err;
  addCertificates(SSL_CTX_get_cert_store(ctx), pool_pem);
  // The second flag is needed on a server: with SSL_VERIFY_PEER alone, a client that sends no
  // certificate would be let through.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_alpn_select_cb(ctx, selectH2, nullptr);
  *out = std::move(tls);
  return {};
}

base::Error MuxTLS::Client(std::string_view cert_pem, std::string_view key_pem, std::string_view server_pem,
                           std::string server_name, std::shared_ptr<MuxTLS>* out) {
  SSL_CTX* ctx = newContext(false);
  if (ctx == nullptr) return sslError("making the TLS context");
  std::shared_ptr<MuxTLS> tls(new MuxTLS(ctx, false, server_name));
  if (base::Error err = useKeyPair(ctx, cert_pem, key_pem)) return err;
  // An unreadable certificate is reported here, where the cause is clear, instead of as a failed
  // handshake later.
  if (addCertificates(SSL_CTX_get_cert_store(ctx), server_pem) == 0) {
    return base::Error::New("the server certificate does not parse");
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Unlike its neighbours, this function returns 0 on success.
  if (SSL_CTX_set_alpn_protos(ctx, kALPN, sizeof(kALPN)) != 0) return sslError("setting ALPN");
  *out = std::move(tls);
  return {};
}

// Each SSL object holds its own reference to the context, so sessions may outlive this object.
MuxTLS::~MuxTLS() { SSL_CTX_free(ctx_); }

base::Error MuxTLS::NewSession(std::unique_ptr<MuxTLSSession>* out) const {
  SSL* ssl = SSL_new(ctx_);
  if (ssl == nullptr) return sslError("making a TLS session");
  std::unique_ptr<MuxTLSSession> session(new MuxTLSSession(ssl));
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out_bio = BIO_new(BIO_s_mem());
  if (in == nullptr || out_bio == nullptr) {
    // Until SSL_set_bio the buffers belong to this function; afterwards the SSL object frees them.
    // One of the two may be null here.
    BIO_free(in);
    BIO_free(out_bio);
    return sslError("making TLS buffers");
  }
  // An empty memory buffer means "no data yet", not the end of the stream.
  BIO_set_mem_eof_return(in, -1);
  BIO_set_mem_eof_return(out_bio, -1);
  SSL_set_bio(ssl, in, out_bio);
  if (server_) {
    SSL_set_accept_state(ssl);
  } else {
    SSL_set_connect_state(ssl);
    // The first call sends the name to the server, the second makes verification compare it with
    // the certificate; neither does the other's work.
    if (SSL_set_tlsext_host_name(ssl, server_name_.c_str()) != 1 || SSL_set1_host(ssl, server_name_.c_str()) != 1) {
      return sslError("setting the server name");
    }
  }
  *out = std::move(session);
  return {};
}

MuxTLSSession::~MuxTLSSession() { SSL_free(ssl_); }

// Moves all pending output from the write buffer to *net_out, appending to what is there. Until
// this runs, records OpenSSL has produced stay in memory and the peer cannot answer them.
void MuxTLSSession::drain(std::string* net_out) {
  BIO* wbio = SSL_get_wbio(ssl_);
  char buf[16 * 1024];
  while (true) {
    int n = BIO_read(wbio, buf, sizeof(buf));
    if (n <= 0) break;
    net_out->append(buf, size_t(n));
  }
}

base::Error MuxTLSSession::Handshake(std::string* net_out, bool* done) {
  int r = SSL_do_handshake(ssl_);
  // The error has to be fetched before another OpenSSL call, because SSL_get_error also looks at
  // the error queue.
  int code = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
  // Alerts that explain a failure go to the peer too.
  drain(net_out);
  *done = r == 1;
  // Needing more input is no failure: the call returns no error with *done false, to be repeated
  // after the next Feed.
  if (r == 1 || code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
    ERR_clear_error();
    return {};
  }
  base::Error err = sslError("TLS handshake");
  // Adds the reason a certificate was rejected, which the queued error alone does not tell.
  long verify = SSL_get_verify_result(ssl_);
  if (verify != X509_V_OK) {
    err = base::Errorf("{}: {}", err.Text(), X509_verify_cert_error_string(verify));
  }
  return err;
}

// Decrypts all complete records; a partial one stays buffered until the next call brings the rest.
// Plaintext read before an error is still delivered in *plain_out.
base::Error MuxTLSSession::Feed(std::string_view net_in, std::string* plain_out, std::string* net_out, bool* closed) {
  *closed = false;
  if (!net_in.empty() && BIO_write(SSL_get_rbio(ssl_), net_in.data(), int(net_in.size())) != int(net_in.size())) {
    return sslError("buffering TLS input");
  }
  char buf[16 * 1024];
  base::Error err;
  while (true) {
    int n = SSL_read(ssl_, buf, sizeof(buf));
    if (n > 0) {
      plain_out->append(buf, size_t(n));
      continue;
    }
    int code = SSL_get_error(ssl_, n);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) break;
    // The peer has sent its TLS close message, an orderly end of its data.
    if (code == SSL_ERROR_ZERO_RETURN) {
      *closed = true;
      break;
    }
    err = sslError("TLS read");
    break;
  }
  ERR_clear_error();
  // Reading can produce output too, such as handshake messages or alerts, and it is passed on even
  // after an error.
  drain(net_out);
  return err;
}

// Call only once the handshake is done; before that SSL_write would want input and the call would
// fail. Empty input produces no record.
base::Error MuxTLSSession::Encrypt(std::string_view plain, std::string* net_out) {
  while (!plain.empty()) {
    // The cap keeps the length within an int. With partial writes on, each call takes at most one
    // record of 16384 bytes, so 40000 bytes go out as 16384, 16384 and 7232.
    int n = SSL_write(ssl_, plain.data(), int(std::min<size_t>(plain.size(), 1 << 30)));
    if (n <= 0) return sslError("TLS write");
    plain.remove_prefix(size_t(n));
    drain(net_out);
  }
  return {};
}

// Can turn true during Feed as well as Handshake, since reading carries an unfinished handshake
// on.
bool MuxTLSSession::HandshakeDone() const { return SSL_is_init_finished(ssl_) == 1; }

// Queues the close message for the peer and does not wait for the peer's own; a failure is
// ignored.
void MuxTLSSession::Shutdown(std::string* net_out) {
  SSL_shutdown(ssl_);
  ERR_clear_error();
  drain(net_out);
}

}  // namespace serve
