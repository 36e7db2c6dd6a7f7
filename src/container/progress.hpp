// Progress dots: counting a pass's words from 0, one dot before word 0, 256,
// 512 and so on, printed while `noisy` is set.
#pragma once

#include <cstdint>

namespace corvexan {

class Progress {
 public:
  // Accounts for the next `words` words, printing the dots they cross at once.
  void advance(std::uint64_t words);

 private:
  std::uint64_t count_ = 0;
};

}  // namespace corvexan
