#include "batch/run.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/registers.hpp"
#include "batch/job.hpp"
#include "batch/naming.hpp"
#include "batch/phrase.hpp"
#include "batch/process_state.hpp"
#include "batch/report.hpp"
#include "batch/request.hpp"
#include "batch/selection.hpp"
#include "batch/tree_lock.hpp"
#include "batch/walk.hpp"
#include "batch/weak_check.hpp"
#include "container/pipeline.hpp"
#include "os/os.hpp"

#ifndef CORVEXAN_VERSION
#define CORVEXAN_VERSION "1.2.0"
#endif

namespace corvexan::batch {
namespace {

constexpr int kUsageError = 2;
// Files handed on ahead of the jobs, at least: a few KiB of names.
constexpr std::size_t kQueuedFiles = 64;
constexpr char kLongPhraseNotice[] = "\nONLY first *8* characters of key used!!!\n";

// The interrupt rules: before the work starts an interrupt ends the run at
// once (restoring the terminal's echo during the prompt); during it, the
// first one stops the work, which then cleans up and ends by that signal.
enum Phase : int { kStarting, kPrompting, kWorking };
std::atomic<int> g_phase{kStarting};
std::atomic<int> g_event{0};
std::atomic<bool> g_stop{false};
// Set with g_stop, and by --fail-fast's first failure: no file is started
// after it, and the walk ends.
std::atomic<bool> g_halt{false};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

void on_interrupt(int event) {
  const int phase = g_phase.load();
  if (phase == kWorking) {
    int none = 0;
    (void)g_event.compare_exchange_strong(none, event);
    g_stop.store(true);
    g_halt.store(true);
  } else {
    if (phase == kPrompting) os::restore_terminal(g_terminal);
    os::end_by_interrupt(event);
  }
  os::leave_interrupt_handler();
}

// The files the walk hands on, to the job threads; bounded, so the walk
// waits for the jobs and memory stays independent of the number of files.
// A walk that found it full is woken only once the jobs have taken half of
// it, and then fills it again in one go: not a handoff between threads per
// file, which cost small files more than their own work.
class WorkQueue {
 public:
  explicit WorkQueue(std::size_t capacity) : capacity_(capacity), low_(capacity / 2) {}

  void push(WorkItem item) {
    std::unique_lock lock(mutex_);
    // Timed waits: an interrupt's handler cannot notify, so the flag is
    // looked at again every tenth of a second.
    while (items_.size() >= capacity_ && !g_halt.load()) {
      space_.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (g_halt.load()) return;
    items_.push_back(std::move(item));
    ready_.notify_one();
  }

  std::optional<WorkItem> pop() {
    std::unique_lock lock(mutex_);
    while (items_.empty() && !closed_ && !g_halt.load()) {
      ready_.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (items_.empty() || g_halt.load()) return std::nullopt;
    WorkItem item = std::move(items_.front());
    items_.pop_front();
    if (items_.size() <= low_) space_.notify_one();
    return item;
  }

  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

 private:
  const std::size_t capacity_;
  const std::size_t low_;  // the walk waiting for room is woken at this many
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<WorkItem> items_;
  bool closed_ = false;
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "corvexan-batch: %s\nTry 'corvexan-batch --help'.\n",
               shown_name(message).c_str());
  return kUsageError;
}

// --fail-fast: the first failure starts no more files. A full disk stops
// the run its own way, which counts the files it leaves.
void note_outcome(const Request& r, const FileOutcome& o) {
  if (r.fail_fast && o.result == Result::failed && !o.disk_full) g_halt.store(true);
}

// A file left unstarted after a full disk: it keeps its place in the walk's
// order, so the output after it is not held back, and nothing is told of it.
FileOutcome unstarted(const WorkItem& item) {
  FileOutcome o;
  o.display = item.display;
  o.order = item.order;
  o.unstarted = true;
  return o;
}

// What the job made of a file, with its place in the walk and what its name
// has to tell.
FileOutcome told(const WorkItem& item, FileOutcome o) {
  o.order = item.order;
  if (o.result == Result::done && !item.note.empty()) {
    o.note = o.note.empty() ? item.note : item.note + "; " + o.note;
  }
  return o;
}

unsigned job_count(const Request& r) {
  if (r.jobs != 0) return r.jobs;
  return std::clamp(os::core_count(), 1u, kMaxJobs);
}

// One job thread: files from the queue until it is empty and closed, or the
// run is stopped. Interrupts reach the main thread only. Once a file system
// is full, the files still to come are counted, not started: each would
// only fail the same way.
void job_thread(WorkQueue& queue, const JobContext& context, Reporter& reporter,
                std::atomic<std::uint64_t>& not_started) {
  const os::BlockedInterrupts only_main_thread;
  // Each pass wipes what it used of them; once more, whole, at the end.
  auto buffers = std::make_unique<JobBuffers>();
  JobMemo memo;
  while (auto item = queue.pop()) {
    if (context.disk_full->load()) {
      not_started.fetch_add(1);
      reporter.add(unstarted(*item));
      continue;
    }
    reporter.working_on(item->display);
    FileOutcome o = told(*item, process_file(*item, context, *buffers, memo));
    if (o.disk_full) context.disk_full->store(true);
    note_outcome(context.request, o);
    reporter.add(std::move(o));
  }
  secure_wipe(*buffers);
}

struct Run {
  const Request& request;
  const KeySet& keys;
  std::atomic<std::uint64_t> bytes{0};
  ThreadBudget budget;
  std::uint64_t order = 0;  // the walk's next; touched by the walk alone
  WorkQueue queue;
  Reporter reporter;
  std::atomic<bool> disk_full{false};
  std::atomic<std::uint64_t> not_started{0};
  FileSystemTurns turns;
  JobContext context;

  Run(const Request& r, const KeySet& k, const PhraseSchedules& s, unsigned jobs, unsigned spare,
      bool confirmed)
      : request(r),
        keys(k),
        budget(spare),
        queue(std::max<std::size_t>(2 * jobs, kQueuedFiles)),
        reporter(r, bytes),
        context{r, k, s, g_stop, bytes, budget, os::process_id(), confirmed, &disk_full, &turns} {}
};

// Before any file is replaced in place: the trees locked against another
// in-place run, and for decrypt every container's last block checked.
bool prepare_in_place(const Request& request, const PhraseSchedules& schedules, TreeLocks& locks,
                      bool& confirmed) {
  if (!request.in_place) return true;
  if (auto refused = locks.take(request)) {
    std::fprintf(stderr, "corvexan-batch: %s\n", refused->c_str());
    return false;
  }
  if (request.command == Command::decrypt) {
    confirmed = tree_confirms_phrase(request, schedules.decryption(0), g_stop);
  }
  return true;
}

void report_disk_full(const Run& run) {
  if (!run.disk_full.load()) return;
  std::fprintf(stderr,
               "corvexan-batch: stopped: a file system is full (or a quota reached); the files in "
               "progress were finished or left as they were, and %llu files were not started\n",
               static_cast<unsigned long long>(run.not_started.load()));
}

int work(const Request& request, const KeySet& keys, const PhraseSchedules& schedules) {
  TreeLocks locks;
  bool confirmed = false;
  if (!prepare_in_place(request, schedules, locks, confirmed)) return 1;
  const unsigned jobs = job_count(request);
  const unsigned threads = std::max(jobs, std::min(os::core_count(), kMaxJobs));
  Run run(request, keys, schedules, jobs, threads - jobs, confirmed);
  run.reporter.start();
  std::vector<std::thread> workers;
  workers.reserve(jobs);
  for (unsigned i = 0; i < jobs; ++i) {
    workers.emplace_back(
        [&run] { job_thread(run.queue, run.context, run.reporter, run.not_started); });
  }
  const WalkSink sink{.work =
                          [&run](WorkItem item, std::int64_t size) {
                            item.order = run.order++;
                            run.reporter.found(size);
                            run.reporter.wait_for_room(item.order, g_halt);
                            run.queue.push(std::move(item));
                          },
                      .outcome =
                          [&run](FileOutcome o) {
                            o.order = run.order++;
                            if (o.disk_full) run.disk_full.store(true);
                            note_outcome(run.request, o);
                            run.reporter.wait_for_room(o.order, g_halt);
                            run.reporter.add(std::move(o));
                          },
                      .disk_full = &run.disk_full};
  const bool walked = walk(request, sink, g_halt);
  run.reporter.walk_finished();
  run.queue.close();
  for (std::thread& t : workers) t.join();
  const Counts counts = run.reporter.finish();
  report_disk_full(run);
  const int event = g_event.load();
  if (event != 0) {
    std::fprintf(stderr,
                 "corvexan-batch: interrupted: %llu files done (their results are in place and "
                 "synced); the files in progress were left as they were, and the others were not "
                 "started\n",
                 static_cast<unsigned long long>(counts.done));
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    os::end_by_interrupt(event);
  }
  if (request.fail_fast && g_halt.load()) {
    std::fputs(
        "corvexan-batch: stopped at the first failure (--fail-fast); the files after it "
        "were not started\n",
        stderr);
  }
  if (!request.quiet) {
    std::fprintf(stderr, "corvexan-batch: %s%llu %s, %llu skipped, %llu failed\n",
                 request.dry_run ? "dry run, nothing written: " : "",
                 static_cast<unsigned long long>(counts.done),
                 request.dry_run ? "would be done" : "done",
                 static_cast<unsigned long long>(counts.skipped),
                 static_cast<unsigned long long>(counts.failed));
  }
  return walked && counts.failed == 0 && !run.disk_full.load() ? 0 : 1;
}

}  // namespace

int batch_main(int argc, char** argv) {
  if (!os::guard_process(core_dumps_off_at_start())) return 1;
  os::install_interrupt_handler<g_interrupts>(on_interrupt);
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParsedCommandLine parsed = parse_command_line(args);
  switch (parsed.kind) {
    case ParsedCommandLine::Kind::help:
      std::fputs(kHelpText, stdout);
      return 0;
    case ParsedCommandLine::Kind::version:
      std::printf("corvexan-batch %s\n", CORVEXAN_VERSION);
      return 0;
    case ParsedCommandLine::Kind::usage_error:
      // A phrase given on the command line leaves the process's arguments.
      if (parsed.phrase_word) os::scrub_argument(argv[1 + *parsed.phrase_word]);
      return usage_error(parsed.error);
    case ParsedCommandLine::Kind::run:
      break;
  }
  Request request = parsed.request;
  std::string error;
  if (request.files_from && !add_files_from(request, error)) return usage_error(error);
  Secret<KeySet> keys;
  PhraseSchedules schedules;
  PhraseFileCheck phrase_file;
  g_phase.store(kPrompting);
  const bool have_keys = obtain_keys(request, keys, schedules, phrase_file, error);
  // encrypt and decrypt check the last block of what they are given too.
  if (have_keys && request.command != Command::check && keys.value.count > 0) {
    schedules.make(std::span(keys.value.keys).first(1));
  }
  // The phrase's bytes went through the vector registers, and the frames of
  // the calls that read and keyed it, and made its schedules, lie below this
  // one: both are zeroed before any job thread starts.
  clear_vector_registers();
  os::scrub_unused_stack();
  if (!phrase_file.warning.empty()) {
    std::fprintf(stderr, "corvexan-batch: %s\n", shown_name(phrase_file.warning).c_str());
  }
  if (!have_keys) return usage_error(error);
  if (keys.value.long_phrase) std::fputs(kLongPhraseNotice, stderr);
  g_phase.store(kWorking);
  return work(request, keys.value, schedules);
}

}  // namespace corvexan::batch
