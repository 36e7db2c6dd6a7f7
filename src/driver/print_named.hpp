// Messages that carry a file name. On a terminal the name is shown without
// its control characters, so that a name cannot move the cursor, retitle the
// window or hide text: each becomes '?', as ls shows them. Into a pipe or a
// file the name is printed as given, so scripts keep its bytes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string_view>

namespace corvexan {

// Prints `format` to standard output, its one "%s" filled with `name`.
void print_named(const char* format, std::string_view name);

// The same with the name in parts printed one after another (no string built).
void print_named_parts(const char* format, std::initializer_list<std::string_view> parts);

// The same into `out`, with the name shown as on a terminal when `terminal`.
void print_named_to(std::FILE* out, bool terminal, const char* format,
                    std::initializer_list<std::string_view> parts);

// The message made in `buffer` instead, cut to fit and NUL-terminated, for
// bytes written later past the stream (the interrupt notice); the bytes made.
std::size_t format_named(std::span<char> buffer, const char* format, std::string_view name);

}  // namespace corvexan
