#include "kafka/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "kafka/rdkafka_admin.h"

namespace kafka {
namespace {

namespace fs = std::filesystem;

// A key and a self-signed certificate in PEM form.
struct keyPair {
  std::string cert;
  std::string key;
};

keyPair makeKeyPair(const char* name, const char* altNames = nullptr) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509_set_issuer_name(cert, subject);
  if (altNames != nullptr) {
    X509_set_version(cert, 2);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, altNames);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());

  auto text = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
  };
  keyPair out;
  out.cert = text([&](BIO* b) { PEM_write_bio_X509(b, cert); });
  out.key = text([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

class ClientTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kafka-client-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& content) {
    std::string path = (dir_ / name).string();
    std::ofstream(path) << content;
    return path;
  }

  static const keyPair& alice() {
    static const keyPair k = makeKeyPair("alice");
    return k;
  }
  static const keyPair& bob() {
    static const keyPair k = makeKeyPair("bob");
    return k;
  }

  options tlsOptions() {
    options o;
    o.Brokers = {"127.0.0.1:1"};
    o.TLS = true;
    return o;
  }

  fs::path dir_;
};

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(ClientTest, TLSConfigReportsUnusableFiles) {
  std::string missing = (dir_ / "missing.pem").string();
  std::string keyOnly = file("key-only.pem", alice().key);
  std::string noPEM = file("text.pem", "not a certificate\n");
  std::string aliceCert = file("alice.crt", alice().cert);
  std::string aliceKey = file("alice.key", alice().key);
  std::string bobKey = file("bob.key", bob().key);
  struct Case {
    const char* name;
    std::string ca, cert, key;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"caMissing", missing, "", "", "ca_file: open " + missing + ": No such file or directory"},
           {"caDirectory", dir_.string(), "", "", "ca_file: read " + dir_.string() + ": Is a directory"},
           {"caKeyOnly", keyOnly, "", "", "ca_file: " + keyOnly + " holds no PEM certificate"},
           {"caText", noPEM, "", "", "ca_file: " + noPEM + " holds no PEM certificate"},
           {"caHomeNotExpanded", "~/ca.pem", "", "", "ca_file: open ~/ca.pem: No such file or directory"},
           {"caBeforePair", missing, aliceCert, bobKey, "ca_file: open " + missing + ": No such file or directory"},
           {"certMissing", "", missing, aliceKey,
            "cert_file and key_file: open " + missing + ": No such file or directory"},
           {"keyMissing", "", aliceCert, missing,
            "cert_file and key_file: open " + missing + ": No such file or directory"},
           {"certWithoutCertificate", "", keyOnly, aliceKey,
            "cert_file and key_file: " + keyOnly + " holds no PEM certificate"},
           {"keyWithoutKey", "", aliceCert, aliceCert,
            "cert_file and key_file: " + aliceCert + " holds no unencrypted PEM private key"},
           {"mismatch", "", aliceCert, bobKey,
            "cert_file and key_file: the private key of " + bobKey + " does not match the certificate of " +
                aliceCert},
       }) {
    options o = tlsOptions();
    o.CAFile = c.ca;
    o.CertFile = c.cert;
    o.KeyFile = c.key;
    tlsSettings tls;
    EXPECT_EQ(tlsConfig(o, &tls).Text(), c.want) << c.name;
  }
}

TEST_F(ClientTest, TLSConfigTrustsEveryCertificateOfTheCAFile) {
  std::string ca = file("ca.pem", alice().key + "junk\n" + alice().cert + bob().cert);
  options o = tlsOptions();
  o.CAFile = ca;
  tlsSettings tls;
  ASSERT_FALSE(tlsConfig(o, &tls));
  EXPECT_EQ(count(tls.caPEM, "-----BEGIN CERTIFICATE-----"), 2);
  EXPECT_EQ(count(tls.caPEM, "PRIVATE KEY"), 0);
  EXPECT_TRUE(tls.certFile.empty());
}

TEST_F(ClientTest, TLSConfigWithoutFilesUsesTheSystemRoots) {
  tlsSettings tls;
  ASSERT_FALSE(tlsConfig(tlsOptions(), &tls));
  EXPECT_TRUE(tls.caPEM.empty());
  EXPECT_TRUE(tls.certFile.empty());
}

TEST_F(ClientTest, TLSConfigAcceptsAMatchingPairWithItsChain) {
  options o = tlsOptions();
  o.CertFile = file("chain.crt", alice().cert + bob().cert);
  o.KeyFile = file("alice.key", alice().key);
  tlsSettings tls;
  ASSERT_FALSE(tlsConfig(o, &tls));
  EXPECT_EQ(tls.certFile, o.CertFile);
  EXPECT_EQ(tls.keyFile, o.KeyFile);
}

TEST_F(ClientTest, EncryptedKeyIsRefusedWithoutAskingForAPassPhrase) {
  // OpenSSL's own fallback would prompt on the terminal.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, EVP_aes_128_cbc(), reinterpret_cast<const unsigned char*>("pw"), 2, nullptr,
                           nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string encrypted(data, static_cast<size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(key);

  options o = tlsOptions();
  o.CertFile = file("alice.crt", alice().cert);
  o.KeyFile = file("enc.key", encrypted);
  tlsSettings tls;
  EXPECT_EQ(tlsConfig(o, &tls).Text(), "cert_file and key_file: " + o.KeyFile + " holds no unencrypted PEM private key");
}

TEST(MechanismTest, ChoosesByExactName) {
  struct Case {
    const char* name;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{"SCRAM-SHA-256", "SCRAM-SHA-256"},
                                         {"SCRAM-SHA-512", "SCRAM-SHA-512"},
                                         {"PLAIN", "PLAIN"},
                                         {"scram-sha-256", "PLAIN"},
                                         {"", "PLAIN"}}) {
    saslMechanism m = mechanism(c.name, "user", secret::Secret("pw"));
    EXPECT_EQ(m.name, c.want) << c.name;
    EXPECT_EQ(m.username, "user");
    EXPECT_EQ(m.password.Reveal(), "pw");
  }
}

TEST_F(ClientTest, WithoutTLSNoCertificateFileIsRead) {
  options o;
  o.Brokers = {"127.0.0.1:1"};
  o.CAFile = (dir_ / "missing.pem").string();
  std::unique_ptr<client> c;
  ASSERT_FALSE(newClient(o, &c));
  EXPECT_NE(c, nullptr);
}

TEST_F(ClientTest, ATLSErrorComesBeforeTheSecretIsRead) {
  options o = tlsOptions();
  o.CAFile = (dir_ / "missing.pem").string();
  o.SASL = "PLAIN";
  o.Username = "u";
  o.SecretOptions.SecretEnv = "KAFKA_CLIENT_TEST_UNSET_VARIABLE";
  std::unique_ptr<client> c;
  EXPECT_EQ(newClient(o, &c).Text(), "ca_file: open " + o.CAFile + ": No such file or directory");
  EXPECT_EQ(c, nullptr);
}

TEST_F(ClientTest, MissingSecretFailsUntilItIsSet) {
  options o;
  o.Brokers = {"127.0.0.1:1"};
  o.SASL = "SCRAM-SHA-256";
  o.Username = "u";
  o.SecretOptions.SecretEnv = "KAFKA_CLIENT_TEST_PASSWORD";
  unsetenv("KAFKA_CLIENT_TEST_PASSWORD");
  std::unique_ptr<client> c;
  EXPECT_EQ(newClient(o, &c).Text(), "secret_env: KAFKA_CLIENT_TEST_PASSWORD is not set");
  setenv("KAFKA_CLIENT_TEST_PASSWORD", "s3cret", 1);
  EXPECT_FALSE(newClient(o, &c));
  EXPECT_NE(c, nullptr);
  unsetenv("KAFKA_CLIENT_TEST_PASSWORD");
}

// Redirects the process's standard error into a file while it lives.
class stderrCapture {
 public:
  stderrCapture() : path_(fs::temp_directory_path() / ("kafka-stderr-" + std::to_string(getpid()))) {
    fflush(stderr);
    saved_ = dup(2);
    FILE* f = fopen(path_.c_str(), "w");
    dup2(fileno(f), 2);
    fclose(f);
  }
  ~stderrCapture() { restore(); }
  std::string finish() {
    restore();
    std::ifstream in(path_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(path_);
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  fs::path path_;
  int saved_ = -1;
};

TEST_F(ClientTest, UnreachableClusterFailsByTheDeadlineWithoutWritingToStderr) {
  // Port 1 on the loopback interface refuses every connection.
  options o;
  o.Brokers = {"127.0.0.1:1"};
  o.SASL = "PLAIN";
  o.Username = "u";
  o.SecretOptions.SecretEnv = "KAFKA_CLIENT_TEST_PASSWORD";
  setenv("KAFKA_CLIENT_TEST_PASSWORD", "hunter2-very-secret", 1);
  stderrCapture capture;
  std::string text;
  {
    std::unique_ptr<client> c;
    ASSERT_FALSE(newClient(o, &c));
    std::unique_ptr<admin> a = newAdmin(std::move(c), kRequestTimeout);
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 2 * base::kSecond);
    auto started = std::chrono::steady_clock::now();
    clusterMeta meta;
    base::Error err = a->metadata(ctx, &meta);
    auto took = std::chrono::steady_clock::now() - started;
    cancel();
    ASSERT_TRUE(err);
    text = err.Text();
    // The request ends by the deadline; the bound leaves room for a loaded
    // machine, not for the client's own 15 s timeout.
    EXPECT_LT(took, std::chrono::seconds(6));
  }
  unsetenv("KAFKA_CLIENT_TEST_PASSWORD");
  EXPECT_EQ(capture.finish(), "");
  EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

TEST_F(ClientTest, EndedContextStartsNoRequest) {
  options o;
  o.Brokers = {"127.0.0.1:1"};
  std::unique_ptr<client> c;
  ASSERT_FALSE(newClient(o, &c));
  std::unique_ptr<admin> a = newAdmin(std::move(c), kRequestTimeout);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  clusterMeta meta;
  EXPECT_EQ(a->metadata(ctx, &meta), base::kCanceled);
  std::map<std::string, groupListing> listed;
  EXPECT_EQ(a->listGroups(ctx, &listed), base::kCanceled);
  std::vector<groupOffsets> fetched = a->fetchOffsets(ctx, {"g1", "g2"});
  ASSERT_EQ(fetched.size(), 2u);
  EXPECT_EQ(fetched[1].id, "g2");
  EXPECT_EQ(fetched[1].err, base::kCanceled);
}

// A TLS server on the loopback interface that speaks exactly one protocol
// version and tells whether the handshake of the first connection succeeded.
class tlsServer {
 public:
  tlsServer(int version, const keyPair& pair) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    // Allow what the server should offer, however old.
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_cipher_list(ctx_, "ALL:@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(ctx_, version);
    SSL_CTX_set_max_proto_version(ctx_, version);
    BIO* cert = BIO_new_mem_buf(pair.cert.data(), static_cast<int>(pair.cert.size()));
    BIO* key = BIO_new_mem_buf(pair.key.data(), static_cast<int>(pair.key.size()));
    X509* x = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
    EVP_PKEY* k = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(ctx_, x);
    SSL_CTX_use_PrivateKey(ctx_, k);
    X509_free(x);
    EVP_PKEY_free(k);
    BIO_free(cert);
    BIO_free(key);

    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 4);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~tlsServer() {
    thread_.join();
    close(fd_);
    SSL_CTX_free(ctx_);
  }
  int port() const { return port_; }
  // Waits for the first connection's handshake; false when there was none.
  bool handshakeSucceeded() {
    thread_.join();
    thread_ = std::thread([] {});
    return ok_;
  }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return;
    int conn = accept(fd_, nullptr, nullptr);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, conn);
    ok_ = SSL_accept(ssl) == 1;
    SSL_free(ssl);
    close(conn);
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::thread thread_;
};

TEST_F(ClientTest, TLSBelowVersion1_2IsRefused) {
  keyPair server = makeKeyPair("broker", "IP:127.0.0.1");
  std::string ca = file("server-ca.pem", server.cert);
  struct Case {
    int version;
    bool handshake;
  };
  for (const Case& c : std::vector<Case>{{TLS1_VERSION, false}, {TLS1_1_VERSION, false}, {TLS1_2_VERSION, true},
                                         {TLS1_3_VERSION, true}}) {
    tlsServer srv(c.version, server);
    options o = tlsOptions();
    o.Brokers = {"127.0.0.1:" + std::to_string(srv.port())};
    o.CAFile = ca;
    std::unique_ptr<client> cl;
    ASSERT_FALSE(newClient(o, &cl));
    std::unique_ptr<admin> a = newAdmin(std::move(cl), kRequestTimeout);
    auto [ctx, cancel] = base::WithTimeout(base::Background(), base::kSecond);
    clusterMeta meta;
    // The server speaks no Kafka, so the request fails either way; what
    // matters is whether the handshake got through.
    EXPECT_TRUE(a->metadata(ctx, &meta));
    cancel();
    EXPECT_EQ(srv.handshakeSucceeded(), c.handshake) << "version " << std::hex << c.version;
  }
}

}  // namespace
}  // namespace kafka
