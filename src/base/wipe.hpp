// Zeroing of secrets (key material, plain text in buffers, the pass phrase)
// that the optimiser is not allowed to drop.
#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>

namespace corvexan {

inline void secure_wipe(void* data, std::size_t size) noexcept {
  auto* p = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

template <class T>
requires std::is_trivially_copyable_v<T>
inline void secure_wipe(T& object) noexcept {
  secure_wipe(&object, sizeof object);
}

// Owns a value holding key material and wipes it on every way out of its scope,
// including the unwinding of a fatal error.
template <class T>
requires std::is_trivially_copyable_v<T>
class Secret {
 public:
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { secure_wipe(value); }

  T value{};
};

}  // namespace corvexan
