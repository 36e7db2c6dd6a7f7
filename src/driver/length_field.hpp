// The container's 4-byte little-endian signed length field.
#pragma once

#include <cstdint>
#include <cstdio>

namespace corvexan {

// A container without its length field is garbage, so a failed write is fatal.
void write_length_field(std::int32_t length, std::FILE* out);

// A short field leaves the rest of the container empty, so nothing is
// written whatever the partly read field holds. A failed read is fatal.
std::int32_t read_length_field(std::FILE* in);

}  // namespace corvexan
