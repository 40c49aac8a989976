// Forwarding of the process's standard output and standard error to the
// host. After the handshake both standard descriptors point into pipes; a
// copier thread per pipe reads it and hands each chunk over to a
// StreamStdio call, which sends it to the host as one StdioData.
//
//   StdioPipes pipes;
//   if (base::Error err = MakeStdioPipes(&pipes)) ...  // before the handshake
//   StdioService stdio(logger);
//   stdio.Start(pipes);                                  // the copiers
//   ... register, serve ...
//   int out = DuplicateStandardOutput();
//   RedirectStdio(pipes);
//   ... write the handshake line to `out`, close it ...
#ifndef TELDRIX_SDK_SERVE_STDIO_H_
#define TELDRIX_SDK_SERVE_STDIO_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "plugin/grpc_stdio.grpc.pb.h"
#include "sdk/serve/log.h"

namespace serve {

// The two pipes, by descriptor; -1 where there is none.
struct StdioPipes {
  int out_read = -1;
  int out_write = -1;
  int err_read = -1;
  int err_write = -1;
};

base::Error MakeStdioPipes(StdioPipes* pipes);

// Points standard output and standard error at the pipes' write ends and
// closes those ends' own descriptors, so that the pipes end only with the
// process.
base::Error RedirectStdio(StdioPipes* pipes);

class StdioService final : public plugin::GRPCStdio::Service {
 public:
  explicit StdioService(Logger& log) : log_(log) {}
  StdioService(const StdioService&) = delete;
  StdioService& operator=(const StdioService&) = delete;

  // Starts the copiers on the pipes' read ends, which the service takes
  // over. The copiers run until their pipe ends, for the life of the process.
  void Start(StdioPipes* pipes);

  // Sends every chunk a copier hands over, each as one StdioData, until the
  // call ends; a failed send ends the call with an error.
  grpc::Status StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty* req,
                           grpc::ServerWriter<plugin::StdioData>* writer) override;

  // Chunks of at most this many bytes, read through a buffer of kReadBuffer.
  static constexpr size_t kChunk = 1024;
  static constexpr size_t kReadBuffer = 4096;

  // One copier's loop over `fd`, exposed for tests: reads until the end of
  // the file or an error and hands over every chunk, waiting each time
  // until a StreamStdio call takes it.
  void Copy(int fd, plugin::StdioData::Channel channel);

 private:
  struct Chunk {
    plugin::StdioData::Channel channel;
    std::string data;
  };

  // The unbuffered hand-over: one chunk at a time, and its copier waits
  // until a call has taken it.
  void put(Chunk chunk);
  // Waits for the next chunk until `ctx` ends (then nothing).
  std::optional<Chunk> take(const base::Context& ctx);

  Logger& log_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Chunk> slot_;
  uint64_t put_count_ = 0;
  uint64_t taken_count_ = 0;
};

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_STDIO_H_
