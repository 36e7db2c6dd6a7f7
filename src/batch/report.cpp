#include "batch/report.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "batch/naming.hpp"
#include "batch/pause_point.hpp"
#include "batch/verdict.hpp"

namespace corvexan::batch {
namespace {

using Clock = std::chrono::steady_clock;

// Results wait for a sync at most this long, or until this many wait.
constexpr auto kSyncEvery = std::chrono::seconds(3);
// Each waiting outcome holds a sync handle, so this also curbs open files, though drain tests it
// only after queuing a whole batch.
constexpr std::size_t kMostPending = 2048;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

const char* result_word(Result r) {
  switch (r) {
    case Result::done:
      return "done";
    case Result::skipped:
      return "skipped";
    case Result::failed:
      break;
  }
  return "failed";
}

std::string human_bytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t u = 0;
  // 1536 is divided once and shown as "1.5 KiB"; 512 stays "512 B". Values past the last unit stay
  // in TiB.
  while (bytes >= 1024 && u + 1 < std::size(units)) {
    bytes /= 1024;
    ++u;
  }
  std::array<char, 32> buf{};
  (void)std::snprintf(buf.data(), buf.size(), u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
  return buf.data();
}

// The outcomes held back for the order, at most: the walk waits beyond it.
constexpr std::uint64_t kMostHeldBack = 16384;

// What check says of a file, for a person.
std::string check_line(const FileOutcome& o) {
  std::string line = o.display + ": ";
  if (!o.verdict) return line + "failed: " + o.reason;
  line += verdict_name(*o.verdict);
  if (!o.phrases_tried) return line;
  if (*o.verdict != ContainerForm::whole && *o.verdict != ContainerForm::extra_bytes) {
    return line + ", so no pass phrase can be tried";
  }
  if (o.opened_with == 0) return line + ", opens with none of the pass phrases";
  return line + ", opens with pass phrase " + std::to_string(o.opened_with) +
         " (a wrong one would pass 1 in 2^" + std::to_string(8 * o.fill_bytes) + ")";
}

// Why check failed a file it could read: what it found instead of a whole
// container that opens.
std::string check_failure(const FileOutcome& o) {
  if (!o.reason.empty() || !o.verdict) return o.reason;
  if (*o.verdict == ContainerForm::not_a_container) return verdict_name(*o.verdict);
  if (*o.verdict != ContainerForm::whole) {
    return std::string("not a whole container (") + verdict_name(*o.verdict) + ")";
  }
  return "opens with none of the pass phrases";
}

// -v's line for a file done, and a dry run's for each file it would do.
std::string done_line(const FileOutcome& o, const Request& r) {
  if (o.link)
    return o.display + (r.dry_run ? ": would be" : ":") + " made again as a link at " + o.output;
  const char* verb = r.command == Command::encrypt ? "encrypted" : "decrypted";
  std::string line = o.display + (r.dry_run ? ": would be " : ": ") + verb;
  return line + (r.in_place ? " in place" : " to " + o.output);
}

// A placed result whose sync failed is not done: the disk may not hold it.
void not_synced(FileOutcome& o) {
  o.result = Result::failed;
  o.reason = "its result " + o.output + " is in place but could not be synced to the disk";
}

}  // namespace

std::string json_line(const FileOutcome& o, const Request& r) {
  const bool planned = r.dry_run && o.result == Result::done;
  std::string j(1, '{');
  j += json_name_member("path", o.display);
  j += ",\"result\":\"";
  j += planned ? "planned" : result_word(o.result);
  j += "\",";
  j += o.output.empty() ? std::string("\"output\":null") : json_name_member("output", o.output);
  j += ",\"size\":" + (o.size < 0 ? std::string("null") : std::to_string(o.size));
  j += ",\"verdict\":" + (o.verdict ? json_string(verdict_name(*o.verdict)) : std::string("null"));
  if (r.command == Command::check && o.phrases_tried) {
    j += ",\"opens_with\":" +
         (o.opened_with == 0 ? std::string("null") : std::to_string(o.opened_with));
    j += ",\"false_match_bits\":" +
         (o.opened_with == 0 ? std::string("null") : std::to_string(8 * o.fill_bytes));
  }
  const std::string error =
      o.result == Result::failed && r.command == Command::check ? check_failure(o) : o.reason;
  j += ",\"error\":" + (error.empty() ? std::string("null") : json_string(error));
  if (!o.note.empty()) j += ",\"note\":" + json_string(o.note);
  return j + "}";
}

Reporter::Reporter(const Request& request, const std::atomic<std::uint64_t>& bytes_read)
    : request_(request),
      bytes_read_(bytes_read),
      show_progress_(!request.quiet && os::stderr_is_terminal()) {}

Reporter::~Reporter() {
  // A std::thread destroyed while joinable ends the process, so a run that leaves early is
  // finished here. After finish the thread is no longer joinable.
  if (thread_.joinable()) (void)finish();
}

void Reporter::start() {
  started_ = Clock::now();
  thread_ = std::thread([this] { loop(); });
}

void Reporter::wait_for_room(std::uint64_t order, const std::atomic<bool>& stop) {
  // Almost always there is room: then no lock.
  if (order < told_below_.load() + kMostHeldBack) return;
  std::unique_lock lock(mutex_);
  // Timed: an interrupt's handler sets `stop` and cannot notify.
  while (order >= told_below_ + kMostHeldBack && !stop.load() && !stopping_) {
    room_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void Reporter::found(std::int64_t size) {
  // Only the progress line shows it.
  if (!show_progress_) return;
  const std::lock_guard lock(mutex_);
  ++found_files_;
  found_bytes_ += static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
}

void Reporter::walk_finished() {
  const std::lock_guard lock(mutex_);
  walk_done_ = true;
}

void Reporter::working_on(const std::string& display) {
  // Only the progress line shows it: no lock per file without one.
  if (!show_progress_) return;
  const std::lock_guard lock(mutex_);
  current_ = display;
}

void Reporter::add(FileOutcome outcome) {
  // Where a sync makes only its own file durable, each result is synced on
  // its job's thread before it is told done.
  if (!os::kSyncCoversFileSystem && outcome.sync_handle) {
    if (!os::sync_file_system(outcome.sync_handle)) not_synced(outcome);
    outcome.sync_handle.reset();
  }
  os::File spare;  // a result's own file where one on its file system is kept: closed unlocked
  const std::lock_guard lock(incoming_mutex_);
  if (outcome.sync_handle) {
    outcome.awaiting_sync = true;
    auto [kept, first] = sync_files_.try_emplace(outcome.device);
    if (first) {
      kept->second = std::move(outcome.sync_handle);
    } else {
      spare = std::move(outcome.sync_handle);
    }
  }
  incoming_.push_back(std::move(outcome));
}

Counts Reporter::finish() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  room_.notify_all();
  if (thread_.joinable()) thread_.join();
  return counts_;
}

void Reporter::loop() {
  draw_progress();
  for (;;) {
    bool stopping = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kRedrawEvery, [&] { return stopping_; });
      // One copy serves both drain and the break. Reading stopping_ again after the drain could
      // end the loop without a final drain, leaving pending results unreported.
      stopping = stopping_;
    }
    drain(stopping);
    if (stopping) break;
    draw_progress();
  }
  clear_progress();
}

void Reporter::drain(bool final) {
  std::vector<FileOutcome> batch;
  {
    const std::lock_guard lock(incoming_mutex_);
    batch.swap(incoming_);
  }
  for (FileOutcome& o : batch) {
    if (o.result != Result::skipped && !o.unstarted) ++arrived_;
    if (o.awaiting_sync) {
      if (unsynced_ == 0) first_pending_ = Clock::now();
      ++unsynced_;
    }
    const std::uint64_t order = o.order;
    waiting_.emplace(order, std::move(o));
  }
  if (unsynced_ > 0 &&
      (final || unsynced_ >= kMostPending || Clock::now() - first_pending_ >= kSyncEvery)) {
    sync_pending();
  }
  emit_ready(final);
}

// One sync per file system covers every result pending on it.
void Reporter::sync_pending() {
  std::map<std::uint64_t, bool> synced;
  for (auto& [order, o] : waiting_) {
    if (!o.awaiting_sync) continue;
    auto it = synced.find(o.device);
    if (it == synced.end()) it = synced.emplace(o.device, sync_device(o.device)).first;
    o.awaiting_sync = false;
    if (!it->second) not_synced(o);
  }
  unsynced_ = 0;
}

// The sync itself runs unlocked: the file kept for it stays, unchanged, until
// the reporter ends.
bool Reporter::sync_device(std::uint64_t device) {
  const os::File* file = nullptr;
  {
    const std::lock_guard lock(incoming_mutex_);
    const auto kept = sync_files_.find(device);
    if (kept != sync_files_.end()) file = &kept->second;
  }
  return file != nullptr && os::sync_file_system(*file);
}

// Tells the outcomes that are next in the walk's order and synced; at the
// end, every one left (those the run never started leave gaps).
void Reporter::emit_ready(bool final) {
  bool told = false;
  while (!waiting_.empty()) {
    auto first = waiting_.begin();
    if (!final && (first->first != next_ || first->second.awaiting_sync)) break;
    if (!first->second.unstarted) emit(first->second);
    next_ = first->first + 1;
    waiting_.erase(first);
    told = true;
  }
  if (told) {
    const std::lock_guard lock(mutex_);
    told_below_ = next_;
    room_.notify_all();
  }
}

void Reporter::emit(const FileOutcome& o) {
  switch (o.result) {
    case Result::done:
      ++counts_.done;
      break;
    case Result::skipped:
      ++counts_.skipped;
      break;
    case Result::failed:
      ++counts_.failed;
      break;
  }
  const bool check = request_.command == Command::check;
  if (request_.json) {
    std::printf("%s\n", json_line(o, request_).c_str());
  } else if (check && o.verdict) {
    print_out_line(check_line(o));
  } else if (!check && o.result == Result::done && (request_.verbose || request_.dry_run)) {
    print_out_line(done_line(o, request_));
  }
  (void)std::fflush(stdout);
  // -q keeps the skip notes too, but not a killed run's leftovers; the
  // summary (when asked for) counts them.
  const bool quiet_skip = o.result == Result::skipped && request_.quiet && !o.leftover;
  if (o.result != Result::done && !(check && o.verdict) && !quiet_skip) {
    print_error_line("corvexan-batch: " + o.display + ": " +
                     (o.result == Result::skipped ? "skipped: " : "") + o.reason);
  }
  if (!o.note.empty()) print_error_line("corvexan-batch: " + o.display + ": " + o.note);
}

// Lines for standard output, escaped as a whole: every name in them.
void Reporter::print_out_line(const std::string& line) {
  std::printf("%s\n", shown_name(line).c_str());
}

// Lines for standard error, escaped as a whole: every name in them.
void Reporter::print_error_line(const std::string& line) {
  clear_progress();
  std::fprintf(stderr, "%s\n", shown_name(line).c_str());
}

void Reporter::clear_progress() {
  // Nothing is erased unless a line was drawn, which keeps the escape codes out of a redirected
  // standard error.
  if (!line_shown_) return;
  std::fputs("\r\033[K", stderr);
  line_shown_ = false;
}

std::string progress_line(const Progress& p) {
  const double read = static_cast<double>(p.bytes_read);
  const double total = static_cast<double>(p.bytes_found);
  const double speed = p.seconds > 0 ? read / p.seconds : 0;
  std::string line = std::to_string(p.files_finished) + "/" + std::to_string(p.files_found) +
                     (p.walk_done ? "" : "+") + " files  " + human_bytes(read) + "/" +
                     human_bytes(total) + "  " + human_bytes(speed) + "/s";
  // While the walk still counts, the time left is that of what it found so
  // far: at least that much, marked with a '+'.
  if (speed > 0 && total > read) {
    const auto left = static_cast<long>((total - read) / speed);
    std::array<char, 32> eta{};
    (void)std::snprintf(eta.data(), eta.size(), "  %ld:%02ld%s left", left / 60, left % 60,
                        p.walk_done ? "" : "+");
    line += eta.data();
  }
  line += "  " + shown_name(p.current);
  if (line.size() > p.width) {
    // Cut at a character's first byte, never inside one.
    std::size_t cut = p.width;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  return line;
}

void Reporter::draw_progress() {
  if (!show_progress_) return;
  Progress p;
  {
    const std::lock_guard lock(mutex_);
    p.files_found = found_files_;
    p.bytes_found = found_bytes_;
    p.walk_done = walk_done_;
    p.current = current_;
  }
  p.files_finished = arrived_;
  p.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  p.bytes_read = bytes_read_.load();
  const unsigned columns = os::stderr_columns();
  p.width = columns > 1 ? columns - 1 : 79;
  std::fprintf(stderr, "\r\033[K%s", progress_line(p).c_str());
  line_shown_ = true;
  batch_pause_point("progress-drawn");
}

}  // namespace corvexan::batch
