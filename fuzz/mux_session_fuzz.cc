// The stream-multiplexing session as the serving side runs it, fed with
// whatever bytes a peer could send over the connection. Whatever arrives,
// the session ends when told to, every frame it writes is well formed, and
// the bytes read from each stream are a prefix of the data the peer sent on
// that stream.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz/check.h"
#include "sdk/serve/mux_frame.h"
#include "sdk/serve/mux_session.h"

namespace {

// A connection whose peer has sent `input` and then waits: reads hand out
// the input, then block until the connection is closed; writes are kept.
class InputConn final : public serve::MuxConn {
 public:
  explicit InputConn(std::string_view input) : input_(input) {}

  base::Error Read(char* buf, size_t cap, size_t* n) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (!input_.empty()) {
      // Small, uneven pieces, so that frames arrive split as on a network.
      *n = std::min<size_t>({cap, input_.size(), size_t(1) + input_.size() % 61});
      input_.copy(buf, *n);
      input_.remove_prefix(*n);
      return {};
    }
    drained_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return closed_; });
    *n = 0;
    return {};
  }

  base::Error Write(std::string_view bytes, base::Duration) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return base::Error::New("closed");
    written_.append(bytes);
    return {};
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  // Waits until the session has taken the whole input or closed the
  // connection.
  void WaitIdle() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return drained_ || closed_; });
  }

  std::string Written() {
    std::lock_guard<std::mutex> lock(mu_);
    return written_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string_view input_;
  std::string written_;
  bool drained_ = false;
  bool closed_ = false;
};

uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The data the input carries per stream, from the first frame that opens the
// stream on; streams opened more than once are left out.
std::map<uint32_t, std::string> sentData(std::string_view in) {
  std::map<uint32_t, std::string> data;
  std::map<uint32_t, int> opened;
  while (in.size() >= serve::kMuxHeaderSize) {
    serve::MuxHeader h = serve::DecodeMuxHeader(reinterpret_cast<const unsigned char*>(in.data()));
    in.remove_prefix(serve::kMuxHeaderSize);
    if ((h.type == serve::MuxType::kData || h.type == serve::MuxType::kWindowUpdate) && (h.flags & serve::kMuxSYN)) {
      ++opened[h.stream_id];
    }
    if (h.type != serve::MuxType::kData) continue;
    std::string_view payload = in.substr(0, h.length);
    in.remove_prefix(payload.size());
    if (opened.count(h.stream_id)) data[h.stream_id].append(payload);
  }
  for (auto [id, n] : opened) {
    if (n > 1) data.erase(id);
  }
  return data;
}

// Every frame whole, of version 0 and a known type.
void checkWritten(std::string_view out) {
  while (!out.empty()) {
    FUZZ_CHECK(out.size() >= serve::kMuxHeaderSize, "a partial header");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(out.data());
    FUZZ_CHECK(p[0] == serve::kMuxVersion && p[1] <= 3,
               "version " + std::to_string(p[0]) + " type " + std::to_string(p[1]));
    uint32_t length = be32(p + 8);
    out.remove_prefix(serve::kMuxHeaderSize);
    if (p[1] == uint8_t(serve::MuxType::kData)) {
      FUZZ_CHECK(out.size() >= length, "a data frame shorter than its length");
      out.remove_prefix(length);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto owned = std::make_unique<InputConn>(input);
  InputConn* conn = owned.get();

  serve::MuxConfig config;
  config.enable_keepalive = false;
  config.accept_backlog = 4;
  std::unique_ptr<serve::MuxSession> session;
  base::Error err = serve::MuxSession::Server(std::move(owned), config, &session);
  FUZZ_CHECK(err.ok(), err.Text());

  // Serves every stream the peer opens: reads it to its end and echoes it.
  std::map<uint32_t, std::string> got;
  std::atomic<int> progress{0};
  std::thread acceptor([&] {
    std::shared_ptr<serve::MuxStream> stream;
    while (session->Accept(&stream).ok()) {
      ++progress;
      std::string& bytes = got[stream->id()];
      char buf[512];
      size_t n = 0;
      while (stream->Read(buf, sizeof buf, &n).ok() && n > 0) {
        ++progress;
        bytes.append(buf, n);
        if (!stream->Write(std::string_view(buf, n)).ok()) break;
      }
      // The peer may have ended the stream first; either way it is done.
      (void)stream->Close();
      ++progress;
    }
  });

  // Once the session has taken the whole input, the streams it queued are
  // served until the acceptor stops making progress (or blocks on a stream
  // the peer left open); then the session is closed under it.
  conn->WaitIdle();
  std::map<uint32_t, std::string> sent = sentData(input);
  for (int last = -1, rounds = 0; progress != last && rounds < 50 && session->NumStreams() > 0; ++rounds) {
    last = progress;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  session->Close();
  acceptor.join();
  FUZZ_CHECK(session->IsClosed());
  std::shared_ptr<serve::MuxStream> late;
  FUZZ_CHECK(base::Is(session->Accept(&late), serve::ErrMuxSessionShutdown));

  for (const auto& [id, bytes] : got) {
    FUZZ_CHECK(id % 2 == 1, "accepted an even stream " + std::to_string(id));
    auto it = sent.find(id);
    if (it == sent.end()) continue;
    FUZZ_CHECK(it->second.starts_with(bytes), "stream " + std::to_string(id) + " read bytes that were not sent");
  }
  checkWritten(conn->Written());
  return 0;
}
