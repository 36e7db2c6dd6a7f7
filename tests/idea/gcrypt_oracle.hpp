// libgcrypt's IDEA in ECB mode as an independent oracle for tests. Only
// available when CORVEXAN_HAVE_GCRYPT is set; tests skip their oracle checks
// otherwise.
#pragma once

namespace corvexan::oracle {

// The message of tests whose oracle is missing.
inline constexpr const char* kNoGcrypt = "libgcrypt not available; oracle check skipped";

}  // namespace corvexan::oracle

#if CORVEXAN_HAVE_GCRYPT

#include <gcrypt.h>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvexan::oracle {

// Initialises the library once; secure memory is not needed for tests and
// would only print warnings.
inline void init_gcrypt() {
  static const bool done = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

// IDEA-ECB under a key given as 8 words, word 0 the most significant, which
// is the big-endian 16-byte key libgcrypt takes.
class GcryptIdea {
 public:
  explicit GcryptIdea(std::span<const std::uint16_t, 8> key) {
    init_gcrypt();
    check(gcry_cipher_open(&handle_, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 0), "open");
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
      bytes[2 * i] = static_cast<std::uint8_t>(key[i] >> 8);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(key[i]);
    }
    check(gcry_cipher_setkey(handle_, bytes.data(), bytes.size()), "setkey");
  }
  GcryptIdea(const GcryptIdea&) = delete;
  GcryptIdea& operator=(const GcryptIdea&) = delete;
  ~GcryptIdea() { gcry_cipher_close(handle_); }

  // `data` must be a whole number of 8-byte blocks.
  std::vector<std::uint8_t> encrypt(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(data.size());
    if (!data.empty()) {
      check(gcry_cipher_encrypt(handle_, out.data(), out.size(), data.data(), data.size()),
            "encrypt");
    }
    return out;
  }

  // One block as 4 words, each big-endian on the byte side.
  std::array<std::uint16_t, 4> encrypt_block(std::span<const std::uint16_t, 4> words) {
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < 4; ++i) {
      bytes[2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(words[i]);
    }
    const std::vector<std::uint8_t> c = encrypt(bytes);
    std::array<std::uint16_t, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
      out[i] = static_cast<std::uint16_t>(c[2 * i] << 8 | c[2 * i + 1]);
    }
    return out;
  }

 private:
  static void check(gcry_error_t err, const char* what) {
    if (err != 0) {
      throw std::runtime_error(std::string("libgcrypt IDEA ") + what + ": " + gcry_strerror(err));
    }
  }

  gcry_cipher_hd_t handle_ = nullptr;
};

}  // namespace corvexan::oracle

#endif  // CORVEXAN_HAVE_GCRYPT
