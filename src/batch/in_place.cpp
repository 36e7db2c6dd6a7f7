#include "batch/in_place.hpp"

#include <array>

#include "batch/attributes.hpp"

namespace corvexan::batch {
namespace {

using Kind = InPlaceOutcome::Kind;

std::string system_reason() {
  return os::last_failure().text.data();
}

bool input_unchanged(const InPlaceFiles& f) {
  os::FileStatus now;
  return os::status_of(f.input, now) && now.version == f.before.version &&
         now.links == f.before.links;
}

// Every byte the pass read overwritten with '0', through the open input.
bool wipe(const InPlaceFiles& f) {
  std::array<std::uint8_t, 64 * 1024> zeros{};
  zeros.fill('0');
  for (std::int64_t at = 0; at < f.before.version.size;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
        f.before.version.size - at, static_cast<std::int64_t>(zeros.size())));
    if (os::write_at(f.input, std::span<const std::uint8_t>(zeros.data(), n), at) !=
        static_cast<std::int64_t>(n)) {
      return false;
    }
    at += static_cast<std::int64_t>(n);
  }
  return os::sync(f.input);
}

void add_note(std::string& notes, const std::string& note) {
  notes += (notes.empty() ? "" : "; ") + note;
}

// Both names as the exchange left them, or an undo.
bool exchanged_as_meant(const InPlaceFiles& f) {
  return os::name_refers_to(f.dir, f.name, f.temp_identity) &&
         os::name_refers_to(f.dir, f.temp_name, f.before.identity) && input_unchanged(f);
}

}  // namespace

InPlaceOutcome replace_in_place(const InPlaceFiles& f) {
  (void)os::give_owner(f.temp, f.before.owner, f.before.group);
  if (!os::sync(f.temp))
    return {Kind::failed, "the result could not be synced: " + system_reason(), {}};
  if (!input_unchanged(f) || !os::name_refers_to(f.dir, f.name, f.before.identity) ||
      !os::name_refers_to(f.dir, f.temp_name, f.temp_identity)) {
    return {Kind::changed, "it changed or was replaced during the run: it was left as it was", {}};
  }
  // The old file is private for the moments it sits at the temporary's name.
  (void)os::set_permissions(f.input, os::kPrivateMode);
  const os::Renamed swapped = os::exchange(f.dir, f.temp_name, f.dir, f.name);
  if (swapped != os::Renamed::done) {
    (void)os::set_permissions(f.input, f.before.full_mode);
    if (swapped == os::Renamed::unsupported) {
      return {Kind::unsupported,
              "its file system cannot exchange two names, which --in-place needs: it was left as "
              "it was",
              {}};
    }
    return {Kind::failed, "the result could not take its name: " + system_reason(), {}};
  }
  if (!exchanged_as_meant(f)) {
    (void)os::exchange(f.dir, f.temp_name, f.dir, f.name);
    (void)os::set_permissions(f.input, f.before.full_mode);
    return {Kind::changed, "it changed or was replaced during the run: it was left as it was", {}};
  }
  InPlaceOutcome out{Kind::placed, {}, {}};
  out.note = give_attributes(f.temp, f.before, f.access);
  (void)os::sync(f.temp);
  os::sync_directory(f.dir);
  if (!wipe(f)) {
    add_note(out.note, "its old contents could not all be overwritten: they may be recoverable");
  }
  if (os::name_refers_to(f.dir, f.temp_name, f.before.identity) &&
      !os::delete_open_file(f.dir, f.temp_name, f.input)) {
    add_note(out.note, std::string("the wiped old file could not be removed from ") + f.temp_name);
  }
  os::sync_directory(f.dir);
  return out;
}

}  // namespace corvexan::batch
