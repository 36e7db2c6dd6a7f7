// The file calls: the input opened once through its directory, placement's
// up-front refusals, the pass into a private temporary in the result's
// directory, and the result named without ever replacing a file (or, with
// overwrite, placed over the input by placement's own orders).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

#include "capi/file_pass.hpp"
#include "capi/handles.hpp"
#include "container/layout.hpp"
#include "placement/exclusive_move.hpp"
#include "placement/final_attributes.hpp"
#include "placement/place_result.hpp"
#include "placement/rescue.hpp"
#include "placement/working_memory.hpp"
#include "rules/naming.hpp"

namespace corvexan::capi {
namespace {

using Path = std::array<char, sizeof(cvx_file_result::path)>;

// What one call works on, and what it has to say.
struct Call {
  Direction direction = Direction::encrypt;
  const KeyWords* key = nullptr;
  FileCallOptions options;
  cvx_file_result* result = nullptr;
  PlacementRequest request;
  std::optional<std::int32_t> length;  // decryption: the input's length field
};

cvx_status failed(Call& c, const os::Failure& why) {
  c.result->system_error = static_cast<int>(why.code);
  return CVX_E_IO;
}

cvx_status failed_now(Call& c) {
  return failed(c, os::last_failure());
}

// `dir_part` of the path given, then `name`, into the result's path.
bool set_path(Call& c, std::string_view dir_part, std::string_view name) {
  if (dir_part.size() + name.size() >= sizeof c.result->path) return false;
  std::memcpy(c.result->path, dir_part.data(), dir_part.size());
  std::memcpy(c.result->path + dir_part.size(), name.data(), name.size());
  c.result->path[dir_part.size() + name.size()] = '\0';
  return true;
}

std::string_view dir_part(const char* path) {
  return {path, os::last_component_start(path)};
}

// Another handle on the input's directory. Windows' layer has no duplicate
// of one: there the directory's path is opened again.
os::Directory input_dir_again(const Call& c) {
#ifdef _WIN32
  return os::open_directory_of(c.request.file);
#else
  return os::duplicate_directory(c.request.input_dir);
#endif
}

// The input's modification time on the result (not on Windows, whose layer
// has no call for it: the result keeps its own there).
void keep_time(const PlacementRequest& r) {
#ifndef _WIN32
  (void)os::set_modified_time(r.temp.fd, r.input.version);
#else
  (void)r;
#endif
}

bool read_options(const cvx_file_options* given, FileCallOptions& out) {
  if (given == nullptr) return true;
  if (given->size < sizeof(cvx_file_options)) return false;
  out.overwrite = given->overwrite != 0;
  out.output = given->output;
  out.threads = given->threads;
  out.progress = given->progress;
  out.user = given->user;
  out.cancel = given->cancel;
  return !(out.overwrite && out.output != nullptr);
}

// The input, opened never through a symbolic link, with what placement and
// its refusals need to know of it.
cvx_status open_input(Call& c, const char* path) {
  PlacementRequest& r = c.request;
  r.file = path;
  r.direction = c.direction;
  r.overwrite = c.options.overwrite;
  r.input_dir = os::open_directory_of(path);
  if (!r.input_dir) return failed_now(c);
  r.input_name = path + os::last_component_start(path);
  os::File fd = r.overwrite ? os::open_for_update(r.input_dir, r.input_name, false)
                            : os::open_for_probe(r.input_dir, r.input_name);
  os::FileStatus named;
  if (!fd) {
    const os::Failure why = os::last_failure();
    const bool link =
        os::status_of_name(r.input_dir, r.input_name, named) && named.kind == os::FileKind::symlink;
    return link ? CVX_E_REFUSED : failed(c, why);
  }
  os::FileStatus st;
  if (!os::status_of(fd, st) || !os::status_of_name(r.input_dir, r.input_name, named)) {
    return failed_now(c);
  }
  if (st.kind != os::FileKind::regular) return CVX_E_REFUSED;
  r.input = held_input(std::move(fd), st, named);
  return CVX_OK;
}

cvx_status refusal_status(PreflightRefusal refusal) {
  switch (refusal) {
    case PreflightRefusal::none:
      return CVX_OK;
    case PreflightRefusal::too_large:
      return CVX_E_TOO_LARGE;
    case PreflightRefusal::not_whole:
      return CVX_E_NOT_WHOLE;
    default:
      return CVX_E_REFUSED;
  }
}

void read_length_field(Call& c) {
  std::array<std::uint8_t, kLengthFieldBytes> field{};
  if (os::read_at(c.request.input.fd, field, 0) == static_cast<std::int64_t>(field.size())) {
    c.length = decode_length_field(field);
  }
}

// Where the result goes without overwrite: its directory and name, and its
// path in the result. Nothing is created.
struct Destination {
  os::Directory dir;
  const char* name = "";
  std::array<char, kComponentBytes> derived{};
};

// Whether the destination's name is taken already. Windows' layer cannot
// tell a free name for sure (name_exists is always true there): the entry's
// status says it, and the rename that never replaces catches the rest.
bool name_taken(const Destination& d) {
#ifdef _WIN32
  os::FileStatus st;
  return os::status_of_name(d.dir, d.name, st);
#else
  return os::name_exists(d.dir, d.name);
#endif
}

cvx_status find_destination(Call& c, const char* path, Destination& d) {
  if (c.options.output != nullptr) {
    d.dir = os::open_directory_of(c.options.output);
    if (!d.dir) return failed_now(c);
    d.name = c.options.output + os::last_component_start(c.options.output);
    if (!set_path(c, c.options.output, "")) return CVX_E_ARGUMENT;
  } else {
    const auto name = derived_component(c.request.input_name, c.direction);
    if (!name || name->size() >= d.derived.size()) return CVX_E_REFUSED;
    std::memcpy(d.derived.data(), name->stem.data(), name->stem.size());
    std::memcpy(d.derived.data() + name->stem.size(), name->suffix.data(), name->suffix.size());
    d.dir = input_dir_again(c);
    if (!d.dir) return failed_now(c);
    d.name = d.derived.data();
    if (!set_path(c, dir_part(path), d.name)) return CVX_E_ARGUMENT;
  }
  return name_taken(d) ? CVX_E_EXISTS : CVX_OK;
}

// A private temporary in `dir`: without a name where the system allows it
// and `unnamed` is asked, else under a fresh hidden name of its own.
struct Temporary {
  std::array<char, 40> name{};  // empty for an unnamed one
};

bool make_temporary(const os::Directory& dir, bool unnamed, os::File& file, Temporary& t) {
#ifndef _WIN32
  if (unnamed && os::create_unnamed(dir, file)) return true;
#else
  (void)unnamed;
#endif
  // Another call, here or in another process, may take a name first: the
  // exclusive creation tells, and the next one is tried.
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  auto seed = static_cast<unsigned long long>(now) ^ reinterpret_cast<std::uintptr_t>(&t);
  for (int attempt = 0; attempt < 64; ++attempt) {
    (void)std::snprintf(t.name.data(), t.name.size(), ".corvexan-%016llx.tmp", seed);
    const os::Created made = os::create_exclusive_locked(dir, t.name.data(), file);
    if (made == os::Created::ok) return true;
    if (made == os::Created::failed) break;
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  }
  t.name[0] = '\0';
  return false;
}

void drop_temporary(const os::Directory& dir, const Temporary& t, os::File& file,
                    os::FileIdentity id) {
  if (t.name[0] != '\0' && os::name_refers_to(dir, t.name.data(), id)) {
    (void)os::delete_open_file(dir, t.name.data(), file);
  }
  file.reset();
}

bool identity_of(const os::File& file, os::FileIdentity& id) {
  os::FileStatus st;
  if (!os::status_of(file, st)) return false;
  id = st.identity;
  return true;
}

cvx_status pass_status(Call& c, const FilePassEnd& p) {
  if (p.no_memory) return CVX_E_NO_MEMORY;
  if (p.end == PassEnd::stopped) return CVX_E_CANCELLED;
  if (p.end != PassEnd::done || !p.closed) return failed(c, p.why);
  if (c.options.cancelled()) return CVX_E_CANCELLED;
  return CVX_OK;
}

void fill_verdict(Call& c, const FilePassEnd& p) {
  if (c.direction != Direction::decrypt) return;
  const auto size = static_cast<std::uint64_t>(c.request.input.version.size);
  c.result->verdict = verdict_of(container_verdict(size, c.length, p.fill_zero), c.length);
}

// The rescue's path: beside the input, or in `other`'s directory part.
cvx_status rescued(Call& c, const Rescue& rescue, std::string_view other) {
  (void)set_path(c, rescue.in_input_dir ? dir_part(c.request.file) : other, rescue.name.data());
  return CVX_E_RESCUED;
}

// Without overwrite: the finished result gets the input's modification time
// and owner, is synced, takes its name without replacing one, then takes the
// input's mode and access list.
cvx_status name_result(Call& c, Destination& d, Temporary& t, os::FileIdentity id) {
  PlacementRequest& r = c.request;
  keep_time(r);
  give_input_owner(r);
  if (!os::sync(r.temp.fd)) return failed_now(c);
#ifndef _WIN32
  const os::Renamed named = t.name[0] == '\0'
                                ? os::link_unnamed(r.temp.fd, d.dir, d.name)
                                : os::rename_noreplace(d.dir, t.name.data(), d.dir, d.name);
#else
  const os::Renamed named = os::rename_noreplace(d.dir, t.name.data(), d.dir, d.name);
#endif
  if (named == os::Renamed::done_source_kept) {
    (void)os::delete_open_file(d.dir, t.name.data(), r.temp.fd);
  }
  os::Failure why = os::last_failure();
  // A file system without links or such a rename (exFAT, FAT): an exclusive
  // creation of the name, renamed over once it is checked to be the call's.
  const bool moved = named == os::Renamed::unsupported && t.name[0] != '\0' &&
                     move_exclusive(d.dir, t.name.data(), r.temp.fd, d.name, why);
  if (!moved && named != os::Renamed::done && named != os::Renamed::done_source_kept) {
    return why.kind == os::Failure::Kind::name_exists ? CVX_E_EXISTS : failed(c, why);
  }
  t.name[0] = '\0';  // it has its name now
  (void)apply_final_attributes(r, true);
  os::sync_directory(d.dir);
  if (os::name_refers_to(d.dir, d.name, id)) return CVX_OK;
  // Its name lost it at once: a copy from the descriptor, beside the input.
  os::FileStatus now;
  if (!os::status_of(r.temp.fd, now)) return failed_now(c);
  const WorkingMemory memory({});
  const Rescue copy = rescue_copy(r.temp.fd, now.version, r.input_dir, d.dir, memory.bytes());
  const std::string_view there =
      dir_part(c.options.output != nullptr ? c.options.output : c.request.file);
  return copy.state == Rescue::State::written ? rescued(c, copy, there)
                                              : failed(c, os::last_failure());
}

cvx_status beside(Call& c, const char* path) {
  Destination d;
  if (const cvx_status s = find_destination(c, path, d); s != CVX_OK) return s;
  Temporary t;
  os::FileIdentity id;
  if (!make_temporary(d.dir, true, c.request.temp.fd, t) || !identity_of(c.request.temp.fd, id)) {
    return failed_now(c);
  }
  const FilePassEnd p = run_file_pass(c.direction, *c.key, c.request.input.fd,
                                      c.request.input.version.size, c.request.temp.fd, c.options);
  fill_verdict(c, p);
  cvx_status s = pass_status(c, p);
  if (s == CVX_OK) s = name_result(c, d, t, id);
  if (s != CVX_OK && s != CVX_E_RESCUED) {
    drop_temporary(d.dir, t, c.request.temp.fd, id);
    c.result->path[0] = '\0';
  }
  return s;
}

bool is_placed(PlacementEnd end) {
  return end == PlacementEnd::placed || end == PlacementEnd::gained_hard_link ||
         end == PlacementEnd::written_during_wipe || end == PlacementEnd::old_file_rescued ||
         end == PlacementEnd::wiped_not_removed;
}

// Ends after which the input may be wiped or gone: the temporary may hold
// the only copy of its contents.
bool input_at_risk(const Call& c, PlacementEnd end) {
  const bool after_wipe =
      end == PlacementEnd::result_changed_after_wipe ||
      end == PlacementEnd::written_during_wipe_kept || end == PlacementEnd::remove_failed ||
      end == PlacementEnd::result_moved_after_wipe || end == PlacementEnd::temp_lost_during_wipe;
  const PlacementRequest& r = c.request;
  return after_wipe || !os::name_refers_to(r.input_dir, r.input_name, r.input.file);
}

cvx_status placement_status(Call& c, const PlacementOutcome& o, Temporary& t, os::FileIdentity id) {
  PlacementRequest& r = c.request;
  if (is_placed(o.end)) {
    (void)set_path(c, r.file, "");
    return CVX_OK;
  }
  if (o.result_rescue.state == Rescue::State::written) {
    return rescued(c, o.result_rescue, dir_part(r.file));
  }
  // The result changed once it had the input's name: the old file was kept,
  // under a rescue's name or the temporary's.
  if (o.end == PlacementEnd::result_changed_after_placing) {
    if (o.old_kept.state == Rescue::State::written) return rescued(c, o.old_kept, dir_part(r.file));
    (void)set_path(c, dir_part(r.file), t.name.data());
    return CVX_E_RESCUED;
  }
  if (input_at_risk(c, o.end)) {
    // Kept where it is: the caller finds it at the temporary's name.
    if (os::name_refers_to(r.temp_dir, t.name.data(), id)) {
      (void)set_path(c, dir_part(r.file), t.name.data());
      return CVX_E_RESCUED;
    }
    return failed(c, o.why);
  }
  drop_temporary(r.temp_dir, t, r.temp.fd, id);
  if (o.end == PlacementEnd::input_changed) return CVX_E_REFUSED;
  return o.why.code != 0 ? failed(c, o.why) : CVX_E_IO;
}

// With overwrite: placement's own orders, from a named private temporary in
// the input's directory.
cvx_status over_input(Call& c) {
  PlacementRequest& r = c.request;
  r.temp_dir = input_dir_again(c);
  if (!r.temp_dir) return failed_now(c);
  Temporary t;
  os::FileIdentity id;
  if (!make_temporary(r.temp_dir, false, r.temp.fd, t) || !identity_of(r.temp.fd, id)) {
    return failed_now(c);
  }
  r.temp_named = true;
  r.temp_name = t.name.data();
  r.temp.identity = id;
  const FilePassEnd p =
      run_file_pass(c.direction, *c.key, r.input.fd, r.input.version.size, r.temp.fd, c.options);
  fill_verdict(c, p);
  if (const cvx_status s = pass_status(c, p); s != CVX_OK) {
    drop_temporary(r.temp_dir, t, r.temp.fd, id);
    return s;
  }
  keep_time(r);
  record_pass_result(r);
  return placement_status(c, place_result(r), t, id);
}

// A path given in the result's own memory (the path of an earlier result),
// copied before the result is cleared.
const char* outside(const char* text, const cvx_file_result* result, Path& copy) {
  const auto* start = reinterpret_cast<const char*>(result);
  const std::less<const char*> before;  // a total order, for pointers into other objects too
  if (text == nullptr || result == nullptr || before(text, start) ||
      !before(text, start + sizeof *result)) {
    return text;
  }
  const char* end = std::find(text, start + sizeof *result, '\0');
  std::copy(text, std::min(end, text + (copy.size() - 1)), copy.begin());
  return copy.data();
}

cvx_status file_call(Direction direction, const cvx_key* key, const char* path,
                     const cvx_file_options* options, cvx_file_result* result) {
  cvx_file_result ignored;
  Call c;
  Path path_copy{}, output_copy{};
  path = outside(path, result, path_copy);
  c.direction = direction;
  c.result = result != nullptr ? result : &ignored;
  const bool options_read = read_options(options, c.options);
  c.options.output = outside(c.options.output, result, output_copy);
  std::memset(c.result, 0, sizeof *c.result);
  c.result->verdict.length = std::numeric_limits<std::int64_t>::min();
  c.result->verdict.fill = -1;
  if (!options_read || key == nullptr || path == nullptr || *path == '\0') return CVX_E_ARGUMENT;
  c.key = &key->schedules.value.words;
  if (const cvx_status s = open_input(c, path); s != CVX_OK) return s;
  read_length_field(c);
  if (direction == Direction::decrypt) {
    const auto size = static_cast<std::uint64_t>(c.request.input.version.size);
    c.result->verdict = verdict_of(container_verdict(size, c.length, std::nullopt), c.length);
  }
  if (c.options.overwrite) c.request.temp_named = false;
  os::Failure why;
  if (const cvx_status s = refusal_status(preflight(c.request, why)); s != CVX_OK) return s;
  return c.options.overwrite ? over_input(c) : beside(c, path);
}

}  // namespace
}  // namespace corvexan::capi

extern "C" {

cvx_status cvx_encrypt_file(const cvx_key* key, const char* path, const cvx_file_options* options,
                            cvx_file_result* result) {
  return corvexan::capi::file_call(corvexan::Direction::encrypt, key, path, options, result);
}

cvx_status cvx_decrypt_file(const cvx_key* key, const char* path, const cvx_file_options* options,
                            cvx_file_result* result) {
  return corvexan::capi::file_call(corvexan::Direction::decrypt, key, path, options, result);
}

}  // extern "C"
