// Zeroing of secrets (key material, plain text in buffers, the pass phrase)
// that the optimiser is not allowed to drop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace corvexan {

inline void secure_wipe(void* data, std::size_t size) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  // The library's memset (whole vector stores: a byte at a time cost every
  // small file of a batch run more than its cipher), then an empty asm that
  // may read the bytes, so the compiler cannot drop the stores as dead.
  std::memset(data, 0, size);
  __asm__ __volatile__("" : : "r"(data) : "memory");
#else
  auto* p = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
#endif
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The length of a string that holds a secret, read one byte at a time: a C
// library's strlen loads whole vector registers of the bytes around it, which
// outlive the call and can be saved where no wipe reaches.
inline std::size_t secret_length(const char* text) noexcept {
  const volatile char* p = text;
  std::size_t n = 0;
  while (p[n] != '\0') ++n;
  return n;
}

// Zeroes a string that holds a secret up to its terminating NUL, one byte at a
// time for the same reason.
inline void secure_wipe_string(char* text) noexcept {
  volatile char* p = text;
  for (std::size_t i = 0; p[i] != '\0'; ++i) p[i] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Zeroes `Bytes` of the stack just below the caller's frame: an array in a
// frame of its own, never inlined, so that it lies where the caller's callees
// will put theirs.
template <std::size_t Bytes>
[[gnu::noinline]] void wipe_stack_below() noexcept {
  unsigned char area[Bytes];
  secure_wipe(area, sizeof area);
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
