// One file's work: its checks, its pass into a private temporary in the
// destination directory, and the result's placement under its name, which
// never replaces an existing file. Returns what happened; prints nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/attributes.hpp"
#include "batch/phrase.hpp"
#include "batch/request.hpp"
#include "batch/turns.hpp"
#include "container/layout.hpp"
#include "os/os.hpp"

namespace corvexan::batch {

using SharedDirectory = std::shared_ptr<const os::Directory>;

struct WorkItem {
  SharedDirectory dir;  // the input's directory, opened once
  std::string name;     // the input's name in it
  std::string display;  // its path as the user gave or the walk found it
  // Where the result goes (encrypt and decrypt without --in-place).
  SharedDirectory dest_dir;
  std::string dest_name;
  std::string dest_display;
  // The names in dest_dir as the walk came to it, by name_hash and sorted;
  // null where they are not known (the job then asks for its result's name).
  std::shared_ptr<const std::vector<std::uint64_t>> dest_names;
  // Whether a temporary made where the result is written may take an access
  // list from that directory (os::may_pass_on_access, asked once for it).
  bool temp_may_inherit = true;
  std::string note;         // what to tell of the result's name, once it is done
  std::uint64_t order = 0;  // its place in the walk, which the output keeps
  // The directory whose attributes wait for this file to be done.
  SharedFinish finish;
};

enum class Result { done, failed, skipped };

struct FileOutcome {
  std::string display;
  Result result = Result::failed;
  std::string reason;  // why it failed or was skipped
  std::string note;    // something to say of a file done (an access list not kept)
  std::string output;  // the result's path, when done
  std::int64_t size = -1;
  std::optional<ContainerForm> verdict;
  bool phrases_tried = false;  // check with pass phrases
  unsigned opened_with = 0;    // the phrase line the fill decrypted to zero with; 0 for none
  unsigned fill_bytes = 0;     // how many fill bytes that match rests on
  // For a result placed without its own sync: the result itself, on the file
  // system the run syncs before it reports the file done (the reporter keeps
  // one such file per file system and closes the others at once).
  os::File sync_handle;
  std::uint64_t device = 0;
  bool awaiting_sync = false;  // set by the reporter: done once its file system is synced
  std::uint64_t order = 0;     // its place in the walk, which the output keeps
  bool leftover = false;       // a killed run's temporary: said even with -q
  bool disk_full = false;      // it failed because its file system is full (or the quota reached)
  bool unstarted = false;      // never started after a full disk: it only keeps its place
  bool link = false;           // -o: a symbolic link made again (or to be), not a file
};

// Cipher threads beyond one per job, shared by all jobs, so that the run's
// threads stay bounded.
class ThreadBudget {
 public:
  explicit ThreadBudget(unsigned spare) : spare_(static_cast<int>(spare)) {}
  // Takes up to `wanted` threads; returns how many it got.
  unsigned take(unsigned wanted);
  void give_back(unsigned n) { spare_.fetch_add(static_cast<int>(n)); }

 private:
  std::atomic<int> spare_;
};

// What every job shares: read-only but for the counters.
struct JobContext {
  const Request& request;
  const KeySet& keys;
  const PhraseSchedules& schedules;   // what check tries on each file
  const std::atomic<bool>& stop;      // set on an interrupt: passes end at their next chunk
  std::atomic<std::uint64_t>& bytes;  // input bytes read by every pass so far
  ThreadBudget& budget;
  std::uint32_t process_id = 0;  // for the names of temporaries made by name
  // decrypt --in-place: every whole container of the run opened, with enough
  // fill between them to trust the phrase for the short fills too.
  bool phrase_confirmed = false;
  // Set by a job at the first full disk or quota: no file is started after it.
  std::atomic<bool>* disk_full = nullptr;
  // Where a file system takes one file at a time.
  FileSystemTurns* turns = nullptr;
};

// The buffers one job thread keeps for all its files, wiped after each.
struct JobBuffers {
  std::array<char, 4096> input_stream{};
  std::array<char, 4096> output_stream{};
  std::array<std::uint8_t, 64 * 1024> pass{};
};

// What a job thread keeps from one file to the next, so that it asks once
// for a run of files what is the same for all of them: the device of the
// last destination directory it wrote to, with that directory held (no
// other directory can take its address while it is remembered), and the
// last file system it found to need no turns.
struct JobMemo {
  SharedDirectory dest_dir;
  std::uint64_t dest_device = 0;
  // The last file system whose files were found to go side by side: its
  // files need no turn.
  std::optional<std::uint64_t> side_by_side;
};

FileOutcome process_file(const WorkItem& item, const JobContext& context, JobBuffers& buffers,
                         JobMemo& memo);

}  // namespace corvexan::batch
