// Instruction sets without vector registers that string routines use here
// (WebAssembly, and targets not yet covered): nothing to clear.
#if !defined(__x86_64__) && !defined(__i386__) && !defined(__aarch64__)
#include "base/registers.hpp"

namespace corvexan {

void clear_vector_registers() noexcept {}

}  // namespace corvexan
#endif
