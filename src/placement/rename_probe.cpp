// Whether overwrite mode can give the result the input's name where it must
// wipe the input first: found on two empty scratch files before the input is
// touched, never from the input itself.
#include "placement/place_result.hpp"
#include "placement/rescue.hpp"
#include "placement/working_memory.hpp"

namespace corvexan {
namespace {

// An empty file of the probe's in `dir`, named while it refers to the file made.
struct Scratch {
  const os::Directory& dir;
  NumberedName name{};
  os::File file;
  os::FileIdentity identity;
  bool made = false;

  bool make() {
    if (create_numbered(dir, name, file) != os::Created::ok) return false;
    os::FileStatus st;
    if (!os::status_of(file, st)) {
      (void)os::delete_open_file(dir, name.data(), file);
      return false;
    }
    identity = st.identity;
    made = true;
    return true;
  }
  bool named(const os::FileIdentity& id) const { return os::name_refers_to(dir, name.data(), id); }
  void remove() { (void)os::delete_open_file(dir, name.data(), file); }
};

// The steps the order takes at its end: `a` renamed over the reserved `b`,
// or, where no rename replaces a name, `b` removed and `a` renamed to it.
// `b.made` is cleared once its file may be gone: its identity, let go with
// its descriptor, may then pass to a file another run makes (a batch's jobs
// probe one directory at once).
bool renamed_over(Scratch& a, Scratch& b, os::Failure& why) {
  b.file.reset();  // as the reservation is let go before the rename over it
  os::Renamed renamed = os::rename_replacing(a.dir, a.name.data(), a.file, b.dir, b.name.data());
  if (renamed == os::Renamed::unsupported) {
    if (b.named(b.identity)) b.remove();
    b.made = false;
    renamed = os::rename_noreplace(a.dir, a.name.data(), b.dir, b.name.data());
  }
  if (renamed != os::Renamed::done && renamed != os::Renamed::done_source_kept) {
    why = os::last_failure();
    return false;
  }
  b.made = false;
  if (b.named(a.identity)) return true;
  why = os::Failure{};
  return false;
}

}  // namespace

bool overwrite_can_take_name(const os::Directory& temp_dir, const os::Directory& input_dir,
                             os::Failure& why) {
  const WorkingMemory memory({});
  return overwrite_can_take_name(temp_dir, input_dir, why, memory.chars());
}

bool overwrite_can_take_name(const os::Directory& temp_dir, const os::Directory& input_dir,
                             os::Failure& why, std::span<char> scratch) {
  if (os::replaced_file_stays_open(input_dir, scratch)) return true;
  Scratch a{temp_dir, {}, {}, {}, false};
  Scratch b{input_dir, {}, {}, {}, false};
  bool fit = a.make() && b.make();
  if (!fit) why = os::last_failure();
  fit = fit && renamed_over(a, b, why);
  // The probe's files go wherever a name still leads to one: `a`'s by its
  // identity, which its open descriptor keeps its own; `b`'s only while
  // nothing was renamed over it.
  if (a.made && b.named(a.identity)) b.remove();
  if (b.made && b.named(b.identity)) b.remove();
  if (a.made && a.named(a.identity)) a.remove();
  return fit;
}

}  // namespace corvexan
