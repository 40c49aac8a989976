// The frames of the stream-multiplexing protocol the host's plug-in client
// speaks (yamux): a 12-byte header, big-endian, optionally followed by a
// payload.
//
//   | version (1) | type (1) | flags (2) | stream id (4) | length (4) |
//
// For a data frame the length counts the payload bytes that follow; for a
// window update it is the increment of the receiver's window; for a ping it
// is an opaque value echoed back; for a go-away it is the reason code.
#ifndef TELDRIX_SDK_SERVE_MUX_FRAME_H_
#define TELDRIX_SDK_SERVE_MUX_FRAME_H_

#include <cstdint>
#include <string>

namespace serve {

inline constexpr uint8_t kMuxVersion = 0;
inline constexpr size_t kMuxHeaderSize = 12;

enum class MuxType : uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };

// Flags, combined with |.
inline constexpr uint16_t kMuxSYN = 1;  // opens a stream, or asks for a pong
inline constexpr uint16_t kMuxACK = 2;  // accepts a stream, or answers a ping
inline constexpr uint16_t kMuxFIN = 4;  // half-closes a stream
inline constexpr uint16_t kMuxRST = 8;  // resets a stream at once

// Reason codes of a go-away frame.
inline constexpr uint32_t kGoAwayNormal = 0;
inline constexpr uint32_t kGoAwayProtocolError = 1;
inline constexpr uint32_t kGoAwayInternalError = 2;

struct MuxHeader {
  uint8_t version = kMuxVersion;
  MuxType type = MuxType::kData;
  uint16_t flags = 0;
  uint32_t stream_id = 0;
  uint32_t length = 0;
};

// Appends the 12 header bytes to `out`.
void EncodeMuxHeader(const MuxHeader& header, std::string* out);

// Reads a header from exactly 12 bytes; the caller checks the version.
MuxHeader DecodeMuxHeader(const unsigned char* bytes);

}  // namespace serve

#endif  // TELDRIX_SDK_SERVE_MUX_FRAME_H_
