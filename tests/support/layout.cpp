/*
 * Predicts container sizes, word counts and progress dots by plain integer arithmetic, the later
 * functions building on padded_size() where padding is involved.
 */
#include "layout.hpp"

namespace corvexan::test {

std::uint64_t padded_size(std::uint64_t n) {
  return 8 * (n / 8 + 1);
}

std::uint64_t container_size(std::uint64_t n) {
  return 4 + padded_size(n);
}

std::uint64_t words_of_plain(std::uint64_t n) {
  return padded_size(n) / 2;
}

std::uint64_t words_of_container(std::uint64_t container_bytes) {
  // Below 4 bytes the unsigned subtraction would wrap; a lone odd byte is dropped, so 517 gives
  // 256.
  return container_bytes >= 4 ? (container_bytes - 4) / 2 : 0;
}

std::string dots_for_words(std::uint64_t words) {
  return std::string(static_cast<std::size_t>((words + 255) / 256), '.');
}

}  // namespace corvexan::test
