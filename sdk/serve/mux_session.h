// Stream multiplexing over one connection, as the host's plug-in client
// speaks it (yamux, mux_frame.h): either side opens streams, each a reliable
// byte stream in both directions with its own flow control, so that several
// RPC connections share one TCP connection.
//
//   std::unique_ptr<MuxSession> session;
//   if (base::Error err = MuxSession::Server(NewSocketConn(fd), MuxConfig(), &session)) ...
//   std::shared_ptr<MuxStream> stream;
//   while (session->Accept(&stream).ok()) serveOneConnection(stream);
//
// Streams the client opens have odd ids, the server's even ones. Each side may
// send a stream only as many bytes as the other has granted through its
// window; a reader grants more as it consumes what it buffered.
#ifndef TELDRIX_SDK_SERVE_MUX_SESSION_H_
#define TELDRIX_SDK_SERVE_MUX_SESSION_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace serve {

// The byte stream a session runs over.
class MuxConn {
 public:
  virtual ~MuxConn() = default;
  // Reads between 1 and `cap` bytes; *n = 0 at the end of the stream.
  virtual base::Error Read(char* buf, size_t cap, size_t* n) = 0;
  // Writes all of `bytes`; fails when that takes longer than `timeout`.
  virtual base::Error Write(std::string_view bytes, base::Duration timeout) = 0;
  // Ends the connection both ways, so that a Read blocked in another thread
  // returns; the object stays valid until destroyed.
  virtual void Close() = 0;
};

struct MuxConfig {
  // Streams the peer opened that Accept has not taken yet; a stream opened
  // beyond that is refused with a reset.
  int accept_backlog = 256;
  // A ping every `keepalive_interval`; a peer that does not answer within
  // `connection_write_timeout` ends the session.
  bool enable_keepalive = true;
  base::Duration keepalive_interval = 30 * base::kSecond;
  // How long writing one frame to the connection may take before the
  // session gives up on the peer.
  base::Duration connection_write_timeout = 10 * base::kSecond;
  // The window every stream starts with in both directions. The protocol
  // fixes it at 256 KiB; both sides must agree on any other value.
  uint32_t initial_stream_window = 256 * 1024;
  // How far a reader lets its window grow; at least the initial window.
  uint32_t max_stream_window = 256 * 1024;
  // A stream this side opened that the peer has not accepted within this
  // time is reset, and its operations fail with ErrMuxTimeout.
  base::Duration stream_open_timeout = 75 * base::kSecond;
  // A stream this side closed that the peer has not closed within this time
  // is reset, freeing what it holds.
  base::Duration stream_close_timeout = 5 * 60 * base::kSecond;
};

// Errors of sessions and streams, compared with base::Is.
extern const base::Error ErrMuxSessionShutdown;   // "session shutdown"
extern const base::Error ErrMuxStreamClosed;      // "stream closed": written after Close
extern const base::Error ErrMuxStreamReset;       // "stream reset"
extern const base::Error ErrMuxTimeout;           // "i/o deadline reached"
extern const base::Error ErrMuxRemoteGoAway;      // "remote end is not accepting connections"
extern const base::Error ErrMuxKeepAliveTimeout;  // "keepalive timeout"
extern const base::Error ErrMuxProtocol;          // "protocol error"

struct MuxCore;
struct MuxStreamState;

// One stream of a session. Its operations may be called from any thread; a
// stream is meant for one reader and one writer at a time.
class MuxStream {
 public:
  ~MuxStream();
  MuxStream(const MuxStream&) = delete;
  MuxStream& operator=(const MuxStream&) = delete;

  uint32_t id() const { return id_; }

  // Waits for data and reads between 1 and `cap` bytes of it. *n = 0 and no
  // error once the peer has closed its side and everything was read.
  base::Error Read(char* buf, size_t cap, size_t* n);

  // Writes all of `bytes`, waiting for the peer's window as often as needed.
  base::Error Write(std::string_view bytes);

  // Half-closes the stream: the peer reads to the end of what was written;
  // this side may go on reading until the peer closes too. Idempotent.
  base::Error Close();

  // Ends the stream in both directions at once; pending data is dropped.
  void Reset();

 private:
  friend class MuxSession;
  MuxStream(std::shared_ptr<MuxCore> core, std::shared_ptr<MuxStreamState> state, uint32_t id)
      : core_(std::move(core)), state_(std::move(state)), id_(id) {}

  std::shared_ptr<MuxCore> core_;
  // Outlives the session's table entry, which goes once the stream is reset
  // or closed by both sides.
  std::shared_ptr<MuxStreamState> state_;
  uint32_t id_;
};

class MuxSession {
 public:
  // A session over `conn` as the side that accepts the streams the client
  // opens. Fails on a configuration that cannot work.
  static base::Error Server(std::unique_ptr<MuxConn> conn, const MuxConfig& config, std::unique_ptr<MuxSession>* out);
  // A session over `conn` as the side that opens streams.
  static base::Error Client(std::unique_ptr<MuxConn> conn, const MuxConfig& config, std::unique_ptr<MuxSession>* out);

  // Closes the session and waits for its threads.
  ~MuxSession();
  MuxSession(const MuxSession&) = delete;
  MuxSession& operator=(const MuxSession&) = delete;

  // Waits for the next stream the peer opens. Fails with
  // ErrMuxSessionShutdown once the session has ended.
  base::Error Accept(std::shared_ptr<MuxStream>* out);

  // Opens a stream; data may be written at once, before the peer accepts.
  base::Error Open(std::shared_ptr<MuxStream>* out);

  // Round trip of one ping, bounded by the connection write timeout.
  base::Error Ping(base::Duration* rtt);

  // Tells the peer that this side accepts no further streams; streams the
  // peer opens from now on are reset. Running streams go on.
  base::Error GoAway();

  // Ends the session and every stream at once, and closes the connection.
  void Close();

  // True once the session has ended, by Close or by a failure.
  bool IsClosed() const;

  // Why the session ended; empty while it runs and after a plain Close.
  base::Error Err() const;

  // Streams neither closed by both sides nor reset.
  int NumStreams() const;

 private:
  explicit MuxSession(std::shared_ptr<MuxCore> core) : core_(std::move(core)) {}
  static base::Error start(std::unique_ptr<MuxConn> conn, const MuxConfig& config, bool client,
                           std::unique_ptr<MuxSession>* out);

  std::shared_ptr<MuxCore> core_;
};

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_MUX_SESSION_H_
