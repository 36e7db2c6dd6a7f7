#include "batch/walk.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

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
  if (os::read_at(fd, field, 0) != static_cast<std::int64_t>(field.size())) return false;
  const ContainerForm form =
      container_verdict(static_cast<std::uint64_t>(size), decode_length_field(field), std::nullopt)
          .form;
  return form == ContainerForm::whole || form == ContainerForm::extra_bytes;
}

std::string system_reason() {
  return os::last_failure().text.data();
}

FileOutcome outcome_for(const std::string& display, Result result, std::string reason) {
  FileOutcome o;
  o.display = display;
  o.result = result;
  o.reason = std::move(reason);
  return o;
}

std::string joined(const std::string& prefix, const std::string& name) {
  if (prefix.empty()) return name;
  return prefix.back() == '/' ? prefix + name : prefix + "/" + name;
}

SharedDirectory share(os::Directory dir) {
  return std::make_shared<const os::Directory>(std::move(dir));
}

// Names seen more than once in a list of hashes.
std::vector<std::uint64_t> repeated(std::vector<std::uint64_t> hashes) {
  std::sort(hashes.begin(), hashes.end());
  std::vector<std::uint64_t> twice;
  for (std::size_t i = 1; i < hashes.size(); ++i) {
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
        sink_.outcome(outcome_for(path, Result::skipped, "symbolic link, not followed"));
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
    if (writes_ && !argument_destination(path, item)) return;
    os::FileStatus st;
    const std::int64_t size =
        os::status_of_name(*item.dir, item.name.c_str(), st) ? st.version.size : 0;
    sink_.work(std::move(item), size);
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
    const SharedDirectory shared = share(std::move(dir));
    argument_ = path;
    walk_directory(shared, path, output_ ? output_ : (writes_ ? shared : nullptr),
                   output_ ? *r_.output_dir : path);
  }

  // The path below the directory argument being walked.
  std::string_view below_argument(const std::string& shown) const {
    const std::size_t skip = argument_.ends_with('/') ? argument_.size() : argument_.size() + 1;
    return std::string_view(shown).substr(std::min(skip, shown.size()));
  }

  // A subdirectory of the destination, made where it is missing; never
  // through a symlink, so no result lands outside the output directory.
  SharedDirectory destination_below(const SharedDirectory& dest, const char* name,
                                    const std::string& display) {
    if (r_.dry_run) {
      // Nothing is made: where it is missing, no result there exists yet.
      os::Directory sub = *dest ? os::open_listable_directory(dest.get(), name) : os::Directory();
      return share(std::move(sub));
    }
    if (!os::make_directory(*dest, name)) {
      sink_.outcome(outcome_for(display, Result::failed, "cannot be made: " + system_reason()));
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
    std::vector<std::uint64_t> present;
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
      l.present.push_back(name_hash(name));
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

  void walk_directory(const SharedDirectory& dir, const std::string& display,
                      const SharedDirectory& dest, const std::string& dest_display) {
    os::DirectoryListing entries(*dir);
    if (!entries) {
      sink_.outcome(outcome_for(display, Result::failed, "cannot be listed: " + system_reason()));
      return;
    }
    const Listing listing = first_look(*dir, entries);
    // For each colliding result name: the first file that takes it.
    std::map<std::uint64_t, std::pair<std::string, std::string>> first_taker;
    for (const std::string& name : listing.names) {
      if (stop_.load()) return;
      const std::string shown = joined(display, name);
      os::FileStatus st;
      if (!os::status_of_name(*dir, name.c_str(), st)) continue;  // gone since it was listed
      if (exclusions_.excludes(below_argument(shown), st.kind == os::FileKind::directory)) {
        continue;
      }
      if (st.kind == os::FileKind::symlink) {
        sink_.outcome(outcome_for(shown, Result::skipped, "symbolic link, not followed"));
      } else if (st.kind == os::FileKind::directory) {
        subdirectory(dir, name, shown, dest, dest_display, st.identity);
      } else if (st.kind != os::FileKind::regular) {
        sink_.outcome(outcome_for(shown, Result::skipped, "not a regular file"));
      } else if (std::binary_search(listing.present.begin(), listing.present.end(),
                                    name_hash(name))) {
        regular_file(dir, name, shown, dest, dest_display, listing, first_taker, st.version.size);
      }
    }
    if (entries.failed()) {
      sink_.outcome(outcome_for(display, Result::failed,
                                "could not be listed to its end: " + system_reason()));
    }
  }

  void subdirectory(const SharedDirectory& dir, const std::string& name, const std::string& shown,
                    const SharedDirectory& dest, const std::string& dest_display,
                    os::FileIdentity identity) {
    if (output_identity_ && identity == *output_identity_) {
      sink_.outcome(outcome_for(shown, Result::skipped, "the output directory itself"));
      return;
    }
    os::Directory sub = os::open_listable_directory(dir.get(), name.c_str());
    if (!sub) {
      sink_.outcome(outcome_for(shown, Result::failed, "cannot be opened: " + system_reason()));
      return;
    }
    const SharedDirectory shared = share(std::move(sub));
    SharedDirectory sub_dest;
    std::string sub_dest_display;
    if (output_) {
      sub_dest_display = joined(dest_display, name);
      sub_dest = destination_below(dest, name.c_str(), sub_dest_display);
      if (!sub_dest) return;
    } else if (writes_) {
      sub_dest = shared;
      sub_dest_display = shown;
    }
    walk_directory(shared, shown, sub_dest, sub_dest_display);
  }

  void regular_file(const SharedDirectory& dir, const std::string& name, const std::string& shown,
                    const SharedDirectory& dest, const std::string& dest_display,
                    const Listing& listing,
                    std::map<std::uint64_t, std::pair<std::string, std::string>>& first_taker,
                    std::int64_t size) {
    WorkItem item;
    item.dir = dir;
    item.name = name;
    item.display = shown;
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
