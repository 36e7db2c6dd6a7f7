// The refusals made before anything is touched, in the order every caller
// meets them.
#include <array>

#include "container/container.hpp"
#include "container/layout.hpp"
#include "placement/place_result.hpp"
#include "placement/working_memory.hpp"

namespace corvexan {
namespace {

// Overwrite mode wipes the file it opened and removes the name it was given:
// both must be the one file, with no other name to be left holding '0's.
PreflightRefusal unfit_for_overwrite(const PlacementRequest& r) {
  const InputFile& input = r.input;
  if (input.name_kind == os::FileKind::symlink) return PreflightRefusal::symbolic_link;
  if (input.name != input.file) return PreflightRefusal::name_replaced;
  if (input.links > 1) return PreflightRefusal::hard_links;
  return PreflightRefusal::none;
}

// Overwrite mode ends by removing the input's name from its directory and
// giving it to the temporary from its own: both must be possible. An
// overlay's files have another device than their directory; a bind mount the
// same. A temporary's directory that could not be opened shows its failure
// when the temporary cannot be made there.
PreflightRefusal cannot_finish(const PlacementRequest& r) {
  if (!os::may_remove_from(r.input_dir, r.input.owner)) return PreflightRefusal::not_removable;
  const os::Directory& temp_dir = r.temp_directory();
  if (temp_dir && !os::same_mount(temp_dir, r.input_dir)) {
    return PreflightRefusal::other_file_system;
  }
  if (os::held_open_elsewhere(r.input_dir, r.input_name)) return PreflightRefusal::held_open;
  return PreflightRefusal::none;
}

// The container layout: a length L >= 0, then floor(L / 8) + 1 whole blocks.
bool holds_whole_container(const InputFile& input) {
  std::array<std::uint8_t, kLengthFieldBytes> field{};
  if (os::read_at(input.fd, field, 0) != static_cast<std::int64_t>(field.size())) return false;
  return container_verdict(static_cast<std::uint64_t>(input.version.size),
                           decode_length_field(field), std::nullopt)
             .form == ContainerForm::whole;
}

// Where the order is wipe first, whether the file system renames the result
// over the reserved name (overwrite_can_take_name).
PreflightRefusal rename_refused(const PlacementRequest& r, os::Failure& why) {
  const os::Directory& temp_dir = r.temp_directory();
  const WorkingMemory memory(r.scratch);
  if (!temp_dir || overwrite_can_take_name(temp_dir, r.input_dir, why, memory.chars())) {
    return PreflightRefusal::none;
  }
  return why.kind == os::Failure::Kind::other_file_system ? PreflightRefusal::other_file_system
                                                          : PreflightRefusal::no_rename_over;
}

}  // namespace

PreflightRefusal preflight(const PlacementRequest& r, os::Failure& why) {
  if (r.overwrite) {
    if (const auto refusal = unfit_for_overwrite(r); refusal != PreflightRefusal::none) {
      return refusal;
    }
    if (const auto refusal = cannot_finish(r); refusal != PreflightRefusal::none) return refusal;
  }
  if (os::lock_exclusive(r.input.fd) == os::LockResult::busy) return PreflightRefusal::locked;
  const bool encrypting = r.direction == Direction::encrypt;
  if (encrypting && r.input.version.size > kMaxPlainLength) return PreflightRefusal::too_large;
  if (!encrypting && r.overwrite && !holds_whole_container(r.input)) {
    return PreflightRefusal::not_whole;
  }
  // Last, as it makes and removes scratch files.
  return r.overwrite ? rename_refused(r, why) : PreflightRefusal::none;
}

}  // namespace corvexan
