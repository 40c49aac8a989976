/*
 * Runs many independent byte streams over one connection by cutting them into frames. One thread
 * receives frames and sorts them into per-stream state, a second sends queued control frames and
 * enforces deadlines, and an optional third pings the peer. Stream calls work on the shared state
 * under `mu`, wait on the stream's condition variable for data or window, and release `mu` before
 * sending. Each direction of a stream has a window that limits what may be sent before the reader
 * has caught up. The first failure closes the whole session, wakes every waiter and stays on
 * record as the reason.
 */
#include "sdk/serve/mux_session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/serve/mux_frame.h"

namespace serve {

const base::Error ErrMuxSessionShutdown = base::Error::New("session shutdown");
const base::Error ErrMuxStreamClosed = base::Error::New("stream closed");
const base::Error ErrMuxStreamReset = base::Error::New("stream reset");
// Reported for a stream whose open was not acknowledged in time, and for a ping that got no
// answer.
const base::Error ErrMuxTimeout = base::Error::New("i/o deadline reached");
const base::Error ErrMuxRemoteGoAway = base::Error::New("remote end is not accepting connections");
const base::Error ErrMuxKeepAliveTimeout = base::Error::New("keepalive timeout");
const base::Error ErrMuxProtocol = base::Error::New("protocol error");

namespace {

using Clock = std::chrono::steady_clock;

// Later than any real deadline, so a minimum over deadlines passes over it and no comparison with
// the current time finds it expired.
constexpr Clock::time_point kNever = Clock::time_point::max();

Clock::time_point after(base::Duration d) { return Clock::now() + std::chrono::duration_cast<Clock::duration>(d); }

// The receiving side's buffer of one stream: bytes taken from the front.
class ByteQueue {
 public:
  size_t size() const { return data_.size() - front_; }
  bool empty() const { return size() == 0; }
  void Append(std::string_view bytes) { data_.append(bytes); }
  // Returns fewer than `cap` bytes when fewer are stored, and 0 on an empty queue.
  size_t Take(char* out, size_t cap) {
    size_t n = std::min(cap, size());
    std::copy_n(data_.data() + front_, n, out);
    front_ += n;
    // Compact once the consumed part dominates, so the buffer stays within
    // about twice the window.
    if (front_ == data_.size()) {
      data_.clear();
      front_ = 0;
    } else if (front_ > data_.size() / 2) {
      // With 100 bytes stored, taking 40 only moves the front; taking 20 more puts it at 60, past
      // half, and the remaining 40 bytes move down. Each move thus copies fewer bytes than were
      // consumed since the last one.
      data_.erase(0, front_);
      front_ = 0;
    }
    return n;
  }

 private:
  std::string data_;
  size_t front_ = 0;
};

}  // namespace

// One stream's state, guarded by its session's mutex.
struct MuxStreamState {
  std::condition_variable cv;  // data, window, or an end
  ByteQueue recv;
  // This plus the bytes waiting in `recv` never exceeds max_stream_window: arriving data moves
  // from one to the other, and windowUpdate grants only the room that is left.
  uint32_t recv_window = 0;  // what the peer may still send
  uint32_t send_window = 0;  // what this side may still send
  bool acked = false;        // the peer accepted (or opened) it
  bool local_fin = false;
  bool remote_fin = false;
  bool reset = false;
  base::Error reset_reason;  // ErrMuxStreamReset unless a timeout
  // Set by Open and cleared by the peer's ACK. The housekeeping thread resets the stream once it
  // passes.
  Clock::time_point open_deadline = kNever;
  // Set when this side closes first. It bounds the wait for the peer's own FIN, so that a
  // half-closed stream cannot stay in the table for good.
  Clock::time_point close_deadline = kNever;
};

// What a session and its streams share. Every field below `mu` is guarded by
// it; the connection is written under `write_mu` only, and never while `mu`
// is held, because a write may wait for the peer.
struct MuxCore {
  // Added and erased by the caller of ping(); the receiving thread only marks it answered, and
  // ignores an answer whose entry has gone.
  struct Ping {
    bool answered = false;
  };

  std::unique_ptr<MuxConn> conn;
  MuxConfig config;
  bool client = false;

  // Lock order: send takes `mu` while holding this one, so taking `write_mu` with `mu` held could
  // deadlock.
  std::mutex write_mu;

  mutable std::mutex mu;
  std::condition_variable accept_cv;
  // Shared by the housekeeping and keepalive threads, hence notify_all throughout: notify_one
  // might wake only the keepalive thread, which would go back to sleep.
  std::condition_variable housekeeping_cv;
  std::condition_variable ping_cv;
  // Goes from false to true once, in fail, and is never cleared. Every wait in the session checks
  // it.
  bool closed = false;
  base::Error close_err;
  bool local_go_away = false;
  bool remote_go_away = false;
  uint32_t next_stream_id = 0;
  uint32_t next_ping_id = 0;
  // Holds the streams that incoming frames can still reach. A stream object goes on using its
  // state after the entry is erased, for instance to read what is buffered.
  std::map<uint32_t, std::shared_ptr<MuxStreamState>> streams;
  // Holds ids rather than states, so that Accept can tell from the table that a waiting stream has
  // been reset meanwhile.
  std::deque<uint32_t> accept_queue;
  std::map<uint32_t, Ping> pings;
  // Frames the receiving thread must not write itself (it would stop
  // reading while it waits for the peer): sent by the housekeeping thread.
  std::vector<std::string> control;

  std::thread receiver;
  std::thread housekeeper;
  std::thread keeper;

  // --- sending ---

  static std::string frame(MuxType type, uint16_t flags, uint32_t id, uint32_t length, std::string_view payload = {}) {
    std::string out;
    out.reserve(kMuxHeaderSize + payload.size());
    EncodeMuxHeader(MuxHeader{kMuxVersion, type, flags, id, length}, &out);
    out.append(payload);
    return out;
  }

  // Must be called without `mu`. Holding `write_mu` for the whole write keeps frames from
  // different threads from mixing on the connection.
  base::Error send(const std::string& bytes) {
    base::Error err;
    {
      std::lock_guard<std::mutex> lock(write_mu);
      {
        // Checked after `write_mu` is obtained, since the session may have ended while this caller
        // waited for its turn.
        std::lock_guard<std::mutex> state(mu);
        if (closed) return ErrMuxSessionShutdown;
      }
      err = conn->Write(bytes, config.connection_write_timeout);
    }
    // A failed write may have left part of a frame behind, after which the peer could no longer
    // find the frame boundaries. So the whole session ends, not just one stream.
    if (err) fail(base::Wrap("writing to the connection: ", err));
    return err;
  }

  // Called with `mu` held.
  void queueControl(std::string bytes) {
    control.push_back(std::move(bytes));
    housekeeping_cv.notify_all();
  }

  // --- ending ---

  // Ends the session; `err` empty for a plain close. Safe from any thread,
  // also from the session's own.
  void fail(const base::Error& err) {
    {
      std::lock_guard<std::mutex> lock(mu);
      // The first reason wins. Later failures, often mere consequences of closing the connection,
      // neither replace it nor close the connection again.
      if (closed) return;
      closed = true;
      close_err = err;
      for (auto& [id, s] : streams) s->cv.notify_all();
      accept_cv.notify_all();
      housekeeping_cv.notify_all();
      ping_cv.notify_all();
    }
    // Done after `mu` is released. It is meant to end a read or write in progress, which no
    // condition variable can wake.
    conn->Close();
  }

  // Must be called without `mu`, which fail locks. It writes directly instead of through send,
  // because a failed write there would be recorded as the reason in place of the protocol error.
  void protocolError(std::string_view what) {
    // Best effort: the peer learns why before the connection goes.
    {
      std::lock_guard<std::mutex> lock(write_mu);
      static_cast<void>(
          conn->Write(frame(MuxType::kGoAway, 0, 0, kGoAwayProtocolError), config.connection_write_timeout));
    }
    fail(base::Wrap(std::string(what) + ": ", ErrMuxProtocol));
  }

  // Called with `mu` held: the stream leaves the session's table.
  void forget(uint32_t id) { streams.erase(id); }

  // --- the receiving thread ---

  // A small read buffer, so that one frame header is not one system call.
  std::string inbuf;
  size_t inpos = 0;

  // Used by the receiving thread alone, so the buffer needs no lock. Asked for 20 bytes with 5
  // buffered, it copies those 5, reads again and takes the other 15 from the new data. The
  // connection ending is reported as ErrMuxSessionShutdown, even in the middle of a frame.
  base::Error readFull(char* out, size_t n) {
    while (n > 0) {
      if (inpos == inbuf.size()) {
        inbuf.resize(64 * 1024);
        size_t got = 0;
        if (base::Error err = conn->Read(inbuf.data(), inbuf.size(), &got)) {
          inbuf.clear();
          inpos = 0;
          return err;
        }
        inbuf.resize(got);
        inpos = 0;
        if (got == 0) return ErrMuxSessionShutdown;  // the peer went away
      }
      size_t take = std::min(n, inbuf.size() - inpos);
      std::copy_n(inbuf.data() + inpos, take, out);
      inpos += take;
      out += take;
      n -= take;
    }
    return {};
  }

  void receiveLoop() {
    unsigned char raw[kMuxHeaderSize];
    std::string payload;
    while (true) {
      if (base::Error err = readFull(reinterpret_cast<char*>(raw), kMuxHeaderSize)) {
        // The peer's going away keeps its plain error; real read failures are wrapped to say where
        // they arose.
        fail(base::Is(err, ErrMuxSessionShutdown) ? err : base::Wrap("reading from the connection: ", err));
        return;
      }
      MuxHeader h = DecodeMuxHeader(raw);
      if (h.version != kMuxVersion) return protocolError("unsupported version");
      switch (h.type) {
        case MuxType::kData:
        case MuxType::kWindowUpdate:
          if (!streamFrame(h, &payload)) return;
          break;
        case MuxType::kPing: pingFrame(h); break;
        case MuxType::kGoAway: {
          std::lock_guard<std::mutex> lock(mu);
          // Only stops Open from starting new streams; those already running go on.
          remote_go_away = true;
          break;
        }
        default: return protocolError("unknown frame type");
      }
    }
  }

  // False when the session ended.
  bool streamFrame(const MuxHeader& h, std::string* payload) {
    // The payload is read before any lock is taken: it must leave the
    // connection whatever becomes of it.
    payload->clear();
    if (h.type == MuxType::kData && h.length > 0) {
      // Checked before the buffer is sized, so a header alone cannot demand an allocation larger
      // than the configured window.
      if (h.length > config.max_stream_window) {
        protocolError("data frame larger than any window");
        return false;
      }
      payload->resize(h.length);
      if (base::Error err = readFull(payload->data(), h.length)) {
        fail(base::Is(err, ErrMuxSessionShutdown) ? err : base::Wrap("reading from the connection: ", err));
        return false;
      }
    }

    std::unique_lock<std::mutex> lock(mu);
    if (h.flags & kMuxSYN) {
      // Only the peer's own parity may be opened by the peer.
      bool odd = (h.stream_id % 2) == 1;
      // Clients open odd ids and servers even ones. On a server `client` is false, so id 3 passes,
      // while id 4 gives false == false and is refused. An id still in the table is refused too.
      if (h.stream_id == 0 || odd == client || streams.count(h.stream_id) != 0) {
        lock.unlock();
        protocolError("invalid stream open");
        return false;
      }
      // Refuses this one stream and keeps the session. Its later frames find no table entry and
      // are dropped. Streams reset while waiting still count towards the backlog until Accept
      // removes their ids.
      if (local_go_away || int(accept_queue.size()) >= config.accept_backlog) {
        queueControl(frame(MuxType::kWindowUpdate, kMuxRST, h.stream_id, 0));
        return true;
      }
      auto s = std::make_shared<MuxStreamState>();
      // Both sides start from the initial window. Anything beyond it is granted by the length of
      // the SYN or ACK window update, which for a SYN is added further down in this same call.
      s->recv_window = config.initial_stream_window;
      s->send_window = config.initial_stream_window;
      streams[h.stream_id] = s;
      accept_queue.push_back(h.stream_id);
      accept_cv.notify_one();
    }
    auto it = streams.find(h.stream_id);
    // This is normal after a local reset, when frames the peer had already sent are still
    // arriving.
    if (it == streams.end()) return true;  // a stream already gone: dropped
    // Held here: the table's reference may go below, and with it the last
    // one when nobody has taken the stream.
    std::shared_ptr<MuxStreamState> held = it->second;
    MuxStreamState& s = *held;

    if (h.flags & kMuxACK) {
      s.acked = true;
      s.open_deadline = kNever;
    }
    if (h.type == MuxType::kWindowUpdate) {
      // Added in 64 bits and capped: 4294967290 plus 10 would wrap to 4 in 32 bits, but here gives
      // 4294967295.
      uint64_t grown = uint64_t(s.send_window) + h.length;
      s.send_window = uint32_t(std::min<uint64_t>(grown, UINT32_MAX));
    } else if (!payload->empty()) {
      // The peer may use only what it was granted, which bounds the memory a slow reader can cost.
      if (payload->size() > s.recv_window) {
        lock.unlock();
        protocolError("data beyond the receive window");
        return false;
      }
      s.recv_window -= uint32_t(payload->size());
      s.recv.Append(*payload);
    }
    if (h.flags & kMuxFIN) {
      s.remote_fin = true;
      // With both directions ended no further frame is expected, so the entry can go. Otherwise it
      // stays until this side closes as well.
      if (s.local_fin) {
        s.close_deadline = kNever;
        forget(h.stream_id);
      }
    }
    if (h.flags & kMuxRST) {
      // Bytes received before the reset stay in the buffer, and Read hands them out before it
      // reports the error.
      s.reset = true;
      s.reset_reason = ErrMuxStreamReset;
      forget(h.stream_id);
    }
    // A reader and a writer may both be waiting on this one condition variable, each for something
    // different.
    s.cv.notify_all();
    return true;
  }

  void pingFrame(const MuxHeader& h) {
    std::lock_guard<std::mutex> lock(mu);
    if (h.flags & kMuxSYN) {
      // The answer returns the ping's id in the length field, by which the sender finds its entry.
      queueControl(frame(MuxType::kPing, kMuxACK, 0, h.length));
    } else if (h.flags & kMuxACK) {
      auto it = pings.find(h.length);
      if (it != pings.end()) {
        it->second.answered = true;
        ping_cv.notify_all();
      }
    }
  }

  // --- the housekeeping thread: control frames and deadlines ---

  void housekeepingLoop() {
    std::unique_lock<std::mutex> lock(mu);
    while (!closed) {
      if (!control.empty()) {
        std::vector<std::string> frames;
        frames.swap(control);
        // Sending takes `write_mu` and then `mu`, so `mu` must be free here. Frames queued
        // meanwhile land in the emptied `control`.
        lock.unlock();
        for (const std::string& f : frames) {
          if (send(f)) break;
        }
        lock.lock();
        // Starts over rather than waiting: a notification given while the lock was free woke
        // nobody, so the state must be looked at again.
        continue;
      }
      Clock::time_point now = Clock::now();
      Clock::time_point next = kNever;
      std::vector<uint32_t> expired;
      for (auto& [id, s] : streams) {
        if (s->open_deadline <= now || s->close_deadline <= now) {
          expired.push_back(id);
        } else {
          next = std::min({next, s->open_deadline, s->close_deadline});
        }
      }
      if (!expired.empty()) {
        // Handled after the scan, because erasing entries inside the range loop would invalidate
        // its iterator.
        for (uint32_t id : expired) {
          auto s = streams[id];
          s->reset = true;
          // Tells an open that was never acknowledged from a close the peer never answered.
          s->reset_reason = s->open_deadline <= now ? ErrMuxTimeout : ErrMuxStreamReset;
          s->cv.notify_all();
          forget(id);
          control.push_back(frame(MuxType::kWindowUpdate, kMuxRST, id, 0));
        }
        // The next pass sends the resets just queued, before any waiting.
        continue;
      }
      if (next == kNever) {
        // Needs no predicate: after any wakeup, even a spurious one, the loop examines everything
        // again. Whoever sets a deadline must notify, as this wait has no limit of its own.
        housekeeping_cv.wait(lock);
      } else {
        housekeeping_cv.wait_until(lock, next);
      }
    }
  }

  void keepaliveLoop() {
    std::unique_lock<std::mutex> lock(mu);
    while (!closed) {
      // The predicate keeps notifications meant for the housekeeping thread from cutting the
      // interval short. The interval starts anew after each ping has finished.
      if (housekeeping_cv.wait_until(lock, after(config.keepalive_interval), [this] { return closed; })) break;
      lock.unlock();
      base::Duration rtt;
      base::Error err = ping(&rtt);
      lock.lock();
      // Other errors need nothing here, since a failed send has already ended the session.
      if (err && base::Is(err, ErrMuxTimeout)) {
        lock.unlock();
        fail(ErrMuxKeepAliveTimeout);
        lock.lock();
      }
    }
  }

  // Blocks until the answer, the end of the session or the write timeout, which here covers
  // sending and waiting together. `rtt` is set only on success.
  base::Error ping(base::Duration* rtt) {
    uint32_t id;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (closed) return ErrMuxSessionShutdown;
      id = next_ping_id++;
      // Registered before sending, or a quick answer would find no entry and be lost.
      pings[id] = Ping{};
    }
    Clock::time_point start = Clock::now();
    Clock::time_point deadline = after(config.connection_write_timeout);
    if (base::Error err = send(frame(MuxType::kPing, kMuxSYN, 0, id))) {
      std::lock_guard<std::mutex> lock(mu);
      pings.erase(id);
      return err;
    }
    std::unique_lock<std::mutex> lock(mu);
    bool woken = ping_cv.wait_until(lock, deadline, [&] { return closed || pings[id].answered; });
    // Read before the entry is erased. An answer counts even if the session closed at the same
    // moment.
    bool answered = pings[id].answered;
    pings.erase(id);
    if (answered) {
      *rtt = std::chrono::duration_cast<base::Duration>(Clock::now() - start);
      return {};
    }
    return woken ? ErrMuxSessionShutdown : ErrMuxTimeout;
  }

  // --- streams ---

  // The error of an operation on a stream that can no longer go on.
  base::Error endedError(const MuxStreamState& s) const {
    if (s.reset) return s.reset_reason ? s.reset_reason : ErrMuxStreamReset;
    return ErrMuxSessionShutdown;
  }

  // The window update a reader owes after consuming: called with `mu` held.
  std::optional<std::string> windowUpdate(uint32_t id, MuxStreamState& s) {
    // With a maximum of 1000, an empty buffer and 400 left to the peer, the increase is 600 and is
    // sent. With 700 left it would be 300, under half the maximum, and waits for later reads.
    uint32_t max = config.max_stream_window;
    uint64_t room = max > s.recv.size() ? max - s.recv.size() : 0;
    if (room <= s.recv_window) return std::nullopt;
    uint32_t delta = uint32_t(room - s.recv_window);
    // Small updates would cost a frame per read.
    if (delta < max / 2) return std::nullopt;
    // Raised before the frame is sent, so that data the peer sends in response cannot arrive ahead
    // of the larger limit.
    s.recv_window += delta;
    return frame(MuxType::kWindowUpdate, 0, id, delta);
  }
};

// --- MuxStream ---

MuxStream::~MuxStream() = default;

// Blocks until there is something to report. Success with `*n` at 0 means the end of the stream,
// unless `cap` was 0.
base::Error MuxStream::Read(char* buf, size_t cap, size_t* n) {
  *n = 0;
  std::optional<std::string> update;
  {
    std::unique_lock<std::mutex> lock(core_->mu);
    MuxStreamState* s = state_.get();
    s->cv.wait(lock, [&] { return !s->recv.empty() || s->remote_fin || s->reset || core_->closed; });
    // Buffered bytes come first, whatever has ended; then a reset, then the peer's FIN, and last
    // the closed session. A stream the peer finished thus still ends cleanly after the session has
    // closed.
    if (!s->recv.empty()) {
      if (cap == 0) return {};
      *n = s->recv.Take(buf, cap);
      // Once the stream or session has ended, the peer needs no more window.
      if (!s->reset && !s->remote_fin && !core_->closed) update = core_->windowUpdate(id_, *s);
    } else if (s->reset) {
      return core_->endedError(*s);
    } else if (s->remote_fin) {
      return {};  // the end of the stream
    } else {
      return ErrMuxSessionShutdown;
    }
  }
  // A failed write fails the session (send), which every stream then sees.
  if (update) static_cast<void>(core_->send(*update));
  return {};
}

// Sends in pieces as the window allows: 100 bytes against a window of 30 go out as 30, and the
// rest waits for updates. On an error, earlier pieces may already have been sent.
base::Error MuxStream::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t chunk;
    {
      std::unique_lock<std::mutex> lock(core_->mu);
      MuxStreamState* s = state_.get();
      s->cv.wait(lock, [&] { return s->send_window > 0 || s->local_fin || s->reset || core_->closed; });
      if (s->reset) return core_->endedError(*s);
      if (core_->closed) return ErrMuxSessionShutdown;
      if (s->local_fin) return ErrMuxStreamClosed;
      chunk = std::min<size_t>(bytes.size(), s->send_window);
      // Reserved under the lock, so that two writers cannot spend the same window. Their pieces
      // may interleave, however.
      s->send_window -= uint32_t(chunk);
    }
    std::string f = MuxCore::frame(MuxType::kData, 0, id_, uint32_t(chunk), bytes.substr(0, chunk));
    if (base::Error err = core_->send(f)) return err;
    bytes.remove_prefix(chunk);
  }
  return {};
}

// Ends only the sending direction; reading goes on until the peer's FIN. Closing again, or closing
// a reset stream, succeeds and does nothing.
base::Error MuxStream::Close() {
  {
    std::unique_lock<std::mutex> lock(core_->mu);
    MuxStreamState* s = state_.get();
    if (s->reset || s->local_fin) return {};
    if (core_->closed) return ErrMuxSessionShutdown;
    s->local_fin = true;
    // Wakes writers waiting for window, which then return ErrMuxStreamClosed.
    s->cv.notify_all();
    if (s->remote_fin) {
      core_->forget(id_);
    } else {
      s->close_deadline = after(core_->config.stream_close_timeout);
      // The housekeeping thread may be asleep without a limit or until a later time, and must take
      // in the new deadline.
      core_->housekeeping_cv.notify_all();
    }
  }
  return core_->send(MuxCore::frame(MuxType::kWindowUpdate, kMuxFIN, id_, 0));
}

// Ends both directions at once and wakes blocked readers and writers. Repeated calls do nothing.
void MuxStream::Reset() {
  {
    std::unique_lock<std::mutex> lock(core_->mu);
    MuxStreamState* s = state_.get();
    if (s->reset || core_->closed) return;
    bool fully_closed = s->local_fin && s->remote_fin;
    s->reset = true;
    s->reset_reason = ErrMuxStreamReset;
    s->cv.notify_all();
    core_->forget(id_);
    // Both sides have already finished, so the peer has nothing left to abort.
    if (fully_closed) return;
  }
  // A failed write fails the session (send), which every stream then sees.
  static_cast<void>(core_->send(MuxCore::frame(MuxType::kWindowUpdate, kMuxRST, id_, 0)));
}

// --- MuxSession ---

base::Error MuxSession::Server(std::unique_ptr<MuxConn> conn, const MuxConfig& config,
                               std::unique_ptr<MuxSession>* out) {
  return start(std::move(conn), config, false, out);
}

base::Error MuxSession::Client(std::unique_ptr<MuxConn> conn, const MuxConfig& config,
                               std::unique_ptr<MuxSession>* out) {
  return start(std::move(conn), config, true, out);
}

// Takes over the connection even when the settings are refused: it is then destroyed on return.
// All checks come before the threads start.
base::Error MuxSession::start(std::unique_ptr<MuxConn> conn, const MuxConfig& config, bool client,
                              std::unique_ptr<MuxSession>* out) {
  if (config.accept_backlog <= 0) return base::Error::New("backlog must be positive");
  if (config.enable_keepalive && config.keepalive_interval <= base::Duration::zero()) {
    return base::Error::New("keep-alive interval must be positive");
  }
  // Accept and Open subtract the initial window from the maximum in unsigned arithmetic, which
  // would wrap to a huge grant if the maximum were smaller.
  if (config.initial_stream_window == 0 || config.max_stream_window < config.initial_stream_window) {
    return base::Error::New("max stream window must be at least the initial window");
  }
  if (config.connection_write_timeout <= base::Duration::zero()) {
    return base::Error::New("connection write timeout must be positive");
  }
  auto core = std::make_shared<MuxCore>();
  core->conn = std::move(conn);
  core->config = config;
  core->client = client;
  // Each side counts up in steps of two, the client 1, 3, 5 and the server 2, 4, 6, so both can
  // open streams at once without agreeing on ids.
  core->next_stream_id = client ? 1 : 2;
  // The threads only borrow the core; the session's destructor joins them before giving up its own
  // hold on it.
  MuxCore* raw = core.get();
  core->receiver = std::thread([raw] { raw->receiveLoop(); });
  core->housekeeper = std::thread([raw] { raw->housekeepingLoop(); });
  if (config.enable_keepalive) core->keeper = std::thread([raw] { raw->keepaliveLoop(); });
  out->reset(new MuxSession(std::move(core)));
  return {};
}

MuxSession::~MuxSession() {
  // Must come before the joins, as it is what makes the threads leave their loops. The destructor
  // must not run on one of those threads, which cannot join itself.
  Close();
  for (std::thread* t : {&core_->receiver, &core_->housekeeper, &core_->keeper}) {
    // The keepalive thread is not joinable when keepalive is off.
    if (t->joinable()) t->join();
  }
}

// Blocks until a stream is waiting or the session ends. After the end, streams still queued are
// not handed out.
base::Error MuxSession::Accept(std::shared_ptr<MuxStream>* out) {
  // The acknowledgement carries whatever the window may grow beyond its
  // start.
  uint32_t grow = core_->config.max_stream_window - core_->config.initial_stream_window;
  uint32_t id;
  std::shared_ptr<MuxStreamState> state;
  {
    std::unique_lock<std::mutex> lock(core_->mu);
    while (true) {
      core_->accept_cv.wait(lock, [&] { return core_->closed || !core_->accept_queue.empty(); });
      if (core_->closed) return ErrMuxSessionShutdown;
      id = core_->accept_queue.front();
      core_->accept_queue.pop_front();
      auto it = core_->streams.find(id);
      if (it != core_->streams.end()) {
        state = it->second;
        break;
      }
      // Reset by the peer before it was taken: nothing to serve.
    }
    state->acked = true;
    // Raised before the acknowledgement goes out, because the peer may use the larger window as
    // soon as it reads the frame.
    state->recv_window += grow;
  }
  out->reset(new MuxStream(core_, state, id));
  // A failed write fails the session (send), which the stream then sees.
  static_cast<void>(core_->send(MuxCore::frame(MuxType::kWindowUpdate, kMuxACK, id, grow)));
  return {};
}

// Does not wait for the peer's acknowledgement. A refusal or a missed open deadline shows up in
// later calls on the stream.
base::Error MuxSession::Open(std::shared_ptr<MuxStream>* out) {
  uint32_t id;
  uint32_t grow = core_->config.max_stream_window - core_->config.initial_stream_window;
  std::shared_ptr<MuxStreamState> state;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (core_->closed) return ErrMuxSessionShutdown;
    if (core_->remote_go_away) return ErrMuxRemoteGoAway;
    // Leaves room for the step of two: 4294967293 is still handed out, after which the next id,
    // 4294967295, is refused instead of wrapping round.
    if (core_->next_stream_id > UINT32_MAX - 2) return base::Error::New("stream ids exhausted");
    id = core_->next_stream_id;
    core_->next_stream_id += 2;
    state = std::make_shared<MuxStreamState>();
    state->recv_window = core_->config.initial_stream_window + grow;
    state->send_window = core_->config.initial_stream_window;
    state->open_deadline = after(core_->config.stream_open_timeout);
    // Entered before the SYN is sent, so that the peer's answer finds the stream.
    core_->streams[id] = state;
    core_->housekeeping_cv.notify_all();
  }
  // A failure here means the session has ended, so the table entry is left in place.
  if (base::Error err = core_->send(MuxCore::frame(MuxType::kWindowUpdate, kMuxSYN, id, grow))) return err;
  out->reset(new MuxStream(core_, state, id));
  return {};
}

base::Error MuxSession::Ping(base::Duration* rtt) { return core_->ping(rtt); }

base::Error MuxSession::GoAway() {
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    // Set before the frame is sent: from here on the receiving thread answers new opens with a
    // reset. Existing streams carry on.
    core_->local_go_away = true;
  }
  return core_->send(MuxCore::frame(MuxType::kGoAway, 0, 0, kGoAwayNormal));
}

// Without an error, so Err stays empty after a plain close; if the session had already failed, the
// earlier reason remains.
void MuxSession::Close() { core_->fail(base::Error()); }

bool MuxSession::IsClosed() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->closed;
}

// Empty both while the session runs and after a local Close, so IsClosed is needed to tell the two
// apart.
base::Error MuxSession::Err() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->close_err;
}

// Includes streams not yet accepted and those closed by one side only.
int MuxSession::NumStreams() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return int(core_->streams.size());
}

}  // namespace serve
