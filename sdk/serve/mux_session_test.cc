/*
 * Runs multiplexed sessions inside one process over local socket pairs and checks what each end
 * sees: flow control, half-close, reset, limits, timeouts, pings and protocol errors. Two set-ups
 * carry the session tests: connect joins a client and a server session through byte-counting
 * connections, while rawPeer leaves one end as a bare descriptor for hand-written frames. The last
 * tests put bridges on top, so that plain socket bytes cross a stream with or without TLS.
 * Sessions work on threads of their own, so effects on the far side are polled with eventually, or
 * awaited by a blocking Read or Accept, instead of being checked at once.
 */
#include "sdk/serve/mux_session.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/serve/cert.h"
#include "sdk/serve/mux_bridge.h"
#include "sdk/serve/mux_frame.h"
#include "sdk/serve/mux_tls.h"

namespace serve {
namespace {

using ::testing::HasSubstr;

// Counts the data bytes written per stream, by reading back the one frame
// each Write carries.
class TapConn final : public MuxConn {
 public:
  // Owns the wrapped connection; Read and Close pass straight through, so the session behaves as
  // it would without the tap.
  explicit TapConn(std::unique_ptr<MuxConn> inner) : inner_(std::move(inner)) {}
  base::Error Read(char* buf, size_t cap, size_t* n) override { return inner_->Read(buf, cap, n); }
  base::Error Write(std::string_view bytes, base::Duration timeout) override {
    // A write shorter than a header cannot be decoded and is passed on uncounted. Only the
    // header's length field is added, so the 12 header bytes never show up in the total.
    if (bytes.size() >= kMuxHeaderSize) {
      MuxHeader h = DecodeMuxHeader(reinterpret_cast<const unsigned char*>(bytes.data()));
      if (h.type == MuxType::kData) data_sent_ += h.length;
    }
    return inner_->Write(bytes, timeout);
  }
  void Close() override { inner_->Close(); }
  uint64_t data_sent() const { return data_sent_; }

 private:
  std::unique_ptr<MuxConn> inner_;
  // One total for the whole connection. It is atomic because the test polls it while a session
  // writes from another thread.
  std::atomic<uint64_t> data_sent_{0};
};

// The taps point into connections the sessions own, so they may be read only while the matching
// session is alive.
struct Pair {
  std::unique_ptr<MuxSession> client;
  std::unique_ptr<MuxSession> server;
  TapConn* client_tap = nullptr;
  TapConn* server_tap = nullptr;
};

// Both sessions are started one after the other on the calling thread, which works because
// starting one does not wait for its peer. The checks are EXPECT rather than ASSERT, since a fatal
// assertion needs a function that returns void.
Pair connect(const MuxConfig& client_config, const MuxConfig& server_config) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Pair p;
  auto client_conn = std::make_unique<TapConn>(NewSocketConn(fds[0]));
  auto server_conn = std::make_unique<TapConn>(NewSocketConn(fds[1]));
  // The raw pointers have to be taken before the connections are moved into the sessions.
  p.client_tap = client_conn.get();
  p.server_tap = server_conn.get();
  EXPECT_TRUE(MuxSession::Client(std::move(client_conn), client_config, &p.client).ok());
  EXPECT_TRUE(MuxSession::Server(std::move(server_conn), server_config, &p.server).ok());
  return p;
}

Pair connect(const MuxConfig& config = MuxConfig()) { return connect(config, config); }

// Bytes that depend only on the seed, so a lost, repeated or swapped piece shows up in a plain
// comparison.
std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    // With seed 1 the first state is 1015568748, and shifting it right by 24 gives 60, the
    // character '<'.
    c = char(x >> 24);
  }
  return s;
}

// Reads until the end of the stream, `chunk` bytes at a time.
base::Error readAll(MuxStream& s, std::string* out, size_t chunk = 64 * 1024) {
  std::string buf(chunk, '\0');
  while (true) {
    size_t n = 0;
    // On an error, what was read before it stays in *out.
    if (base::Error err = s.Read(buf.data(), buf.size(), &n)) return err;
    if (n == 0) return {};
    out->append(buf.data(), n);
  }
}

// The bridges hand out non-blocking sockets, as the RPC framework wants
// them; the tests read and write them plainly.
void makeBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

// Polls every 5 ms until the condition holds or the limit has passed. The condition runs many
// times, so it has to tolerate being repeated.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the limit, in case the condition came true during the final sleep or the
  // thread was held up.
  return pred();
}

TEST(MuxFrameTest, HeaderIsBigEndianVersionZero) {
  std::string bytes;
  EncodeMuxHeader(MuxHeader{kMuxVersion, MuxType::kWindowUpdate, kMuxSYN | kMuxACK, 0x01020304, 0x00040000}, &bytes);
  // The length 12 is passed explicitly because the literal starts with a zero byte and would
  // otherwise end there. In order: version 00, type 01, flags 00 03 (SYN and ACK), four bytes of
  // stream id, four bytes of length.
  EXPECT_EQ(bytes, std::string("\x00\x01\x00\x03\x01\x02\x03\x04\x00\x04\x00\x00", 12));
  MuxHeader h = DecodeMuxHeader(reinterpret_cast<const unsigned char*>(bytes.data()));
  EXPECT_EQ(h.type, MuxType::kWindowUpdate);
  EXPECT_EQ(h.flags, kMuxSYN | kMuxACK);
  EXPECT_EQ(h.stream_id, 0x01020304u);
  EXPECT_EQ(h.length, 0x00040000u);
}

// A window far smaller than the message: the sender stops at the window
// until the reader consumes, in both directions at once, and every byte
// arrives in order.
TEST(MuxSessionTest, FlowControlCarriesLargeMessagesThroughSmallWindows) {
  // 1 MiB through a 4096-byte window is 256 windows' worth, so the transfer finishes only if the
  // reader keeps granting more.
  MuxConfig config;
  config.initial_stream_window = 4096;
  config.max_stream_window = 4096;
  Pair p = connect(config);
  const std::string up = pattern(1 << 20, 1);
  const std::string down = pattern(1 << 20, 2);

  std::shared_ptr<MuxStream> c;
  ASSERT_TRUE(p.client->Open(&c).ok());
  std::shared_ptr<MuxStream> s;
  ASSERT_TRUE(p.server->Accept(&s).ok());

  std::thread client_writer([&] {
    EXPECT_TRUE(c->Write(up).ok());
    EXPECT_TRUE(c->Close().ok());
  });
  // Nobody reads on the server yet: the client may send one window's worth.
  ASSERT_TRUE(eventually([&] { return p.client_tap->data_sent() == 4096; }));
  // Reaching 4096 does not show that the sender stopped there; the pause gives a sender that
  // ignores the window time to overshoot.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(p.client_tap->data_sent(), 4096u);

  // Both writers now run while both readers drain. A single thread doing one direction after the
  // other would leave the second writer stuck at its window.
  std::thread server_writer([&] {
    EXPECT_TRUE(s->Write(down).ok());
    EXPECT_TRUE(s->Close().ok());
  });
  std::string got_up, got_down;
  // Odd chunk sizes on both ends, so window updates come at uneven points.
  std::thread server_reader([&] { EXPECT_TRUE(readAll(*s, &got_up, 1000).ok()); });
  EXPECT_TRUE(readAll(*c, &got_down, 777).ok());
  server_reader.join();
  client_writer.join();
  server_writer.join();
  EXPECT_TRUE(got_up == up) << "client to server: " << got_up.size() << " bytes";
  EXPECT_TRUE(got_down == down) << "server to client: " << got_down.size() << " bytes";
  // Each side has closed and read to the end, so both tables must empty; the last close frame may
  // still be on its way, hence the polling.
  EXPECT_TRUE(eventually([&] { return p.client->NumStreams() == 0 && p.server->NumStreams() == 0; }));
}

TEST(MuxSessionTest, ManyStreamsAtOnceEachKeepItsBytes) {
  Pair p = connect();
  constexpr int kStreams = 16;
  // Streams may be accepted in another order than the client threads started. That does not
  // matter, since each worker only echoes its own stream.
  std::thread echo([&] {
    std::vector<std::thread> workers;
    for (int i = 0; i < kStreams; ++i) {
      std::shared_ptr<MuxStream> s;
      if (!p.server->Accept(&s).ok()) break;
      // The worker copies the shared pointer, which keeps its stream alive after the loop variable
      // goes out of scope.
      workers.emplace_back([s] {
        std::string in;
        // The worker reads to the end before it answers, while the client writes everything before
        // it reads. The two phases never overlap, so a message larger than the window cannot leave
        // both sides waiting for each other.
        EXPECT_TRUE(readAll(*s, &in).ok());
        EXPECT_TRUE(s->Write(in).ok());
        EXPECT_TRUE(s->Close().ok());
      });
    }
    for (auto& w : workers) w.join();
  });
  std::vector<std::thread> clients;
  for (int i = 0; i < kStreams; ++i) {
    clients.emplace_back([&, i] {
      std::shared_ptr<MuxStream> c;
      ASSERT_TRUE(p.client->Open(&c).ok());
      // Length and seed both differ per stream, so bytes that strayed into another stream would
      // break the comparison. The smallest message is 307200 bytes against a window of 262144.
      std::string msg = pattern(300 * 1024 + i, uint32_t(i + 10));  // beyond the 256 KiB window
      ASSERT_TRUE(c->Write(msg).ok());
      ASSERT_TRUE(c->Close().ok());
      std::string back;
      ASSERT_TRUE(readAll(*c, &back).ok());
      EXPECT_TRUE(back == msg) << "stream " << c->id();
      EXPECT_EQ(c->id() % 2, 1u);  // the client's streams are odd
    });
  }
  for (auto& t : clients) t.join();
  echo.join();
}

TEST(MuxSessionTest, HalfCloseLetsTheOtherSideFinish) {
  Pair p = connect();
  std::shared_ptr<MuxStream> c, s;
  ASSERT_TRUE(p.client->Open(&c).ok());
  // Data and close are both sent before the server accepts, so this also checks that a stream
  // waiting in the backlog keeps what arrives for it.
  ASSERT_TRUE(c->Write("question").ok());
  ASSERT_TRUE(c->Close().ok());
  // Close ends only the writing direction: this write fails, yet the same stream still reads the
  // answer below.
  EXPECT_TRUE(base::Is(c->Write("more"), ErrMuxStreamClosed));
  ASSERT_TRUE(p.server->Accept(&s).ok());
  std::string got;
  ASSERT_TRUE(readAll(*s, &got).ok());
  EXPECT_EQ(got, "question");
  ASSERT_TRUE(s->Write("answer").ok());
  ASSERT_TRUE(s->Close().ok());
  std::string answer;
  ASSERT_TRUE(readAll(*c, &answer).ok());
  EXPECT_EQ(answer, "answer");
  EXPECT_TRUE(eventually([&] { return p.client->NumStreams() == 0 && p.server->NumStreams() == 0; }));
}

TEST(MuxSessionTest, ResetEndsBothDirections) {
  Pair p = connect();
  std::shared_ptr<MuxStream> c, s;
  ASSERT_TRUE(p.client->Open(&c).ok());
  ASSERT_TRUE(p.server->Accept(&s).ok());
  // The reader may already be blocked when the reset arrives or may start after it; both cases
  // must give the same error.
  std::thread reader([&] {
    char buf[16];
    size_t n;
    EXPECT_TRUE(base::Is(c->Read(buf, sizeof(buf), &n), ErrMuxStreamReset));
  });
  s->Reset();
  reader.join();
  EXPECT_TRUE(base::Is(c->Write("x"), ErrMuxStreamReset));
  char buf[4];
  size_t n;
  // The side that called Reset sees the same error as its peer, not an ordinary end of stream.
  EXPECT_TRUE(base::Is(s->Read(buf, sizeof(buf), &n), ErrMuxStreamReset));
  EXPECT_TRUE(eventually([&] { return p.client->NumStreams() == 0 && p.server->NumStreams() == 0; }));
}

TEST(MuxSessionTest, ClosingTheSessionEndsAcceptAndStreams) {
  Pair p = connect();
  std::shared_ptr<MuxStream> c, s;
  ASSERT_TRUE(p.client->Open(&c).ok());
  ASSERT_TRUE(p.server->Accept(&s).ok());
  // Accept has to wait here, since the only stream was already taken; the end of the session is
  // what wakes it.
  std::thread acceptor([&] {
    std::shared_ptr<MuxStream> none;
    EXPECT_TRUE(base::Is(p.server->Accept(&none), ErrMuxSessionShutdown));
  });
  std::thread reader([&] {
    char buf[4];
    size_t n;
    EXPECT_TRUE(base::Is(s->Read(buf, sizeof(buf), &n), ErrMuxSessionShutdown));
  });
  // Only the client is closed. The server's waiting threads must be released by the connection
  // ending, without a call on the server session.
  p.client->Close();  // the server sees the connection end
  acceptor.join();
  reader.join();
  EXPECT_TRUE(p.server->IsClosed());
  EXPECT_TRUE(base::Is(c->Write("x"), ErrMuxSessionShutdown));
  std::shared_ptr<MuxStream> late;
  EXPECT_TRUE(base::Is(p.client->Open(&late), ErrMuxSessionShutdown));
}

TEST(MuxSessionTest, StreamsBeyondTheBacklogAreRefused) {
  MuxConfig server_config;
  // With room for two waiting streams, the third one opened is the one refused.
  server_config.accept_backlog = 2;
  Pair p = connect(MuxConfig(), server_config);
  std::vector<std::shared_ptr<MuxStream>> streams(3);
  for (auto& s : streams) ASSERT_TRUE(p.client->Open(&s).ok());
  char buf[4];
  size_t n;
  // Open succeeds even for the refused stream; the refusal arrives later as a reset, which this
  // Read waits for. It must come before the Accept below, because accepting a stream early would
  // free a place for the third.
  EXPECT_TRUE(base::Is(streams[2]->Read(buf, sizeof(buf), &n), ErrMuxStreamReset));
  std::shared_ptr<MuxStream> first;
  ASSERT_TRUE(p.server->Accept(&first).ok());
  // The refusal leaves the waiting streams in place, and they come out in the order they were
  // opened.
  EXPECT_EQ(first->id(), streams[0]->id());
}

TEST(MuxSessionTest, TimeoutsOfOpeningAndClosing) {
  MuxConfig config;
  config.stream_open_timeout = std::chrono::milliseconds(100);
  config.stream_close_timeout = std::chrono::milliseconds(100);
  Pair p = connect(config);

  // Nobody accepts: the opener gives up on the stream.
  std::shared_ptr<MuxStream> unanswered;
  ASSERT_TRUE(p.client->Open(&unanswered).ok());
  char buf[4];
  size_t n;
  // This Read has no deadline of its own; it returns because the open timeout resets the stream
  // after about 100 ms.
  EXPECT_TRUE(base::Is(unanswered->Read(buf, sizeof(buf), &n), ErrMuxTimeout));

  // The reset reaches the peer, and Accept never hands out that stream.
  ASSERT_TRUE(eventually([&] { return p.server->NumStreams() == 0; }));

  // The peer never closes its side: the closer frees the stream anyway.
  std::shared_ptr<MuxStream> c, s;
  ASSERT_TRUE(p.client->Open(&c).ok());
  ASSERT_TRUE(p.server->Accept(&s).ok());
  // Equal ids show that Accept gave out the new stream and not the timed-out one before it.
  EXPECT_EQ(s->id(), c->id());
  ASSERT_TRUE(c->Close().ok());
  EXPECT_TRUE(eventually([&] { return p.client->NumStreams() == 0; }));
  // The first write can still succeed if the reset has not arrived, so it is retried. About a
  // thousand tries of 4 bytes are some 4 KB, far below the 256 KiB window, so no try blocks on
  // flow control.
  EXPECT_TRUE(base::Is(s->Write("late"), ErrMuxStreamReset) ||
              eventually([&] { return base::Is(s->Write("late"), ErrMuxStreamReset); }));
}

TEST(MuxSessionTest, PingAndGoAway) {
  Pair p = connect();
  base::Duration rtt;
  ASSERT_TRUE(p.client->Ping(&rtt).ok());
  ASSERT_TRUE(p.server->Ping(&rtt).ok());
  ASSERT_TRUE(p.server->GoAway().ok());
  // GoAway returns without waiting for the client to take note, so an Open in between may still
  // succeed; its stream is dropped and the next try follows.
  EXPECT_TRUE(eventually([&] {
    std::shared_ptr<MuxStream> s;
    return base::Is(p.client->Open(&s), ErrMuxRemoteGoAway);
  }));
}

// A raw peer on the other end of the socket, for what a well-behaved
// session never sends.
struct RawPeer {
  int fd = -1;
  std::unique_ptr<MuxSession> session;
  ~RawPeer() {
    // The session is stopped first, while the raw end is still open, so its threads are gone
    // before the descriptor is closed.
    session.reset();
    if (fd >= 0) ::close(fd);
  }
};

// The code under test is the server session, so the raw end plays the client and has to use odd
// stream ids.
std::unique_ptr<RawPeer> rawPeer(const MuxConfig& config) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto peer = std::make_unique<RawPeer>();
  peer->fd = fds[0];
  EXPECT_TRUE(MuxSession::Server(NewSocketConn(fds[1]), config, &peer->session).ok());
  return peer;
}

// Returns an empty string on success and "eof" at the end of the stream or on a read error. Only
// the header is read, which suits pings and go-aways; a data frame's payload would stay in the
// socket.
std::string readFrame(int fd, MuxHeader* h) {
  unsigned char raw[kMuxHeaderSize];
  size_t got = 0;
  // A stream socket may deliver the 12 bytes in several pieces.
  while (got < sizeof(raw)) {
    ssize_t n = ::read(fd, raw + got, sizeof(raw) - got);
    if (n <= 0) return "eof";
    got += size_t(n);
  }
  *h = DecodeMuxHeader(raw);
  return "";
}

TEST(MuxSessionTest, ProtocolErrorsEndTheSessionWithAGoAway) {
  struct Case {
    const char* name;
    MuxHeader header;
  };
  // Each header breaks one rule: version 1 in place of 0, type 9, which is not defined, and stream
  // id 2, which has the server's parity though the client opens it.
  const Case cases[] = {
      {"unknown version", MuxHeader{1, MuxType::kPing, kMuxSYN, 0, 1}},
      {"unknown type", MuxHeader{0, MuxType(9), 0, 0, 0}},
      {"server-parity stream opened by the client", MuxHeader{0, MuxType::kWindowUpdate, kMuxSYN, 2, 0}},
  };
  for (const Case& c : cases) {
    MuxConfig config;
    // Without this a keepalive ping could be the first frame read back, in place of the go-away.
    config.enable_keepalive = false;
    auto peer = rawPeer(config);
    std::string bytes;
    EncodeMuxHeader(c.header, &bytes);
    ASSERT_EQ(::write(peer->fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    MuxHeader h;
    ASSERT_EQ(readFrame(peer->fd, &h), "") << c.name;
    EXPECT_EQ(h.type, MuxType::kGoAway) << c.name;
    // A go-away carries its reason in the length field.
    EXPECT_EQ(h.length, kGoAwayProtocolError) << c.name;
    EXPECT_TRUE(eventually([&] { return peer->session->IsClosed(); })) << c.name;
    EXPECT_TRUE(base::Is(peer->session->Err(), ErrMuxProtocol)) << c.name << ": " << peer->session->Err().Text();
  }
}

TEST(MuxSessionTest, DataBeyondTheWindowIsAProtocolError) {
  MuxConfig config;
  config.enable_keepalive = false;
  config.initial_stream_window = 16;
  config.max_stream_window = 16;
  auto peer = rawPeer(config);
  std::string bytes;
  // The frame opens stream 1 and sends 17 bytes against a window of 16, one byte more than
  // allowed.
  EncodeMuxHeader(MuxHeader{0, MuxType::kData, kMuxSYN, 1, 17}, &bytes);
  bytes.append(17, 'x');
  ASSERT_EQ(::write(peer->fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  EXPECT_TRUE(eventually([&] { return peer->session->IsClosed(); }));
  EXPECT_TRUE(base::Is(peer->session->Err(), ErrMuxProtocol));
}

TEST(MuxSessionTest, UnansweredKeepaliveEndsTheSession) {
  MuxConfig config;
  // A ping goes out after about 20 ms and its answer is due within 100 ms, so the session ends
  // long before the 5-second polling limit.
  config.keepalive_interval = std::chrono::milliseconds(20);
  config.connection_write_timeout = std::chrono::milliseconds(100);
  auto peer = rawPeer(config);  // reads nothing, answers nothing
  EXPECT_TRUE(eventually([&] { return peer->session->IsClosed(); }));
  // The 12-byte ping fits into the socket's buffer although nobody reads it, so the write succeeds
  // and the missing answer is what ends the session.
  EXPECT_TRUE(base::Is(peer->session->Err(), ErrMuxKeepAliveTimeout)) << peer->session->Err().Text();
}

TEST(MuxSessionTest, PingsAreAnsweredWithTheirValue) {
  MuxConfig config;
  config.enable_keepalive = false;
  auto peer = rawPeer(config);
  std::string bytes;
  // The ping's value travels in the length field, with no payload after it; the answer returns the
  // same value with ACK in place of SYN.
  EncodeMuxHeader(MuxHeader{0, MuxType::kPing, kMuxSYN, 0, 0xdeadbeef}, &bytes);
  ASSERT_EQ(::write(peer->fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  MuxHeader h;
  ASSERT_EQ(readFrame(peer->fd, &h), "");
  EXPECT_EQ(h.type, MuxType::kPing);
  EXPECT_EQ(h.flags, kMuxACK);
  EXPECT_EQ(h.length, 0xdeadbeefu);
}

TEST(MuxSessionTest, BadConfigurationsAreRefused) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  MuxConfig config;
  // One byte less than the initial window, so a stream would start above its own maximum.
  config.max_stream_window = config.initial_stream_window - 1;
  std::unique_ptr<MuxSession> s;
  EXPECT_FALSE(MuxSession::Server(NewSocketConn(fds[0]), config, &s).ok());
  ::close(fds[1]);
}

// Both sides bridged to local sockets: a byte stream that enters one socket
// leaves the other, in plaintext or through TLS.
class BridgeTest : public ::testing::TestWithParam<bool> {};

TEST_P(BridgeTest, BytesCrossBothBridgesBothWays) {
  bool with_tls = GetParam();
  std::shared_ptr<MuxTLS> server_tls, client_tls;
  if (with_tls) {
    Certificate server_cert, client_cert;
    ASSERT_TRUE(GenerateCertificate(&server_cert).ok());
    ASSERT_TRUE(GenerateCertificate(&client_cert).ok());
    // Each side trusts exactly the other's certificate, so both checks of the mutual handshake are
    // exercised. In plaintext mode the two pointers stay null, which the bridges take as no TLS.
    ASSERT_TRUE(MuxTLS::Server(server_cert.cert_pem, server_cert.key_pem, client_cert.cert_pem, &server_tls).ok());
    ASSERT_TRUE(
        MuxTLS::Client(client_cert.cert_pem, client_cert.key_pem, server_cert.cert_pem, "localhost", &client_tls).ok());
  }
  Pair p = connect();
  std::shared_ptr<MuxStream> c, s;
  ASSERT_TRUE(p.client->Open(&c).ok());
  ASSERT_TRUE(p.server->Accept(&s).ok());
  int client_fd, server_fd;
  std::unique_ptr<StreamBridge> client_bridge, server_bridge;
  // The client's bridge starts before the server's exists, so Start cannot wait for the handshake;
  // that runs once both bridges are up.
  ASSERT_TRUE(StreamBridge::Start(c, client_tls, &client_fd, &client_bridge).ok());
  ASSERT_TRUE(StreamBridge::Start(s, server_tls, &server_fd, &server_bridge).ok());
  makeBlocking(client_fd);
  makeBlocking(server_fd);

  const std::string up = pattern(700 * 1024, 3), down = pattern(500 * 1024, 4);
  auto pump = [](int fd, const std::string& out, std::string* in) {
    // Writing needs its own thread: with hundreds of KiB going each way, two ends that wrote
    // everything before reading would fill the buffers and block each other. After the last byte
    // the writer shuts down its half, which lets the far read loop end.
    std::thread writer([&] {
      size_t off = 0;
      while (off < out.size()) {
        // A write may take only part of the data, so the offset moves by what was accepted.
        ssize_t n = ::write(fd, out.data() + off, out.size() - off);
        ASSERT_GT(n, 0);
        off += size_t(n);
      }
      ::shutdown(fd, SHUT_WR);
    });
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof(buf))) > 0) in->append(buf, size_t(n));
    writer.join();
  };
  std::string got_up, got_down;
  std::thread server_side([&] { pump(server_fd, down, &got_up); });
  pump(client_fd, up, &got_down);
  server_side.join();
  EXPECT_TRUE(got_up == up) << got_up.size();
  EXPECT_TRUE(got_down == down) << got_down.size();
  // Both directions have ended, and the bridges wind down on their own before the test closes its
  // descriptors.
  EXPECT_TRUE(eventually([&] { return client_bridge->Done() && server_bridge->Done(); }));
  ::close(client_fd);
  ::close(server_fd);
}

// Runs the test twice, with false for plaintext and true for TLS.
INSTANTIATE_TEST_SUITE_P(PlainAndTLS, BridgeTest, ::testing::Bool());

TEST(BridgeTLSTest, AClientOutsideThePoolIsRefused) {
  Certificate server_cert, pooled, stranger;
  ASSERT_TRUE(GenerateCertificate(&server_cert).ok());
  ASSERT_TRUE(GenerateCertificate(&pooled).ok());
  ASSERT_TRUE(GenerateCertificate(&stranger).ok());
  std::shared_ptr<MuxTLS> server_tls, client_tls;
  ASSERT_TRUE(MuxTLS::Server(server_cert.cert_pem, server_cert.key_pem, pooled.cert_pem, &server_tls).ok());
  // The client trusts the right server certificate, so its own check passes and the refusal can
  // come only from the server's check of the client.
  ASSERT_TRUE(MuxTLS::Client(stranger.cert_pem, stranger.key_pem, server_cert.cert_pem, "localhost", &client_tls).ok());
  Pair p = connect();
  std::shared_ptr<MuxStream> c, s;
  ASSERT_TRUE(p.client->Open(&c).ok());
  ASSERT_TRUE(p.server->Accept(&s).ok());
  int client_fd, server_fd;
  std::unique_ptr<StreamBridge> client_bridge, server_bridge;
  ASSERT_TRUE(StreamBridge::Start(c, client_tls, &client_fd, &client_bridge).ok());
  ASSERT_TRUE(StreamBridge::Start(s, server_tls, &server_fd, &server_bridge).ok());
  makeBlocking(client_fd);
  makeBlocking(server_fd);
  // This writes to the local socket in front of the bridge, so it succeeds whatever becomes of the
  // handshake.
  ASSERT_EQ(::write(client_fd, "hello", 5), 5);
  char buf[16];
  // Either an end of stream (0) or an error (-1) is accepted; what matters is that "hello" does
  // not arrive.
  EXPECT_LE(::read(server_fd, buf, sizeof(buf)), 0);  // nothing gets through
  EXPECT_LE(::read(client_fd, buf, sizeof(buf)), 0);
  ::close(client_fd);
  ::close(server_fd);
}

}  // namespace
}  // namespace serve
