/*
 * Copier threads read the two pipes and pass chunks of at most kChunk bytes, one at a time,
 * through a single slot to whichever StreamStdio call takes them. Copiers and calls share one
 * mutex and one condition variable, so each wait rechecks its own predicate. While no call is open
 * a copier stays blocked in put, and once its pipe is full, so do the writers to it.
 */
#include "sdk/serve/stdio.h"

#include <thread>

#include <fmt/format.h>

#include "sdk/serve/call_context.h"
#include "sdk/serve/platform.h"

namespace serve {

base::Error MakeStdioPipes(StdioPipes* pipes) {
  if (base::Error err = MakePipe(&pipes->out_read, &pipes->out_write)) return err;
  if (base::Error err = MakePipe(&pipes->err_read, &pipes->err_write)) {
    CloseDescriptor(pipes->out_read);
    CloseDescriptor(pipes->out_write);
    // A failure on the second pipe undoes the first, so the caller has no out descriptors left to
    // close.
    pipes->out_read = pipes->out_write = -1;
    return err;
  }
  return {};
}

base::Error RedirectStdio(StdioPipes* pipes) {
  if (base::Error err = RedirectStandardStream(pipes->out_write, kStandardOutput)) return err;
  if (base::Error err = RedirectStandardStream(pipes->err_write, kStandardError)) return err;
  CloseDescriptor(pipes->out_write);
  CloseDescriptor(pipes->err_write);
  pipes->out_write = pipes->err_write = -1;
  return {};
}

void StdioService::Start(StdioPipes* pipes) {
  int out = pipes->out_read, err = pipes->err_read;
  // Each read end now belongs to its copier, which closes it when Copy ends.
  pipes->out_read = pipes->err_read = -1;
  // Detached: a copier blocks in its read for as long as the process lives.
  std::thread([this, out] { Copy(out, plugin::StdioData::STDOUT); }).detach();
  std::thread([this, err] { Copy(err, plugin::StdioData::STDERR); }).detach();
}

void StdioService::Copy(int fd, plugin::StdioData::Channel channel) {
  char buf[kReadBuffer];
  size_t start = 0, end = 0;
  while (true) {
    // Read again only once the whole buffer is handed over: a read of 3000 bytes goes out as 1024,
    // 1024 and 952.
    if (start == end) {
      size_t n = 0;
      if (base::Error err = ReadSome(fd, buf, sizeof(buf), &n)) {
        log_.Warn("error copying stdio data, stopping copy", {{"err", err.Text()}});
        break;
      }
      if (n == 0) {
        log_.Debug("stdio EOF, exiting copy loop");
        break;
      }
      start = 0;
      end = n;
    }
    size_t take = std::min(kChunk, end - start);
    put(Chunk{channel, std::string(buf + start, take)});
    start += take;
  }
  CloseDescriptor(fd);
}

void StdioService::put(Chunk chunk) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return !slot_.has_value(); });
  slot_ = std::move(chunk);
  // An empty slot would not prove that this chunk was taken, since the other copier may refill it
  // first. With numbers, chunk 1 is done once taken_count_ reaches 1, even if chunk 2 already
  // fills the slot.
  uint64_t mine = ++put_count_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return taken_count_ >= mine; });
}

std::optional<StdioService::Chunk> StdioService::take(const base::Context& ctx) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return slot_.has_value() || ctx.Done(); });
  // The slot decides, not the context: a chunk already waiting is returned even when the call has
  // ended.
  if (!slot_.has_value()) return std::nullopt;
  Chunk chunk = std::move(*slot_);
  slot_.reset();
  ++taken_count_;
  cv_.notify_all();
  return chunk;
}

grpc::Status StdioService::StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                                       grpc::ServerWriter<plugin::StdioData>* writer) {
  callContext call(ctx);
  wakeOnDone wake(call.ctx(), mu_, cv_);
  while (true) {
    std::optional<Chunk> chunk = take(call.ctx());
    if (!chunk) return grpc::Status::OK;
    plugin::StdioData data;
    data.set_channel(chunk->channel);
    data.set_data(std::move(chunk->data));
    if (!writer->Write(data)) {
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "sending stdio data failed");
    }
  }
}

}  // namespace serve
