/*
 * Packs a frame header into its 12 wire bytes and reads it back with shifts, so neither the
 * machine's byte order nor the struct's padding matters.
 */
#include "sdk/serve/mux_frame.h"

namespace serve {

namespace {

void putBigEndian(uint64_t value, int bytes, std::string* out) {
  // The highest byte goes first: 258 in 2 bytes is shifted by 8, then by 0, and gives the bytes 1
  // and 2.
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out->push_back(char((value >> shift) & 0xff));
}

uint32_t getBigEndian(const unsigned char* p, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

void EncodeMuxHeader(const MuxHeader& header, std::string* out) {
  out->push_back(char(header.version));
  out->push_back(char(header.type));
  putBigEndian(header.flags, 2, out);
  putBigEndian(header.stream_id, 4, out);
  putBigEndian(header.length, 4, out);
}

MuxHeader DecodeMuxHeader(const unsigned char* bytes) {
  MuxHeader header;
  header.version = bytes[0];
  header.type = MuxType(bytes[1]);
  header.flags = uint16_t(getBigEndian(bytes + 2, 2));
  header.stream_id = getBigEndian(bytes + 4, 4);
  header.length = getBigEndian(bytes + 8, 4);
  return header;
}

}  // namespace serve
