// Whether overwrite mode can give the result the input's name where it must
// wipe the input first: found on two empty scratch files before the input is
// touched, never from the input itself.
#include "driver/place_result.hpp"
#include "driver/rescue.hpp"

namespace corvexan {
namespace {

// An empty file of the probe's, named while it refers to the file made.
struct Scratch {
  NumberedName name{};
  os::File file;
  os::FileIdentity identity;
  bool made = false;
};

bool make_scratch(const os::Directory& dir, Scratch& s) {
  if (!create_numbered(dir, s.name, s.file)) return false;
  os::FileStatus st;
  if (os::status_of(s.file, st)) {
    s.identity = st.identity;
    s.made = true;
    return true;
  }
  (void)os::delete_open_file(dir, s.name.data(), s.file);
  return false;
}

// Removes the name wherever it still refers to one of the probe's files.
void remove_scratch(const os::Directory& dir, Scratch& s, const Scratch& other) {
  if (!s.made) return;
  if (os::name_refers_to(dir, s.name.data(), s.identity) ||
      (other.made && os::name_refers_to(dir, s.name.data(), other.identity))) {
    (void)os::delete_open_file(dir, s.name.data(), s.file);
  }
}

// The steps the order takes at its end: `a` renamed over the reserved `b`,
// or, where no rename replaces a name, `b` removed and `a` renamed to it.
bool renamed_over(const os::Directory& dir, Scratch& a, Scratch& b, os::Failure& why) {
  b.file.reset();  // as the reservation is let go before the rename over it
  os::Renamed renamed = os::rename_replacing(dir, a.name.data(), a.file, dir, b.name.data());
  if (renamed == os::Renamed::unsupported) {
    if (os::name_refers_to(dir, b.name.data(), b.identity)) {
      (void)os::delete_open_file(dir, b.name.data(), b.file);
    }
    renamed = os::rename_noreplace(dir, a.name.data(), dir, b.name.data());
  }
  if (renamed != os::Renamed::done && renamed != os::Renamed::done_source_kept) {
    why = os::last_failure();
    return false;
  }
  if (os::name_refers_to(dir, b.name.data(), a.identity)) return true;
  why = os::Failure{};
  return false;
}

}  // namespace

bool overwrite_can_take_name(const os::Directory& input_dir, os::Failure& why) {
  if (os::replaced_file_stays_open(input_dir)) return true;
  Scratch a;
  Scratch b;
  bool fit = make_scratch(input_dir, a) && make_scratch(input_dir, b);
  if (!fit) why = os::last_failure();
  fit = fit && renamed_over(input_dir, a, b, why);
  remove_scratch(input_dir, b, a);
  remove_scratch(input_dir, a, b);
  return fit;
}

}  // namespace corvexan
