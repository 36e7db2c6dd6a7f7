// The passes for an input small enough to be held whole: one read of its
// descriptor into the caller's buffer, the cipher in memory, one write of the
// result. The same bytes as the stream passes for a file that stays as it
// was found, without a stream, a seek or a look at the file per pass: what a
// run over many small files spends most of its time on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/direction.hpp"
#include "container/container.hpp"
#include "os/os.hpp"

namespace corvexan {

// Whether an input of `size` bytes, as the caller found it, fits `buffer_bytes`
// of buffer together with its length field and last block.
bool fits_whole(Direction direction, std::int64_t size, std::size_t buffer_bytes);

// Runs the pass from `in`, read from its start, into the empty file `out`,
// written from its start, through `buffer`; an input that does not fit (see
// fits_whole) is not read, and ends as read_failed.
// Exactly `size` bytes are read, fewer where the file ends before; the caller
// checks afterwards that the file has not changed. Encryption writes `size`
// as the length field. The progress is reported once, before the write, and
// may stop the pass there. The part of the buffer that held data is wiped.
PassEnd encrypt_whole(const os::File& in, std::int64_t size, const os::File& out,
                      std::span<const uint16, 8> key, const PassProgress& progress,
                      std::span<std::uint8_t> buffer);
PassEnd decrypt_whole(const os::File& in, std::int64_t size, const os::File& out,
                      std::span<const uint16, 8> key, const PassProgress& progress,
                      std::span<std::uint8_t> buffer, DecryptionSummary& summary);

}  // namespace corvexan
