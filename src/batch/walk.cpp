#include "batch/walk.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "batch/in_place.hpp"
#include "batch/leftovers.hpp"
#include "batch/naming.hpp"
#include "batch/output_dir.hpp"
#include "batch/selection.hpp"
#include "container/layout.hpp"

namespace corvexan::batch {
namespace {

// Whether decrypting the regular file `name` can give a result: a whole
// container by its layout, with or without bytes after it. A file that
// cannot is refused when its turn comes, and claims no result name before
// then, so a container beside its own original still decrypts.
bool decryptable(const os::Directory& dir, const char* name, std::int64_t size) {
  const os::File fd = os::open_for_probe(dir, name);
  if (!fd) return true;  // its job says why it cannot be read
  std::array<std::uint8_t, kLengthFieldBytes> field{};
  // A short or failed read counts as not decryptable, so a file smaller than the length field
  // claims no result name.
  if (os::read_at(fd, field, 0) != static_cast<std::int64_t>(field.size())) return false;
  const ContainerForm form =
      container_verdict(static_cast<std::uint64_t>(size), decode_length_field(field), std::nullopt)
          .form;
  return form == ContainerForm::whole || form == ContainerForm::extra_bytes;
}

std::string system_reason() {
  // The returned string owns a copy of the text, so an outcome can keep it for as long as it
  // likes.
  return os::last_failure().text.data();
}

// Makes the link `name` of `dir` again in `dest`, with the same target, and
// its owner and times where the run may give them; the reason when it
// could not be made.
std::optional<std::string> copy_link(const os::Directory& dir, const char* name,
                                     const os::Directory& dest, const std::string& display) {
  switch (os::copy_link(dir, dest, name)) {
    case os::LinkCopied::made:
      return std::nullopt;
    case os::LinkCopied::unreadable:
      return "cannot be read: " + system_reason();
    case os::LinkCopied::name_taken:
      return display + " exists already and is never replaced";
    case os::LinkCopied::not_made:
      return "its link " + display + " could not be made: " + system_reason();
    case os::LinkCopied::owner_not_given:
      break;
  }
  return "its link " + display + " could not be given its owner: " + system_reason();
}

FileOutcome outcome_for(const std::string& display, Result result, std::string reason) {
  FileOutcome o;
  o.display = display;
  o.result = result;
  o.reason = std::move(reason);
  return o;
}

std::string joined(const std::string& prefix, const std::string& name) {
  // Adds a slash only where one is missing: "a" and "a/" with "b" both give "a/b", and an empty
  // prefix gives "b".
  if (prefix.empty()) return name;
  return prefix.back() == '/' ? prefix + name : prefix + "/" + name;
}

using DestinationNames = std::shared_ptr<const std::vector<std::uint64_t>>;

// Moves the handle into shared ownership: it stays open until the last item, cache entry or walk
// step that holds it is gone.
SharedDirectory share(os::Directory dir) {
  return std::make_shared<const os::Directory>(std::move(dir));
}

// Names seen more than once in a list of hashes.
std::vector<std::uint64_t> repeated(std::vector<std::uint64_t> hashes) {
  std::sort(hashes.begin(), hashes.end());
  std::vector<std::uint64_t> twice;
  for (std::size_t i = 1; i < hashes.size(); ++i) {
    // Sorting puts equal hashes side by side, and the test of twice.back() keeps a third copy from
    // being added again: 5, 3, 5, 5 gives just 5. The result is in ascending order, which the
    // binary search in regular_file relies on.
    if (hashes[i] == hashes[i - 1] && (twice.empty() || twice.back() != hashes[i])) {
      twice.push_back(hashes[i]);
    }
  }
  return twice;
}

class Walker {
 public:
  Walker(const Request& r, const WalkSink& sink, const std::atomic<bool>& stop)
      : r_(r),
        sink_(sink),
        stop_(stop),
        writes_(r.command != Command::check && !r.in_place),
        exclusions_(r.excludes) {}

  // The arguments in the order given; in each directory, its names sorted by
  // their bytes.
  bool run() {
    if (r_.output_dir && !open_output()) return false;
    const os::Directory here = os::open_current_directory();
    for (const std::string& path : r_.paths) {
      if (stop_.load()) break;
      os::FileStatus st;
      if (!os::status_of_name(here, path.c_str(), st)) {
        sink_.outcome(outcome_for(path, Result::failed, "cannot be looked at: " + system_reason()));
      } else if (st.kind == os::FileKind::symlink) {
        sink_.outcome(outcome_for(path, Result::failed,
                                  "is a symbolic link, and links are not followed; give the file "
                                  "or directory it points to"));
      } else if (st.kind == os::FileKind::directory) {
        if (r_.recursive) {
          directory_argument(path);
        } else {
          sink_.outcome(outcome_for(path, Result::failed, "is a directory; -r walks directories"));
        }
      } else if (st.kind == os::FileKind::regular) {
        file_argument(path);
      } else {
        sink_.outcome(outcome_for(path, Result::skipped, "not a regular file"));
      }
    }
    return true;
  }

 private:
  bool open_output() {
    OutputDirectory opened = open_output_directory(*r_.output_dir, !r_.dry_run);
    if (opened.missing) {
      // A dry run makes nothing: no result there exists yet.
      output_ = share(os::Directory());
      return true;
    }
    made_output_ = opened.made;
    os::Directory out = std::move(opened.dir);
    if (!out) {
      sink_.outcome(
          outcome_for(*r_.output_dir, Result::failed,
                      "the output directory cannot be opened or made: " + system_reason()));
      return false;
    }
    os::FileStatus st;
    if (os::status_of_name(out, ".", st)) output_identity_ = st.identity;
    output_ = share(std::move(out));
    return true;
  }

  // The directory a file argument lies in, opened once for all its files.
  SharedDirectory parent_of(const std::string& path) {
    const std::size_t base = os::last_component_start(path);
    const std::string dir = base == 0 ? "." : path.substr(0, base);
    auto it = parents_.find(dir);
    if (it != parents_.end()) return it->second;
    os::Directory opened = os::open_listable_directory(nullptr, dir.c_str());
    if (!opened) opened = os::open_directory_of(path);
    SharedDirectory shared = opened ? share(std::move(opened)) : nullptr;
    // A null handle is stored too, so a directory that did not open is not tried again for each of
    // its files.
    parents_.emplace(dir, shared);
    return shared;
  }

  std::optional<os::FileIdentity> identity_of(const os::Directory& dir) {
    os::FileStatus st;
    if (!os::status_of_name(dir, ".", st)) return std::nullopt;
    return st.identity;
  }

  // A file argument's result: beside it or under -o, refused where it is an
  // earlier argument's. False when it was refused (and reported).
  bool argument_destination(const std::string& path, WorkItem& item) {
    const ResultName result = result_name(item.name, r_.command, r_.suffix);
    if (!result.name) {
      sink_.outcome(outcome_for(path, Result::failed, result.refusal));
      return false;
    }
    item.dest_dir = output_ ? output_ : item.dir;
    item.dest_name = *result.name;
    item.note = result.note;
    item.dest_display = output_ ? joined(*r_.output_dir, *result.name)
                                : path.substr(0, os::last_component_start(path)) + *result.name;
    const auto id = identity_of(*item.dest_dir).value_or(os::FileIdentity{});
    if (!taken_.emplace(id.device, id.index, *result.name).second) {
      sink_.outcome(
          outcome_for(path, Result::failed,
                      "its result " + item.dest_display +
                          " is also the result of an earlier argument; it was left as it was"));
      return false;
    }
    return true;
  }

  // A file argument that is a temporary of the run's own pattern: a killed
  // run's is reported (and cleared), a running one's left alone; neither is
  // read. False for any other file.
  bool temporary_argument(const WorkItem& item, const os::FileStatus& st) {
    const TemporaryKind kind = temporary_kind(item.name.c_str(), st);
    if (kind == TemporaryKind::input) return false;
    if (kind == TemporaryKind::dead) {
      leftover(*item.dir, item.name.c_str(), item.display, st);
    } else {
      sink_.outcome(outcome_for(item.display, Result::failed,
                                "the temporary of a run still going; it was not read"));
    }
    return true;
  }

  void file_argument(const std::string& path) {
    WorkItem item;
    item.dir = parent_of(path);
    item.name = path.substr(os::last_component_start(path));
    item.display = path;
    if (exclusions_.excludes(item.name, false)) return;
    if (!item.dir) {
      sink_.outcome(
          outcome_for(path, Result::failed, "its directory cannot be opened: " + system_reason()));
      return;
    }
    os::FileStatus st;
    // One the walk cannot look at is never taken for a temporary: its job
    // says why it cannot be read.
    const bool looked = os::status_of_name(*item.dir, item.name.c_str(), st);
    if (looked && temporary_argument(item, st)) return;
    if (writes_ && !argument_destination(path, item)) return;
    sink_.work(std::move(item), looked ? st.version.size : 0);
  }

  void directory_argument(const std::string& path) {
    os::Directory dir = os::open_listable_directory(nullptr, path.c_str());
    if (!dir) {
      sink_.outcome(outcome_for(path, Result::failed, "cannot be opened: " + system_reason()));
      return;
    }
    if (output_identity_ && identity_of(dir) == output_identity_) {
      sink_.outcome(outcome_for(path, Result::skipped, "the output directory itself"));
      return;
    }
    SharedDirectory shared = share(std::move(dir));
    SharedDirectory dest = output_ ? output_ : (writes_ ? shared : nullptr);
    SharedFinish finish;
    if (output_ && made_output_ && r_.paths.size() == 1) {
      finish = finish_for(*shared, output_, DirectoryFinish::What::mirror);
    } else if (r_.in_place && !r_.dry_run) {
      finish = finish_for(*shared, shared, DirectoryFinish::What::times_only);
    }
    argument_ = path;
    walk_directory(std::move(shared), path, std::move(dest), output_ ? *r_.output_dir : path,
                   std::move(finish));
  }

  // What gives the directory `target` the attributes of `source` once its
  // files are done.
  static SharedFinish finish_for(const os::Directory& source, SharedDirectory target,
                                 DirectoryFinish::What what) {
    os::FileStatus st;
    os::AccessList access;
    if (!directory_attributes(source, st, access)) return nullptr;
    return std::make_shared<const DirectoryFinish>(std::move(target), st, std::move(access), what);
  }

  bool disk_full() const { return sink_.disk_full != nullptr && sink_.disk_full->load(); }

  // The path below the directory argument being walked.
  std::string_view below_argument(const std::string& shown) const {
    const std::size_t skip = argument_.ends_with('/') ? argument_.size() : argument_.size() + 1;
    return std::string_view(shown).substr(std::min(skip, shown.size()));
  }

  // A subdirectory of the destination, made where it is missing (0700, and
  // `made`: it takes its source's attributes once its files are done);
  // never through a symlink, so no result lands outside the output
  // directory. Null where it cannot be had (said, but for a full disk).
  SharedDirectory destination_below(const SharedDirectory& dest, const char* name,
                                    const std::string& display, bool& made) {
    made = false;
    if (!dest || disk_full()) return nullptr;
    if (r_.dry_run) {
      // Nothing is made: where it is missing, no result there exists yet.
      os::Directory sub = *dest ? os::open_listable_directory(dest.get(), name) : os::Directory();
      return share(std::move(sub));
    }
    // Readable by its owner alone: it takes its source's mode once its
    // files are done.
    if (!os::make_private_directory(*dest, name, made)) {
      const os::Failure why = os::last_failure();
      if (no_space(why.code) && sink_.disk_full != nullptr) {
        sink_.disk_full->store(true);
      } else {
        sink_.outcome(outcome_for(display, Result::failed,
                                  std::string("cannot be made: ") + why.text.data()));
      }
      return nullptr;
    }
    os::Directory sub = os::open_listable_directory(dest.get(), name);
    if (!sub) {
      sink_.outcome(outcome_for(display, Result::failed, "cannot be opened: " + system_reason()));
      return nullptr;
    }
    return share(std::move(sub));
  }

  // First look: the regular files there now (so that results made here
  // during the walk are not taken for inputs), and the result names that
  // more than one of them would take.
  struct Listing {
    std::vector<std::string> names;  // every entry, sorted by its bytes
    // The regular files taken for inputs, by name_hash and sorted, with their
    // sizes: each is handed on as it was found, without another look (its
    // job opens it, never through a link, and takes only a regular file).
    struct Found {
      std::uint64_t hash = 0;
      std::int64_t size = 0;
      bool operator<(const Found& other) const { return hash < other.hash; }
    };
    std::vector<Found> present;
    std::vector<std::uint64_t> colliding;
    std::vector<std::uint64_t> decryptable;  // decrypt: the files found decryptable
  };

  // Whether the file's result name counts in the search for collisions, by
  // what the first look read of it.
  bool claims_result(const Listing& listing, const std::string& name) const {
    return r_.command != Command::decrypt ||
           std::binary_search(listing.decryptable.begin(), listing.decryptable.end(),
                              name_hash(name));
  }

  Listing first_look(const os::Directory& dir, os::DirectoryListing& entries) {
    Listing l;
    std::vector<std::uint64_t> results;
    while (const char* name = entries.next()) {
      l.names.emplace_back(name);
      os::FileStatus st;
      if (!os::status_of_name(dir, name, st) || st.kind != os::FileKind::regular) continue;
      if (temporary_kind(name, st) != TemporaryKind::input) continue;
      l.present.push_back({name_hash(name), st.version.size});
      if (!writes_) continue;
      if (r_.command == Command::decrypt) {
        if (!decryptable(dir, name, st.version.size)) continue;
        l.decryptable.push_back(name_hash(name));
      }
      const ResultName result = result_name(name, r_.command, r_.suffix);
      if (result.name) results.push_back(name_hash(*result.name));
    }
    std::sort(l.names.begin(), l.names.end());
    std::sort(l.present.begin(), l.present.end());
    std::sort(l.decryptable.begin(), l.decryptable.end());
    l.colliding = repeated(std::move(results));
    return l;
  }

  // Where a directory's files go, and what waits for them.
  struct Place {
    const SharedDirectory& dir;
    const SharedDirectory& dest;  // null where nothing is written
    const std::string& dest_display;
    const SharedFinish& finish;
    const DestinationNames& dest_names;
    bool temp_may_inherit;  // see WorkItem
  };

  // A directory being walked: its names, its results' place, and what waits
  // for its files.
  struct Frame {
    SharedDirectory dir;
    std::string display;
    SharedDirectory dest;  // null where nothing is written
    std::string dest_display;
    SharedFinish finish;
    Listing listing;
    DestinationNames dest_names;  // what was in `dest` as the walk came to it
    // Whether a temporary made where its files' results are written (`dest`,
    // in place `dir`) may take an access list from there: asked once.
    bool temp_may_inherit = true;
    // For each colliding result name: the first file that takes it.
    std::map<std::uint64_t, std::pair<std::string, std::string>> first_taker;
    std::size_t next = 0;       // the next of listing.names
    std::string listing_fault;  // the listing ended early: said once the directory is done
    // Which directories `dir` and `dest` were, while they are let go.
    std::optional<os::FileIdentity> dir_id;
    std::optional<os::FileIdentity> dest_id;
  };

  // Walks the tree under `dir`, whose results go to `dest`, depth first
  // without recursion, each directory's names in the order of their bytes
  // and a subdirectory at its name's place. A directory is not held open
  // while a subdirectory is walked, so a deep tree holds a few descriptors
  // and a few frames of the stack: each is opened again from its
  // subdirectory, through "..", and must be the same directory.
  void walk_directory(SharedDirectory dir, const std::string& display, SharedDirectory dest,
                      const std::string& dest_display, SharedFinish finish) {
    std::vector<Frame> stack;
    Frame root;
    root.dir = std::move(dir);
    root.display = display;
    root.dest = std::move(dest);
    root.dest_display = dest_display;
    root.finish = std::move(finish);
    if (!enter(root)) return;
    stack.push_back(std::move(root));
    while (!stack.empty() && !stop_.load()) {
      Frame& top = stack.back();
      if (top.next == top.listing.names.size()) {
        if (!leave(stack)) return;
        continue;
      }
      const std::string name = top.listing.names[top.next++];
      std::optional<Frame> child = entry(top, name);
      if (!child) continue;
      let_go(top);
      stack.push_back(std::move(*child));
    }
  }

  // Lists the frame's directory; false when it cannot be (said).
  bool enter(Frame& f) {
    os::DirectoryListing entries(*f.dir);
    if (!entries) {
      sink_.outcome(outcome_for(f.display, Result::failed, "cannot be listed: " + system_reason()));
      return false;
    }
    f.listing = first_look(*f.dir, entries);
    if (entries.failed()) f.listing_fault = "could not be listed to its end: " + system_reason();
    f.dest_names = names_in_destination(f);
    const SharedDirectory& written = r_.in_place ? f.dir : f.dest;
    if (!r_.dry_run && written && *written) f.temp_may_inherit = os::may_pass_on_access(*written);
    return true;
  }

  // The names in the frame's destination as the walk comes to it, by hash:
  // a job then asks whether its result's name is taken only where one of
  // them may be it. None for a dry run, whose jobs ask for each file.
  DestinationNames names_in_destination(const Frame& f) const {
    if (!writes_ || r_.dry_run || !f.dest || !*f.dest) return nullptr;
    auto names = std::make_shared<std::vector<std::uint64_t>>();
    if (f.dest == f.dir) {
      // Results beside their inputs: the directory was listed just now.
      for (const std::string& name : f.listing.names) names->push_back(name_hash(name));
    } else {
      os::DirectoryListing entries(*f.dest);
      if (!entries) return nullptr;
      while (const char* name = entries.next()) names->push_back(name_hash(name));
      if (entries.failed()) return nullptr;
    }
    std::sort(names->begin(), names->end());
    return names;
  }

  // One name of the top frame's directory: a file handed on, a link or a
  // special file said, or a subdirectory's frame to walk next.
  std::optional<Frame> entry(Frame& top, const std::string& name) {
    const std::string shown = joined(top.display, name);
    const Place place{top.dir,    top.dest,       top.dest_display,
                      top.finish, top.dest_names, top.temp_may_inherit};
    const Listing::Found wanted{.hash = name_hash(name)};
    const auto& present = top.listing.present;
    if (const auto found = std::lower_bound(present.begin(), present.end(), wanted);
        found != present.end() && found->hash == wanted.hash) {
      if (!exclusions_.excludes(below_argument(shown), false)) {
        regular_file(name, shown, place, top.listing, top.first_taker, found->size);
      }
      return std::nullopt;
    }
    os::FileStatus st;
    if (!os::status_of_name(*top.dir, name.c_str(), st)) return std::nullopt;  // gone since
    if (exclusions_.excludes(below_argument(shown), st.kind == os::FileKind::directory)) {
      return std::nullopt;
    }
    if (st.kind == os::FileKind::symlink) {
      symbolic_link(*top.dir, name, shown, place);
    } else if (st.kind == os::FileKind::directory) {
      if (output_identity_ && st.identity == *output_identity_) {
        sink_.outcome(outcome_for(shown, Result::skipped, "the output directory itself"));
        return std::nullopt;
      }
      return open_child(top, name);
    } else if (st.kind != os::FileKind::regular) {
      sink_.outcome(outcome_for(shown, Result::skipped, "not a regular file"));
    } else if (temporary_kind(name.c_str(), st) == TemporaryKind::dead) {
      leftover(*top.dir, name.c_str(), shown, st);
    }
    // Any other regular file was not one at the first look: made since (a
    // result of this run, say), it is not taken.
    return std::nullopt;
  }

  // The frame of the subdirectory `name` of `top`, opened and listed; none
  // where it cannot be (said through the sink).
  std::optional<Frame> open_child(const Frame& top, const std::string& name) {
    Frame child;
    child.display = joined(top.display, name);
    os::Directory opened = os::open_listable_directory(top.dir.get(), name.c_str());
    if (!opened) {
      sink_.outcome(
          outcome_for(child.display, Result::failed, "cannot be opened: " + system_reason()));
      return std::nullopt;
    }
    child.dir = share(std::move(opened));
    if (output_) {
      child.dest_display = joined(top.dest_display, name);
      bool made = false;
      child.dest = destination_below(top.dest, name.c_str(), child.dest_display, made);
      if (!child.dest && !disk_full()) return std::nullopt;
      if (made && child.dest) {
        child.finish = finish_for(*child.dir, child.dest, DirectoryFinish::What::mirror);
      }
    } else if (writes_) {
      child.dest = child.dir;
      child.dest_display = child.display;
    } else if (r_.in_place && !r_.dry_run) {
      child.finish = finish_for(*child.dir, child.dir, DirectoryFinish::What::times_only);
    }
    if (!enter(child)) return std::nullopt;
    return child;
  }

  // Lets go of the frame's directories while a subdirectory is walked (its
  // finish too lets go of the one it waits on). A dry run keeps its
  // destination, which may be one not made yet, and so cannot be reached
  // again from below.
  void let_go(Frame& f) {
    f.dir_id = identity_of(*f.dir);
    if (f.finish) f.finish->retarget(nullptr);
    f.dir.reset();
    if (r_.dry_run) return;
    f.dest_id = output_ && f.dest ? identity_of(*f.dest) : std::nullopt;
    f.dest.reset();
  }

  // The top frame is done: the one below it opens its directories again
  // from it. False when that cannot be done, and the walk of this argument
  // ends (said through the sink).
  bool leave(std::vector<Frame>& stack) {
    const Frame done = std::move(stack.back());
    stack.pop_back();
    if (!done.listing_fault.empty()) {
      sink_.outcome(outcome_for(done.display, Result::failed, done.listing_fault));
    }
    if (stack.empty()) return true;
    Frame& parent = stack.back();
    parent.dir = reopen_parent(*done.dir, parent.dir_id);
    if (!parent.dir) {
      sink_.outcome(outcome_for(parent.display, Result::failed,
                                "could not be reached again from " + done.display +
                                    " (moved during the run?): the rest of it was not walked"));
      return false;
    }
    if (output_) {
      if (r_.dry_run) return true;  // it kept its destination
      if (done.dest && parent.dest_id) parent.dest = reopen_parent(*done.dest, parent.dest_id);
      if (!parent.dest && !disk_full()) {
        sink_.outcome(outcome_for(parent.dest_display, Result::failed,
                                  "could not be reached again (moved during the run?): the rest "
                                  "of " +
                                      parent.display + " was not walked"));
        return false;
      }
    } else if (writes_) {
      parent.dest = parent.dir;
    }
    if (parent.finish) parent.finish->retarget(output_ ? parent.dest : parent.dir);
    return true;
  }

  // A temporary of a killed run: never read; said, and wiped by encrypt and
  // decrypt (check changes nothing).
  void leftover(const os::Directory& dir, const char* name, const std::string& shown,
                const os::FileStatus& st) {
    std::string text = "a temporary left by a killed run of corvexan-batch (pid " +
                       std::to_string(temporary_pid(name).value_or(0)) + "), never read as input; ";
    if (r_.command == Command::check) {
      text += "remove it";
    } else if (r_.dry_run) {
      text += "a dry run leaves it as it is";
    } else {
      text += clear_leftover(dir, name, st);
    }
    FileOutcome o = outcome_for(shown, Result::skipped, std::move(text));
    o.leftover = true;
    sink_.outcome(std::move(o));
  }

  // The directory above `child`, when it is still the directory `id`.
  SharedDirectory reopen_parent(const os::Directory& child, std::optional<os::FileIdentity> id) {
    os::Directory parent = os::open_listable_directory(&child, "..");
    if (!parent || !id || identity_of(parent) != id) return nullptr;
    return share(std::move(parent));
  }

  // A symbolic link: made again with the same target under -o (its target
  // text is never encrypted); skipped otherwise, and with --skip-links.
  void symbolic_link(const os::Directory& dir, const std::string& name, const std::string& shown,
                     const Place& place) {
    if (!output_ || r_.skip_links) {
      sink_.outcome(outcome_for(shown, Result::skipped, "symbolic link, not followed"));
      return;
    }
    if (!place.dest || disk_full()) return;
    const std::string made_display = joined(place.dest_display, name);
    FileOutcome o = outcome_for(shown, Result::done, {});
    o.link = true;
    if (r_.dry_run) {
      // Nothing is made; a name taken already is refused as the run would.
      if (*place.dest && os::name_taken(*place.dest, name.c_str())) {
        o.result = Result::failed;
        o.reason = made_display + " exists already and is never replaced";
      } else {
        o.output = made_display;
      }
    } else if (auto why = copy_link(dir, name.c_str(), *place.dest, made_display)) {
      o.result = Result::failed;
      o.reason = std::move(*why);
    } else {
      o.output = made_display;
    }
    sink_.outcome(std::move(o));
  }

  void regular_file(const std::string& name, const std::string& shown, const Place& place,
                    const Listing& listing,
                    std::map<std::uint64_t, std::pair<std::string, std::string>>& first_taker,
                    std::int64_t size) {
    const SharedDirectory& dest = place.dest;
    const std::string& dest_display = place.dest_display;
    WorkItem item;
    item.dir = place.dir;
    item.name = name;
    item.display = shown;
    item.finish = place.finish;
    item.temp_may_inherit = place.temp_may_inherit;
    if (writes_) {
      const ResultName result = result_name(name, r_.command, r_.suffix);
      if (!result.name) {
        sink_.outcome(outcome_for(shown, Result::failed, result.refusal));
        return;
      }
      const std::uint64_t h = name_hash(*result.name);
      if (std::binary_search(listing.colliding.begin(), listing.colliding.end(), h) &&
          claims_result(listing, name)) {
        const auto [it, first] = first_taker.try_emplace(h, *result.name, shown);
        if (!first && it->second.first == *result.name) {
          sink_.outcome(outcome_for(shown, Result::failed,
                                    "its result " + joined(dest_display, *result.name) +
                                        " would also be the result of " + it->second.second +
                                        "; it was left as it was"));
          return;
        }
      }
      item.dest_dir = dest;
      item.dest_name = *result.name;
      item.dest_names = place.dest_names;
      item.dest_display = joined(dest_display, *result.name);
      item.note = result.note;
    }
    sink_.work(std::move(item), size);
  }

  const Request& r_;
  const WalkSink& sink_;
  const std::atomic<bool>& stop_;
  const bool writes_;
  SharedDirectory output_;
  bool made_output_ = false;  // the run made the output directory
  std::optional<os::FileIdentity> output_identity_;
  std::map<std::string, SharedDirectory> parents_;
  const Exclusions exclusions_;
  std::string argument_;  // the directory argument being walked
  // The results of the file arguments so far, by destination directory.
  std::set<std::tuple<std::uint64_t, std::uint64_t, std::string>> taken_;
};

}  // namespace

bool walk(const Request& request, const WalkSink& sink, const std::atomic<bool>& stop) {
  Walker walker(request, sink, stop);
  return walker.run();
}

}  // namespace corvexan::batch
