#include "batch/verdict.hpp"

#include "base/wipe.hpp"

namespace corvexan::batch {

bool fill_decrypts_to_zero(std::span<const std::uint8_t, 8> stored, unsigned fill_bytes,
                           std::span<const uint16, 8> key) {
  Secret<IDEAkey> Z;
  Secret<IDEAkey> DK;
  en_key_idea(key, Z.value);
  de_key_idea(Z.value, DK.value);
  // Cipher words are stored low byte first; plain words leave high byte first.
  Secret<Block> in;
  Secret<Block> out;
  for (std::size_t i = 0; i < 4; ++i) {
    in.value[i] = static_cast<uint16>(stored[2 * i] | stored[2 * i + 1] << 8);
  }
  cipher_idea(in.value, out.value, DK.value);
  bool zero = true;
  for (unsigned b = 8 - fill_bytes; b < 8; ++b) {
    const uint16 word = out.value[b / 2];
    const auto byte = static_cast<std::uint8_t>(b % 2 == 0 ? word >> 8 : word & 0xFF);
    zero = zero && byte == 0;
  }
  return zero;
}

const char* verdict_name(ContainerForm form) {
  switch (form) {
    case ContainerForm::not_a_container:
      return "not a container";
    case ContainerForm::cut:
      return "cut";
    case ContainerForm::whole:
      return "whole";
    case ContainerForm::extra_bytes:
      return "extra bytes";
  }
  return "not a container";
}

}  // namespace corvexan::batch
