#include "batch/job.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/wipe.hpp"
#include "batch/advice.hpp"
#include "batch/attributes.hpp"
#include "batch/in_place.hpp"
#include "batch/naming.hpp"
#include "batch/pause_point.hpp"
#include "batch/verdict.hpp"
#include "batch/weak_check.hpp"
#include "container/container.hpp"
#include "container/pipeline.hpp"
#include "container/transforms.hpp"
#include "container/whole_pass.hpp"

namespace corvexan::batch {
namespace {

std::atomic<std::uint64_t> g_temp_counter{0};

std::string system_reason() {
  return os::last_failure().text.data();
}

// Drops fclose's result, so run_pass closes the output itself to learn whether its last bytes were
// written.
struct StreamClose {
  void operator()(std::FILE* fp) const { (void)std::fclose(fp); }
};
using Stream = std::unique_ptr<std::FILE, StreamClose>;

// The stream uses the caller's buffer instead of one from the C library, so run_pass can wipe it
// afterwards. setvbuf has to come before any other operation on the stream, and the buffer must
// outlive it. Null means that opening or buffering failed.
Stream stream_over(const os::File& file, const char* mode, std::span<char> buffer) {
  Stream stream(os::open_stream(file, mode));
  if (stream && std::setvbuf(stream.get(), buffer.data(), _IOFBF, buffer.size()) != 0) {
    stream.reset();
  }
  return stream;
}

// The result while it is written: in its destination directory, private,
// without a name where the system allows it, else under a unique one.
struct Temporary {
  os::File file;
  os::FileIdentity identity;
  std::pair<std::uint32_t, std::uint32_t> owner;  // its owner and group, as it was made
  std::string name;                               // empty for an unnamed one
  std::string unnamed_name;  // in place: the name an unnamed one takes as it is placed
};

// A name of the run's own pattern, which no other run takes: the run's pid
// and a count. The walk knows it (leftovers.hpp).
std::string temporary_name(const JobContext& context) {
  std::array<char, 64> name{};
  (void)std::snprintf(name.data(), name.size(), ".corvexan-batch-%u-%llu.tmp", context.process_id,
                      static_cast<unsigned long long>(g_temp_counter.fetch_add(1)));
  return name.data();
}

// In place too the temporary has no name while it is written: placement
// links it to `unnamed_name` only for the moment of the exchange or rename.
bool make_temporary(const os::Directory& dir, bool inherits, const JobContext& context,
                    Temporary& temp, std::string& reason) {
  if (os::create_unnamed(dir, temp.file, inherits)) {
    os::FileStatus st;
    if (!os::status_of(temp.file, st)) {
      reason = "its temporary could not be looked at: " + system_reason();
      return false;
    }
    temp.identity = st.identity;
    temp.owner = {st.owner, st.group};
    temp.unnamed_name = temporary_name(context);
    return true;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = temporary_name(context);
    const os::Created created = os::create_exclusive_locked(dir, name.c_str(), temp.file);
    if (created == os::Created::name_taken) continue;
    if (created == os::Created::failed) {
      reason = "its temporary could not be created: " + system_reason();
      return false;
    }
    os::FileStatus st;
    if (!os::status_of(temp.file, st)) {
      reason = "its temporary could not be looked at: " + system_reason();
      (void)os::delete_open_file(dir, name.c_str(), temp.file);
      return false;
    }
    temp.identity = st.identity;
    temp.owner = {st.owner, st.group};
    temp.name = name;
    return true;
  }
  reason = "no free name for its temporary";
  return false;
}

void drop_temporary(const os::Directory& dir, Temporary& temp) {
  // The name is deleted only while it still refers to this file, so a file someone else has put
  // there survives. An unnamed temporary just has its descriptor closed.
  if (!temp.name.empty() && os::name_refers_to(dir, temp.name.c_str(), temp.identity)) {
    (void)os::delete_open_file(dir, temp.name.c_str(), temp.file);
  }
  temp.file.reset();
}

struct Input {
  os::File file;
  os::FileStatus status;
  std::int32_t length = 0;  // its length field, for containers
  ContainerVerdict layout;  // what its size and length field make of it
};

FileOutcome failed(const WorkItem& item, std::string reason) {
  FileOutcome out;
  out.display = item.display;
  out.result = Result::failed;
  out.reason = std::move(reason);
  return out;
}

FileOutcome skipped(const WorkItem& item, std::string reason) {
  FileOutcome out = failed(item, std::move(reason));
  out.result = Result::skipped;
  return out;
}

// Opens the input (for update with --in-place), never through a symlink.
std::optional<FileOutcome> open_input(const WorkItem& item, const JobContext& c, Input& in) {
  const bool in_place = c.request.in_place;
  in.file = in_place ? os::open_for_update(*item.dir, item.name.c_str(), false)
                     : os::open_for_probe(*item.dir, item.name.c_str());
  if (!in.file) {
    os::FileStatus named;
    if (os::status_of_name(*item.dir, item.name.c_str(), named) &&
        named.kind == os::FileKind::symlink) {
      return skipped(item, "symbolic link, not followed");
    }
    return failed(item, cannot_open(os::last_failure(), in_place));
  }
  if (!os::status_of(in.file, in.status))
    return failed(item, "cannot be looked at: " + system_reason());
  if (in.status.kind != os::FileKind::regular) return skipped(item, "not a regular file");
  if (c.request.command == Command::encrypt) return std::nullopt;
  std::array<std::uint8_t, kLengthFieldBytes> field{};
  const std::int64_t got = os::read_at(in.file, field, 0);
  if (got < 0) return failed(item, "cannot be read: " + system_reason());
  std::optional<std::int32_t> length;
  if (got >= static_cast<std::int64_t>(kLengthFieldBytes)) length = decode_length_field(field);
  in.length = length.value_or(0);
  in.layout =
      container_verdict(static_cast<std::uint64_t>(in.status.version.size), length, std::nullopt);
  return std::nullopt;
}

// The last block decides before anything is written: a container whose fill
// fails is not decrypted; in place, one whose check is too weak is not
// replaced, and encrypt leaves a file that already opens with the phrase.
std::optional<FileOutcome> phrase_refusal(const WorkItem& item, const JobContext& c,
                                          const Input& in) {
  const Request& r = c.request;
  const bool encrypting_in_place = r.command == Command::encrypt && r.in_place && !r.force;
  if (r.command != Command::decrypt && !encrypting_in_place) return std::nullopt;
  const FillProbe probe = probe_fill(in.file, in.status.version.size, c.schedules.decryption(0));
  if (probe.state == FillProbe::State::unreadable) {
    return failed(item, "cannot be read: " + system_reason());
  }
  if (encrypting_in_place) {
    if (probe.state != FillProbe::State::opens) return std::nullopt;
    return failed(item,
                  "it is already a container that opens with this pass phrase (a wrong one would "
                  "pass 1 in 2^" +
                      std::to_string(8 * probe.fill_bytes) +
                      "), so it was left as it was: give --force to encrypt it again");
  }
  if (probe.state == FillProbe::State::fails) {
    return failed(item, wrong_phrase_reason(probe.fill_bytes));
  }
  if (!r.in_place) return std::nullopt;
  std::string weak = weak_check_refusal(probe.fill_bytes, c.phrase_confirmed, r.accept_weak_check);
  if (weak.empty()) return std::nullopt;
  return failed(item, std::move(weak));
}

// Whether the result's name may be taken already, by the names the walk
// found in the destination where it has them: only then is the file system
// asked before the pass (the lookup of a missing name waits on the
// directory's lock, which every job's placement there takes). A name made
// there since is refused all the same, in the same words, as the result
// takes its name, which never replaces one.
bool may_be_taken(const WorkItem& item) {
  return !item.dest_names || std::binary_search(item.dest_names->begin(), item.dest_names->end(),
                                                name_hash(item.dest_name));
}

std::optional<FileOutcome> refusals(const WorkItem& item, const JobContext& c, Input& in) {
  const Request& r = c.request;
  if (r.in_place) {
    const std::string not_whole = r.command == Command::decrypt
                                      ? not_decryptable(in.layout, in.status.version.size)
                                      : std::string();
    if (auto why = refuse_in_place({.dir = *item.dir,
                                    .name = item.name.c_str(),
                                    .input = in.file,
                                    .status = in.status,
                                    .encrypted = r.command == Command::encrypt,
                                    .not_whole = not_whole.c_str()})) {
      return failed(item, std::move(*why));
    }
  } else if (os::lock_shared(in.file) == os::LockResult::busy) {
    // Another run holds it exclusively (a file system without locks leaves
    // it unlocked). -o only reads the file, so two names of one file in this
    // run (or two -o runs) read it together; in place, placement's checks
    // lock it alone.
    return failed(item, "it is being processed by another run");
  }
  if (r.command == Command::encrypt && in.status.version.size > kMaxPlainLength) {
    return failed(item, "too large: at most 2147483647 bytes can be encoded");
  }
  if (r.command == Command::decrypt && in.layout.form != ContainerForm::whole) {
    return failed(item, not_decryptable(in.layout, in.status.version.size));
  }
  // A dry run's destination that does not exist yet holds no result.
  if (!r.in_place && *item.dest_dir && may_be_taken(item) &&
      os::name_taken(*item.dest_dir, item.dest_name.c_str())) {
    return failed(item, item.dest_display + " exists already and is never replaced");
  }
  return phrase_refusal(item, c, in);
}

// The pass's report: the bytes it read, and whether to go on.
struct PassReport {
  const JobContext& context;
  std::uint64_t reported = 0;
};

// bytes_read is a running total, so only the difference goes to the shared counter: reports of
// 4096 and then 10000 add 4096 and 5904. Returning false asks the pass to stop.
bool on_progress(void* p, std::uint64_t, std::uint64_t bytes_read) {
  auto& report = *static_cast<PassReport*>(p);
  report.context.bytes.fetch_add(bytes_read - report.reported);
  report.reported = bytes_read;
  return !report.context.stop.load();
}

struct PassResult {
  PassEnd end = PassEnd::done;
  bool fill_zero = true;
  bool closed = true;  // the result's stream was closed with every byte written
};

// Counts the job's own thread, which needs no budget. With pass_workers() at 8 and 3 spare it
// returns 4, and run_pass gives back 3. An input of one chunk or less takes nothing from the
// budget.
unsigned cipher_threads(const Input& in, ThreadBudget& budget) {
  if (in.status.version.size <= static_cast<std::int64_t>(kChunkBytes)) return 1;
  return 1 + budget.take(pass_workers() - 1);
}

// A small file's pass: one read and one write through the job's buffer.
PassResult run_whole_pass(const JobContext& c, const Input& in, Temporary& temp, JobBuffers& b) {
  PassResult result;
  PassReport report{c};
  const PassProgress progress{.report = on_progress, .context = &report};
  const auto& key = c.keys.keys[0];
  const std::int64_t size = in.status.version.size;
  if (direction_of(c.request.command) == Direction::encrypt) {
    result.end = encrypt_whole(in.file, size, temp.file, key, progress, b.pass);
  } else {
    DecryptionSummary summary;
    result.end = decrypt_whole(in.file, size, temp.file, key, progress, b.pass, summary);
    result.fill_zero = summary.fill_was_zero;
  }
  c.bytes.fetch_add(static_cast<std::uint64_t>(size) - report.reported);
  return result;
}

PassResult run_pass(const JobContext& c, const Input& in, Temporary& temp, JobBuffers& b) {
  if (fits_whole(direction_of(c.request.command), in.status.version.size, b.pass.size())) {
    return run_whole_pass(c, in, temp, b);
  }
  PassResult result;
  Stream input = stream_over(in.file, "rb", b.input_stream);
  Stream output = stream_over(temp.file, "w+b", b.output_stream);
  if (!input || !output) {
    result.end = PassEnd::write_failed;
    return result;
  }
  PassReport report{c};
  const unsigned threads = cipher_threads(in, c.budget);
  const PassSettings settings{.progress = {.report = on_progress, .context = &report},
                              .workers = threads,
                              .buffer = b.pass};
  const auto& key = c.keys.keys[0];
  if (c.request.command == Command::encrypt) {
    result.end = encrypt_pass(input.get(), output.get(), key,
                              static_cast<std::int32_t>(in.status.version.size), settings);
  } else {
    DecryptionSummary summary;
    result.end = decrypt_pass(input.get(), output.get(), key, settings, summary);
    result.fill_zero = summary.fill_was_zero;
  }
  if (threads > 1) c.budget.give_back(threads - 1);
  c.bytes.fetch_add(static_cast<std::uint64_t>(in.status.version.size) - report.reported);
  input.reset();
  result.closed = std::fclose(output.release()) == 0;
  secure_wipe(b.input_stream);
  secure_wipe(b.output_stream);
  return result;
}

std::string pass_failure(const PassResult& r, const os::Failure& why) {
  switch (r.end) {
    case PassEnd::read_failed:
      return std::string("reading it failed: ") + why.text.data();
    case PassEnd::stopped:
      return "interrupted: it was left as it was";
    case PassEnd::write_failed:
    case PassEnd::done:
      break;
  }
  return std::string("writing its result failed: ") + why.text.data();
}

// The input is still the file its name names, at the version the pass began
// with: one look through the name tells both, since a name that finds the
// same file finds that file's status.
bool unchanged(const WorkItem& item, const Input& in) {
  os::FileStatus now;
  return os::status_of_name(*item.dir, item.name.c_str(), now) &&
         now.identity == in.status.identity && now.version == in.status.version;
}

// Where a file system has neither a rename that refuses an existing name nor
// links (FAT and exFAT over FUSE), the name is reserved first, by creating
// it exclusively, and the result renamed over that reservation, checked to
// be still there.
os::Renamed rename_over_reservation(const os::Directory& dir, const Temporary& temp,
                                    const char* to) {
  os::File reservation;
  const os::Created created = os::create_exclusive_locked(dir, to, reservation);
  if (created == os::Created::name_taken) errno = EEXIST;
  if (created != os::Created::ok) return os::Renamed::refused;
  os::FileStatus st;
  const bool still = os::status_of(reservation, st) && os::name_refers_to(dir, to, st.identity);
  const os::Renamed renamed = still
                                  ? os::rename_replacing(dir, temp.name.c_str(), temp.file, dir, to)
                                  : os::Renamed::refused;
  if (renamed != os::Renamed::done) {
    const int why = errno;
    if (still) (void)os::delete_open_file(dir, to, reservation);
    errno = still ? why : EEXIST;
  }
  return renamed;
}

// The result takes its name beside the others, never replacing one.
std::optional<std::string> place(const WorkItem& item, Temporary& temp) {
  const char* to = item.dest_name.c_str();
  os::Renamed placed = temp.name.empty() ? os::link_unnamed(temp.file, *item.dest_dir, to)
                                         : os::rename_noreplace(*item.dest_dir, temp.name.c_str(),
                                                                *item.dest_dir, to);
  if (placed == os::Renamed::unsupported && !temp.name.empty()) {
    placed = rename_over_reservation(*item.dest_dir, temp, to);
  }
  if (placed == os::Renamed::done_source_kept) {
    (void)os::delete_open_file(*item.dest_dir, temp.name.c_str(), temp.file);
  }
  if (placed == os::Renamed::done || placed == os::Renamed::done_source_kept) return std::nullopt;
  const os::Failure why = os::last_failure();
  if (why.kind == os::Failure::Kind::name_exists) {
    return item.dest_display + " exists already and is never replaced";
  }
  return "its result could not take its name " + item.dest_display + ": " + why.text.data();
}

FileOutcome finish_in_place(const WorkItem& item, const JobContext& c, Input& in, Temporary& temp) {
  const bool named = !temp.name.empty();
  const InPlaceFiles files{.dir = *item.dir,
                           .name = item.name.c_str(),
                           .display = item.display,
                           .input = in.file,
                           .before = in.status,
                           .temp = temp.file,
                           .temp_name = named ? temp.name.c_str() : temp.unnamed_name.c_str(),
                           .temp_named = named,
                           .temp_identity = temp.identity,
                           .encrypted = c.request.command == Command::encrypt};
  const os::BlockedInterrupts held;
  batch_pause_point("before-in-place");
  const InPlaceOutcome placed = replace_in_place(files);
  // Placement may have named it, as it does before the exchange.
  if (!named) temp.name = temp.unnamed_name;
  if (!placed.placed) {
    // A temporary that may hold the only copy keeps its name.
    if (placed.keep_temporary)
      temp.file.reset();
    else
      drop_temporary(*item.dir, temp);
    FileOutcome out = failed(item, placed.reason);
    out.disk_full = placed.disk_full;
    return out;
  }
  FileOutcome out;
  out.display = item.display;
  out.result = Result::done;
  out.output = item.display;
  out.note = placed.note;
  return out;
}

FileOutcome encrypt_or_decrypt(const WorkItem& item, const JobContext& c, JobBuffers& b,
                               Input& in) {
  const Request& r = c.request;
  const os::Directory& dest = r.in_place ? *item.dir : *item.dest_dir;
  Temporary temp;
  std::string reason;
  if (!make_temporary(dest, item.temp_may_inherit, c, temp, reason)) {
    FileOutcome out = failed(item, reason);
    out.disk_full = no_space(os::last_failure().code);
    return out;
  }
  batch_pause_point("after-temporary");
  const PassResult pass = run_pass(c, in, temp, b);
  if (pass.end != PassEnd::done || !pass.closed) {
    const os::Failure why = os::last_failure();
    drop_temporary(dest, temp);
    FileOutcome out = failed(item, pass_failure(pass, why));
    out.size = in.status.version.size;
    out.disk_full = pass.end == PassEnd::write_failed && no_space(why.code);
    return out;
  }
  if (!pass.fill_zero) {
    drop_temporary(dest, temp);
    return failed(item, wrong_phrase_reason(in.layout.fill_bytes));
  }
  if (!unchanged(item, in)) {
    drop_temporary(dest, temp);
    return failed(item, "it changed or was replaced during the run; its result was dropped");
  }
  FileOutcome out;
  if (r.in_place) {
    out = finish_in_place(item, c, in, temp);
  } else {
    out.note = give_attributes(temp.file, in.status, os::access_list_of(in.file), temp.owner);
    if (auto why = place(item, temp)) {
      const bool full = no_space(os::last_failure().code);
      drop_temporary(dest, temp);
      FileOutcome refused = failed(item, *why);
      refused.disk_full = full;
      return refused;
    }
    out.display = item.display;
    out.result = Result::done;
    out.output = item.dest_display;
    out.sync_handle = std::move(temp.file);
    out.device = temp.identity.device;
  }
  out.size = in.status.version.size;
  if (r.command == Command::decrypt) out.verdict = in.layout.form;
  return out;
}

FileOutcome check(const WorkItem& item, const JobContext& c, const Input& in) {
  FileOutcome out;
  out.display = item.display;
  out.size = in.status.version.size;
  out.verdict = in.layout.form;
  out.phrases_tried = c.keys.count > 0;
  // The whole size is counted although only a few bytes are read.
  c.bytes.fetch_add(static_cast<std::uint64_t>(in.status.version.size));
  // In the other forms the last block may not be in the file, so no pass phrase is tried and
  // opened_with stays 0.
  const bool blocks_there =
      in.layout.form == ContainerForm::whole || in.layout.form == ContainerForm::extra_bytes;
  if (out.phrases_tried && blocks_there) {
    std::array<std::uint8_t, 8> stored{};
    const auto offset = static_cast<std::int64_t>(last_block_offset(in.length));
    if (os::read_at(in.file, stored, offset) != 8) {
      return failed(item, "cannot be read: " + system_reason());
    }
    out.fill_bytes = in.layout.fill_bytes;
    // Stops at the first pass phrase that fits. If the second of three does and its entry in
    // keys.lines is 4, opened_with becomes 4 and the third is not tried.
    for (std::size_t k = 0; k < c.keys.count && out.opened_with == 0; ++k) {
      if (last_block_fill_is_zero(c.schedules.decryption(k), in.length, stored)) {
        out.opened_with = c.keys.lines[k];
      }
    }
  }
  // The verdict dw and the page give for the same file and fill.
  const std::optional<bool> fill_zero =
      out.phrases_tried ? std::optional<bool>(out.opened_with != 0) : std::nullopt;
  const ContainerVerdict verdict =
      container_verdict(static_cast<std::uint64_t>(in.status.version.size), in.length, fill_zero);
  // Without pass phrases the layout alone decides; with them the fill must have come out zero too.
  const bool ok = verdict.form == ContainerForm::whole &&
                  (!out.phrases_tried || verdict.fill == FillCheck::zero);
  out.result = ok ? Result::done : Result::failed;
  return out;
}

// A dry run: what the file would become. Its refusals, the phrase's check
// of its last block among them, came first; nothing is written.
FileOutcome planned(const WorkItem& item, const JobContext& c, const Input& in) {
  FileOutcome out;
  out.display = item.display;
  out.size = in.status.version.size;
  if (c.request.command == Command::decrypt) out.verdict = in.layout.form;
  out.result = Result::done;
  out.output = c.request.in_place ? item.display : item.dest_display;
  return out;
}

// The device the file system written to is known by: in place the input's
// (no call more per file), else the destination directory's, looked at once
// for the files that go there one after another.
std::uint64_t device_of(const WorkItem& item, const Input& in, bool in_place, JobMemo& memo) {
  if (in_place) return in.status.identity.device;
  if (memo.dest_dir && memo.dest_dir == item.dest_dir) return memo.dest_device;
  os::FileStatus st;
  if (!os::status_of_name(*item.dest_dir, ".", st)) return in.status.identity.device;
  memo.dest_dir = item.dest_dir;
  memo.dest_device = st.identity.device;
  return st.identity.device;
}

}  // namespace

// Takes up to the wanted number of threads without waiting: with 3 spare and 7 wanted it returns
// 3, and the next caller gets 0 until some are given back.
unsigned ThreadBudget::take(unsigned wanted) {
  int spare = spare_.load();
  for (;;) {
    const int n = std::min(spare, static_cast<int>(wanted));
    if (n <= 0) return 0;
    // A failed exchange loads the current value into spare, so the amount is worked out anew.
    if (spare_.compare_exchange_weak(spare, spare - n)) return static_cast<unsigned>(n);
  }
}

FileOutcome process_file(const WorkItem& item, const JobContext& context, JobBuffers& buffers,
                         JobMemo& memo) {
  Input in;
  if (auto refused = open_input(item, context, in)) return std::move(*refused);
  if (context.request.command == Command::check) return check(item, context, in);
  if (context.request.dry_run) {
    if (auto refused = refusals(item, context, in)) return std::move(*refused);
    return planned(item, context, in);
  }
  // The file system written to: the input's in place, the destination's with -o.
  const os::Directory& written = context.request.in_place ? *item.dir : *item.dest_dir;
  std::unique_lock<std::mutex> turn;
  if (context.turns != nullptr) {
    const std::uint64_t device = device_of(item, in, context.request.in_place, memo);
    if (memo.side_by_side != device) {
      turn = context.turns->turn(written, device);
      if (!turn.owns_lock()) memo.side_by_side = device;
    }
  }
  if (auto refused = refusals(item, context, in)) return std::move(*refused);
  return encrypt_or_decrypt(item, context, buffers, in);
}

}  // namespace corvexan::batch
