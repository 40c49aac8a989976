// The host's reading of the one line a module writes at start. A line that
// reads names what this host speaks, and written again from what was read it
// reads the same; a line written from any fields reads back to them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "host/handshake.h"
#include "sdk/serve/handshake.h"

namespace {

const std::vector<int> kAccepted = {1};

bool sameReply(const host::HandshakeReply& a, const host::HandshakeReply& b) {
  return a.core_version == b.core_version && a.app_version == b.app_version && a.network == b.network &&
         a.address == b.address && a.transport == b.transport && a.server_cert_der == b.server_cert_der &&
         a.multiplex == b.multiplex;
}

serve::HandshakeLine lineOf(const host::HandshakeReply& r) {
  serve::HandshakeLine line;
  line.core_version = r.core_version;
  line.app_version = r.app_version;
  line.network = r.network;
  line.address = r.address;
  line.transport = r.transport;
  line.server_cert = serve::Base64NoPad(r.server_cert_der);
  line.multiplex_field = r.multiplex;
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  host::HandshakeReply reply;
  reply.address = "untouched";
  base::Error err = host::ParseHandshakeLine(text, kAccepted, &reply);
  if (err) {
    FUZZ_CHECK(reply.address == "untouched", err.Text());
  } else {
    FUZZ_CHECK(reply.core_version == serve::kCoreProtocolVersion && reply.app_version == 1 && reply.network == "tcp" &&
                   reply.transport == "grpc" && !reply.address.empty(),
               text);
    std::string again = serve::FormatHandshakeLine(lineOf(reply));
    host::HandshakeReply back;
    base::Error back_err = host::ParseHandshakeLine(again, kAccepted, &back);
    FUZZ_CHECK(back_err.ok() && sameReply(reply, back), again + back_err.Text());
  }

  // Base64 without padding, both ways.
  std::string bytes;
  if (serve::DecodeBase64NoPad(text, &bytes).ok()) {
    FUZZ_CHECK(serve::Base64NoPad(bytes).size() == text.size(), text);
  }
  std::string round;
  FUZZ_CHECK(serve::DecodeBase64NoPad(serve::Base64NoPad(text), &round).ok() && round == text, text);

  // A line written from fields that hold no separator reads back to them.
  FuzzedDataProvider in(data, size);
  host::HandshakeReply r;
  r.core_version = serve::kCoreProtocolVersion;
  r.app_version = 1;
  r.network = "tcp";
  r.transport = "grpc";
  r.address = in.ConsumeRandomLengthString(40);
  r.multiplex = in.ConsumeBool();
  r.server_cert_der = in.ConsumeRemainingBytesAsString();
  if (!r.address.empty() && r.address.find_first_of("|\n\r") == std::string::npos) {
    std::string line = serve::FormatHandshakeLine(lineOf(r));
    host::HandshakeReply back;
    base::Error back_err = host::ParseHandshakeLine(line, kAccepted, &back);
    FUZZ_CHECK(back_err.ok() && sameReply(r, back), line + back_err.Text());
  }
  return 0;
}
