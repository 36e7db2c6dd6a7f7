// Clearing of the registers that string routines and vectorised code leave
// secrets in.
#pragma once

namespace corvexan {

// Zeroes every vector register a called function may change (on x86-64
// outside Windows all of them: xmm/ymm/zmm0-31 and the mask registers k0-k7,
// as far as the CPU and the OS enable them; on AArch64 v0-v7, v16-v31 and the
// upper halves of v8-v15). A register image saved later (a signal frame, the
// dynamic linker's lazy binding, a thread started with the caller's
// registers) then holds zeros, not the bytes the registers last carried.
// Does nothing on instruction sets without such registers.
void clear_vector_registers() noexcept;

}  // namespace corvexan
