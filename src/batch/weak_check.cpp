/*
 * Judges a pass phrase by the zero fill at the end of containers, and words the refusals that
 * follow. A probe reads just the length field and the last block, so its cost does not grow with
 * the file. The tree check runs that probe on the files a walk hands it and adds up their fill
 * bits, until one fails or the caller stops it. Its answer can then stand in for a fill too short
 * to count alone.
 */
#include "batch/weak_check.hpp"

#include <array>

#include "batch/walk.hpp"
#include "container/layout.hpp"
#include "container/transforms.hpp"

namespace corvexan::batch {

FillProbe probe_fill(const os::File& file, std::int64_t size, const IDEAkey& DK) {
  FillProbe probe;
  std::array<std::uint8_t, kLengthFieldBytes> field{};
  const std::int64_t got = os::read_at(file, field, 0);
  if (got < 0) {
    probe.state = FillProbe::State::unreadable;
    return probe;
  }
  // Too short to hold a length field: the probe keeps its initial not_whole, which is no failure.
  if (got != static_cast<std::int64_t>(field.size())) return probe;
  const std::int32_t length = decode_length_field(field);
  const ContainerVerdict layout =
      container_verdict(static_cast<std::uint64_t>(size), length, std::nullopt);
  // The offset below comes from the announced length, so that length must first agree with the
  // file's size.
  if (layout.form != ContainerForm::whole) return probe;
  std::array<std::uint8_t, kBlockBytes> stored{};
  const auto offset = static_cast<std::int64_t>(last_block_offset(length));
  // The size said this block is there, so a short read counts as unreadable, not as not_whole.
  if (os::read_at(file, stored, offset) != static_cast<std::int64_t>(stored.size())) {
    probe.state = FillProbe::State::unreadable;
    return probe;
  }
  probe.fill_bytes = layout.fill_bytes;
  probe.state = last_block_fill_is_zero(DK, length, stored) ? FillProbe::State::opens
                                                            : FillProbe::State::fails;
  return probe;
}

bool tree_confirms_phrase(const Request& request, const IDEAkey& DK,
                          const std::atomic<bool>& stop) {
  // Handed to the walk in place of `stop`, which is read-only here: a failed fill and the caller's
  // stop both end the walk through it.
  std::atomic<bool> done{false};
  bool failed = false;
  unsigned long long bits = 0;
  const WalkSink sink{.work =
                          [&](WorkItem item, std::int64_t) {
                            if (stop.load()) done.store(true);
                            if (done.load()) return;
                            const os::File fd = os::open_for_probe(*item.dir, item.name.c_str());
                            os::FileStatus st;
                            if (!fd || !os::status_of(fd, st)) return;  // its job says why
                            if (st.kind != os::FileKind::regular) return;
                            const FillProbe probe = probe_fill(fd, st.version.size, DK);
                            if (probe.state == FillProbe::State::fails) {
                              failed = true;
                              done.store(true);
                            } else if (probe.state == FillProbe::State::opens) {
                              // Fills of 1 and 3 bytes give 8 + 24 = 32 bits, just enough; files
                              // not whole or unreadable add none.
                              bits += 8ULL * probe.fill_bytes;
                            }
                          },
                      .outcome = [](FileOutcome) {}};
  // The same walk, as check makes it: it writes nothing and clears nothing.
  Request reading = request;
  reading.command = Command::check;
  reading.in_place = false;
  (void)walk(reading, sink, done);
  // A stopped walk has seen only part of the files, so its bits do not count; a run without
  // containers has 0 and confirms nothing.
  return !failed && !stop.load() && bits >= kTrustedFillBits;
}

std::string weak_check_refusal(unsigned fill_bytes, bool run_confirms, bool accepted) {
  // A fill of 4 bytes gives 32 bits and passes alone; 3 bytes give 24 and need the run or the
  // caller's acceptance.
  if (accepted || run_confirms || 8 * fill_bytes >= kTrustedFillBits) return {};
  return "not replaced: its check rests on a fill of " + std::to_string(fill_bytes) +
         (fill_bytes == 1 ? " byte" : " bytes") +
         ", which a wrong pass phrase passes 1 time in 2^" + std::to_string(8 * fill_bytes) +
         ", and the containers of this run do not together confirm the phrase; it was left as it "
         "was: "
         "decrypt it with -o, or give --accept-weak-check to replace it anyway";
}

std::string wrong_phrase_reason(unsigned fill_bytes) {
  return "the pass phrase is probably wrong for it: its last block did not decrypt to its zero "
         "fill, which the right phrase always gives and a wrong one 1 time in 2^" +
         std::to_string(8 * fill_bytes) + ", so nothing was written";
}

}  // namespace corvexan::batch
