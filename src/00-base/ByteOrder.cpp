/*
 * Writes and reads unsigned integers of a fixed width as big-endian bytes; the two functions are
 * inverses. For example, 0x0102 with width 2 becomes the bytes 01 02.
 */
#include "ByteOrder.h"

namespace ByteOrder {

void appendBigEndian(std::string& out, uint64_t value, int bytes) {
  // The shift starts at the highest byte that is kept, so any bits of value above the width are
  // dropped.
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

uint64_t readBigEndian(std::string_view in, std::size_t offset, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<unsigned char>(in[offset + i]);
  return value;
}

}  // namespace ByteOrder
