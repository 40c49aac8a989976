#include "kafka/client.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <librdkafka/rdkafka.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "sdk/secret/files.h"

namespace kafka {

namespace {

// Refuses to ask for a pass phrase: OpenSSL would otherwise prompt on the
// terminal for an encrypted key.
int noPassPhrase(char*, int, int, void*) { return 0; }

struct bioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct x509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct keyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using bioPtr = std::unique_ptr<BIO, bioDeleter>;
using x509Ptr = std::unique_ptr<X509, x509Deleter>;
using keyPtr = std::unique_ptr<EVP_PKEY, keyDeleter>;

// The PEM certificates of `pem`, in order, up to the first block that does
// not parse. Other PEM blocks are passed over. This is how the client reads a
// certificate chain file itself, so the check sees what the client will.
std::vector<x509Ptr> pemCertificates(const std::string& pem) {
  std::vector<x509Ptr> out;
  bioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, noPassPhrase, nullptr)) out.emplace_back(cert);
  ERR_clear_error();  // the end of the input is reported as an error too
  return out;
}

// Every PEM certificate of `pem` that parses, in order. OpenSSL's reader
// gives up at the first corrupt block, so each block is read on its own: one
// damaged certificate in a bundle must not cost the trust in the others.
std::vector<x509Ptr> everyPEMCertificate(const std::string& pem) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  std::vector<x509Ptr> out;
  std::string_view text(pem);
  for (size_t at = text.find(kBegin); at != std::string_view::npos;) {
    size_t next = text.find(kBegin, at + kBegin.size());
    std::string_view block = text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    bioPtr bio(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
    if (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, noPassPhrase, nullptr)) out.emplace_back(cert);
    ERR_clear_error();
    at = next;
  }
  return out;
}

keyPtr pemPrivateKey(const std::string& pem) {
  bioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  keyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassPhrase, nullptr));
  ERR_clear_error();
  return key;
}

std::string toPEM(const std::vector<x509Ptr>& certs) {
  bioPtr bio(BIO_new(BIO_s_mem()));
  for (const x509Ptr& cert : certs) PEM_write_bio_X509(bio.get(), cert.get());
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// Checks that cert_file holds a certificate chain and key_file the private
// key of its first certificate; the error is the loader's reason.
base::Error checkKeyPair(const std::string& certFile, const std::string& keyFile) {
  std::string certPEM, keyPEM;
  if (base::Error err = secret::readFile(certFile, &certPEM)) return err;
  if (base::Error err = secret::readFile(keyFile, &keyPEM)) return err;
  std::vector<x509Ptr> chain = pemCertificates(certPEM);
  if (chain.empty()) return base::Errorf("{} holds no PEM certificate", certFile);
  keyPtr key = pemPrivateKey(keyPEM);
  if (!key) return base::Errorf("{} holds no unencrypted PEM private key", keyFile);
  bool match = X509_check_private_key(chain.front().get(), key.get()) == 1;
  ERR_clear_error();
  if (!match) return base::Errorf("the private key of {} does not match the certificate of {}", keyFile, certFile);
  return {};
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

}  // namespace

base::Error tlsConfig(const options& opts, tlsSettings* out) {
  *out = tlsSettings{};
  if (!opts.CAFile.empty()) {
    std::string pem;
    if (base::Error err = secret::readFile(opts.CAFile, &pem)) return base::Wrap("ca_file: ", err);
    std::vector<x509Ptr> roots = everyPEMCertificate(pem);
    if (roots.empty()) return base::Errorf("ca_file: {} holds no PEM certificate", opts.CAFile);
    out->caPEM = toPEM(roots);
  }
  if (!opts.CertFile.empty()) {
    if (base::Error err = checkKeyPair(opts.CertFile, opts.KeyFile)) {
      return base::Wrap("cert_file and key_file: ", err);
    }
    out->certFile = opts.CertFile;
    out->keyFile = opts.KeyFile;
  }
  return {};
}

saslMechanism mechanism(std::string_view name, std::string username, secret::Secret password) {
  std::string chosen = "PLAIN";
  if (name == "SCRAM-SHA-256" || name == "SCRAM-SHA-512") chosen = std::string(name);
  return saslMechanism{std::move(chosen), std::move(username), std::move(password)};
}

namespace {

// librdkafka's own summary, logged whenever the last connection went down;
// its reason was logged just before it.
bool isSummary(std::string_view line) {
  constexpr std::string_view kSummary = " brokers are down";
  return line.size() >= kSummary.size() && line.substr(line.size() - kSummary.size()) == kSummary;
}

}  // namespace

void logBook::mask(secret::Secret password) {
  std::lock_guard<std::mutex> lock(mu_);
  password_ = std::move(password);
}

void logBook::keep(int level, std::string_view text) {
  // syslog levels: 0 emergency .. 4 warning; informational lines are
  // dropped.
  if (level > 4) return;
  std::string line(text);
  std::lock_guard<std::mutex> lock(mu_);
  const std::string& pw = password_.Reveal();
  if (!pw.empty()) {
    for (size_t at = line.find(pw); at != std::string::npos; at = line.find(pw, at)) {
      line.replace(at, pw.size(), "[redacted]");
      at += 10;
    }
  }
  entry& slot = isSummary(line) ? summary_ : cause_;
  slot.line = std::move(line);
  slot.at = std::chrono::steady_clock::now();
}

std::string logBook::problemSince(std::chrono::steady_clock::time_point since) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const entry* e : {&cause_, &summary_}) {
    if (!e->line.empty() && e->at >= since) return e->line;
  }
  return "";
}

namespace {

void logToBook(const rd_kafka_t* rk, int level, const char*, const char* text) {
  auto* book = static_cast<logBook*>(rd_kafka_opaque(rk));
  if (book != nullptr) book->keep(level, text);
}

// librdkafka's connect callback; the handle's opaque is not needed.
int dialNotItself(int fd, const sockaddr* addr, int addrlen, const char*, void*) {
  return connectNotToItself(fd, addr, addrlen);
}

}  // namespace

client::client(rd_kafka_s* rk, std::unique_ptr<logBook> log) : rk_(rk), log_(std::move(log)) {}

client::~client() {
  // The handle logs into the book until it is gone.
  rd_kafka_destroy_flags(rk_, RD_KAFKA_DESTROY_F_NO_CONSUMER_CLOSE);
}

std::string client::problemSince(std::chrono::steady_clock::time_point since) const {
  return log_->problemSince(since);
}

base::Error newClient(const options& opts, std::unique_ptr<client>* out) {
  out->reset();
  struct confDeleter {
    void operator()(rd_kafka_conf_t* c) const { rd_kafka_conf_destroy(c); }
  };
  std::unique_ptr<rd_kafka_conf_t, confDeleter> conf(rd_kafka_conf_new());
  char errstr[512];
  base::Error refused;
  auto set = [&](const char* name, const std::string& value) {
    if (refused) return;
    if (rd_kafka_conf_set(conf.get(), name, value.c_str(), errstr, sizeof errstr) != RD_KAFKA_CONF_OK) {
      refused = base::Error::New(errstr);
    }
  };

  auto book = std::make_unique<logBook>();
  rd_kafka_conf_set_log_cb(conf.get(), logToBook);
  rd_kafka_conf_set_connect_cb(conf.get(), dialNotItself);
  rd_kafka_conf_set_opaque(conf.get(), book.get());

  set("bootstrap.servers", joined(opts.Brokers, ","));
  set("client.id", opts.ClientID);

  tlsSettings tls;
  if (opts.TLS) {
    if (base::Error err = tlsConfig(opts, &tls)) return err;
    if (!tls.caPEM.empty()) set("ssl.ca.pem", tls.caPEM);
    if (!tls.certFile.empty()) {
      // By location, so that the client sends the whole chain.
      set("ssl.certificate.location", tls.certFile);
      set("ssl.key.location", tls.keyFile);
    }
  }

  std::string protocol = opts.TLS ? "ssl" : "plaintext";
  if (!opts.SASL.empty()) {
    secret::Secret password;
    if (base::Error err = opts.Read(&password)) return err;
    saslMechanism m = mechanism(opts.SASL, opts.Username, password);
    protocol = opts.TLS ? "sasl_ssl" : "sasl_plaintext";
    set("sasl.mechanisms", m.name);
    set("sasl.username", m.username);
    // The only place where the password's text leaves its holder.
    set("sasl.password", m.password.Reveal());
    book->mask(m.password);
  }
  set("security.protocol", protocol);

  // Not settings of the connection, but of how this module uses it: requests
  // end within the request timeout, offsets are listed read-uncommitted, and
  // no consumer group is joined (none is named).
  set("socket.timeout.ms", std::to_string(kRequestTimeout.count()));
  set("isolation.level", "read_uncommitted");
  // librdkafka 2.0 hands a group coordinator's refusal of a committed-offsets
  // request (NOT_COORDINATOR, while a broker shuts down or a coordinator
  // moves) to the handle's own consumer group, and crashes when the handle
  // has none. A group ID gives it one; the handle never subscribes, so the
  // group is never joined and never shows in the cluster.
  set("group.id", opts.ClientID + ".teldrix-unjoined");
  set("enable.auto.commit", "false");
  if (refused) return refused;

  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, conf.get(), errstr, sizeof errstr);
  if (rk == nullptr) return base::Error::New(errstr);
  conf.release();  // the handle owns it now
  out->reset(new client(rk, std::move(book)));
  return {};
}

}  // namespace kafka
