#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ByteOrder {

// Appends the low `bytes` bytes (1 to 8) of `value`, most significant first.
void appendBigEndian(std::string& out, uint64_t value, int bytes);

// The number of the `bytes` bytes (1 to 8) at `offset`, most significant first. Expects the bytes
// to be there.
uint64_t readBigEndian(std::string_view in, std::size_t offset, int bytes);

}  // namespace ByteOrder
