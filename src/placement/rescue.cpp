/*
 * Saves a file held open into a numbered temporary name, trying one directory and then another.
 * rescue_copy splits the caller's memory into two buffers and hands them to rescue_into, which
 * creates the name, copies, syncs and compares the bytes. The source's version is checked before
 * and after the copying, so that a file being written to is not kept as a good copy. The outcome
 * goes back in Rescue, whose name is filled only on success.
 */
#include "placement/rescue.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "placement/zero_wipe.hpp"

namespace corvexan {
namespace {

// The caller's working memory in two halves: one chunk from each of two files.
struct Buffers {
  std::span<std::uint8_t> a;
  std::span<std::uint8_t> b;
};

// The halves are equal, since same_bytes cuts from b as many bytes as it read into a. An odd last
// byte goes unused: 9 bytes give 4 and 4.
Buffers halves(std::span<std::uint8_t> memory) {
  const std::size_t half = memory.size() / 2;
  return {memory.first(half), memory.subspan(half, half)};
}

// Short reads are fine, as offset moves by what was read, but an end of file before `size` fails.
// A read is not cut at `size`: with size 10 and a file grown to 12, 12 bytes are copied, and the
// size check in rescue_into refuses them.
bool copy_all(const os::File& from, const os::File& to, std::int64_t size, const Buffers& buf) {
  for (std::int64_t offset = 0; offset < size;) {
    const std::int64_t got = os::read_at(from, buf.a, offset);
    if (got <= 0) return false;
    const std::span<const std::uint8_t> data(buf.a.data(), static_cast<std::size_t>(got));
    if (os::write_at(to, data, offset) != got) return false;
    offset += got;
  }
  return os::sync(to);
}

bool same_bytes(const os::File& a, const os::File& b, std::int64_t size, const Buffers& buf) {
  for (std::int64_t offset = 0; offset < size;) {
    const std::int64_t got = os::read_at(a, buf.a, offset);
    // A shorter read from b than from a counts as a difference.
    if (got <= 0 || os::read_at(b, buf.b.first(static_cast<std::size_t>(got)), offset) != got) {
      return false;
    }
    if (std::memcmp(buf.a.data(), buf.b.data(), static_cast<std::size_t>(got)) != 0) return false;
    offset += got;
  }
  return true;
}

// A status that cannot be read counts as changed.
bool still(const os::File& file, const os::FileVersion& expected) {
  os::FileStatus st;
  return os::status_of(file, st) && st.version == expected;
}

// The copy made whole in one directory; false leaves nothing there, with
// `all_taken` set when every numbered name was.
bool rescue_into(const os::File& from, const os::FileVersion& expected, const os::Directory& dir,
                 Rescue& out, const Buffers& buffers, bool& all_taken, bool& all_changed) {
  if (buffers.a.empty()) return false;
  os::File copy;
  const os::Created created = create_numbered(dir, out.name, copy);
  // Stays true only while each creation tried so far has found every name taken.
  all_taken = all_taken && created == os::Created::name_taken;
  if (created != os::Created::ok) return false;
  if (!still(from, expected)) {
    // Tells rescue_copy not to try the second directory, where the same source would be refused
    // again.
    all_changed = true;
    (void)os::delete_open_file(dir, out.name.data(), copy);
    return false;
  }
  os::FileStatus made;
  if (still(from, expected) && copy_all(from, copy, expected.size, buffers) &&
      still(from, expected) && same_bytes(from, copy, expected.size, buffers) &&
      os::status_of(copy, made) && made.version.size == expected.size) {
    // The file's own sync does not cover its new entry in the directory.
    os::sync_directory(dir);
    return true;
  }
  (void)wipe_with_zero_bytes(copy, expected.size);
  (void)os::delete_open_file(dir, out.name.data(), copy);
  return false;
}

}  // namespace

void number_name(int n, NumberedName& name) {
  (void)std::snprintf(name.data(), name.size(), "tempfile.%03d", n);
}

os::Created create_numbered(const os::Directory& dir, NumberedName& name, os::File& out) {
  for (int n = 1; n <= kMaxNumbered; ++n) {
    number_name(n, name);
    const os::Created created = os::create_exclusive_locked(dir, name.data(), out);
    // Only a taken name moves on to the next number; any other failure ends the search at once.
    if (created != os::Created::name_taken) return created;
  }
  return os::Created::name_taken;
}

Rescue rescue_copy(const os::File& from, const os::FileVersion& expected,
                   const os::Directory& first, const os::Directory& second,
                   std::span<std::uint8_t> memory) {
  const Buffers buffers = halves(memory);
  Rescue rescue;
  rescue.state = Rescue::State::written;
  bool all_taken = true;
  bool changed = false;
  if (first && rescue_into(from, expected, first, rescue, buffers, all_taken, changed)) {
    return rescue;
  }
  rescue.in_input_dir = true;
  if (!changed && second &&
      rescue_into(from, expected, second, rescue, buffers, all_taken, changed)) {
    return rescue;
  }
  // A changed source outranks the other outcomes, and no_free_name needs both directories to be
  // open.
  rescue.state = changed                        ? Rescue::State::changed
                 : first && second && all_taken ? Rescue::State::no_free_name
                                                : Rescue::State::failed;
  // The search leaves the last name it tried here, which belongs to no rescue.
  rescue.name = {};
  return rescue;
}

}  // namespace corvexan
