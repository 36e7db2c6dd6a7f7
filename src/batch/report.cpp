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
  while (bytes >= 1024 && u + 1 < std::size(units)) {
    bytes /= 1024;
    ++u;
  }
  std::array<char, 32> buf{};
  (void)std::snprintf(buf.data(), buf.size(), u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
  return buf.data();
}

// What check says of a file, for a person.
std::string check_line(const FileOutcome& o) {
  std::string line = shown_name(o.display) + ": ";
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

}  // namespace

std::string json_line(const FileOutcome& o, Command command) {
  std::string j = "{\"path\":" + json_string(o.display);
  j += ",\"result\":\"" + std::string(result_word(o.result)) + "\"";
  j += ",\"output\":" + (o.output.empty() ? std::string("null") : json_string(o.output));
  j += ",\"size\":" + (o.size < 0 ? std::string("null") : std::to_string(o.size));
  j += ",\"verdict\":" + (o.verdict ? json_string(verdict_name(*o.verdict)) : std::string("null"));
  if (command == Command::check && o.phrases_tried) {
    j += ",\"opens_with\":" +
         (o.opened_with == 0 ? std::string("null") : std::to_string(o.opened_with));
    j += ",\"false_match_bits\":" +
         (o.opened_with == 0 ? std::string("null") : std::to_string(8 * o.fill_bytes));
  }
  j += ",\"error\":" + (o.reason.empty() ? std::string("null") : json_string(o.reason));
  if (!o.note.empty()) j += ",\"note\":" + json_string(o.note);
  return j + "}";
}

Reporter::Reporter(const Request& request, const std::atomic<std::uint64_t>& bytes_read)
    : request_(request),
      bytes_read_(bytes_read),
      show_progress_(!request.quiet && os::stderr_is_terminal()) {}

Reporter::~Reporter() {
  if (thread_.joinable()) (void)finish();
}

void Reporter::start() {
  started_ = Clock::now();
  thread_ = std::thread([this] { loop(); });
}

void Reporter::found(std::int64_t size) {
  const std::lock_guard lock(mutex_);
  ++found_files_;
  found_bytes_ += static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
}

void Reporter::walk_finished() {
  const std::lock_guard lock(mutex_);
  walk_done_ = true;
}

void Reporter::working_on(const std::string& display) {
  const std::lock_guard lock(mutex_);
  current_ = display;
}

void Reporter::add(FileOutcome outcome) {
  const std::lock_guard lock(mutex_);
  incoming_.push_back(std::move(outcome));
}

Counts Reporter::finish() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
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
    const std::lock_guard lock(mutex_);
    batch.swap(incoming_);
  }
  for (FileOutcome& o : batch) {
    if (o.result == Result::done && o.sync_handle) {
      if (pending_.empty()) first_pending_ = Clock::now();
      pending_.push_back(std::move(o));
    } else {
      emit(o);
    }
  }
  if (!pending_.empty() &&
      (final || pending_.size() >= kMostPending || Clock::now() - first_pending_ >= kSyncEvery)) {
    sync_pending();
  }
}

// One sync per file system covers every result pending on it.
void Reporter::sync_pending() {
  std::map<std::uint64_t, bool> synced;
  for (FileOutcome& o : pending_) {
    auto it = synced.find(o.device);
    if (it == synced.end())
      it = synced.emplace(o.device, os::sync_file_system(o.sync_handle)).first;
    o.sync_handle.reset();
    if (!it->second) {
      o.result = Result::failed;
      o.reason = "its result " + o.output + " is in place but could not be synced to the disk";
    }
    emit(o);
  }
  pending_.clear();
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
  if (request_.json) {
    std::printf("%s\n", json_line(o, request_.command).c_str());
  } else if (request_.command == Command::check && o.verdict) {
    std::printf("%s\n", check_line(o).c_str());
  }
  (void)std::fflush(stdout);
  // -q keeps the skip notes too; the summary (when asked for) counts them.
  const bool quiet_skip = request_.quiet && o.result == Result::skipped && !o.leftover;
  if (o.result != Result::done && !quiet_skip &&
      !(request_.command == Command::check && o.verdict)) {
    print_error_line("corvexan-batch: " + shown_name(o.display) + ": " +
                     (o.result == Result::skipped ? "skipped: " : "") + o.reason);
  }
  if (!o.note.empty()) print_error_line("corvexan-batch: " + shown_name(o.display) + ": " + o.note);
}

void Reporter::print_error_line(const std::string& line) {
  clear_progress();
  std::fprintf(stderr, "%s\n", line.c_str());
}

void Reporter::clear_progress() {
  if (!line_shown_) return;
  std::fputs("\r\033[K", stderr);
  line_shown_ = false;
}

void Reporter::draw_progress() {
  if (!show_progress_) return;
  std::uint64_t files = 0;
  std::uint64_t total_bytes = 0;
  bool walk_done = false;
  std::string current;
  {
    const std::lock_guard lock(mutex_);
    files = found_files_;
    total_bytes = found_bytes_;
    walk_done = walk_done_;
    current = current_;
  }
  const std::uint64_t finished = counts_.done + counts_.failed + pending_.size();
  const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  const auto read = static_cast<double>(bytes_read_.load());
  const double speed = seconds > 0 ? read / seconds : 0;
  std::string line = std::to_string(finished) + "/" + std::to_string(files) +
                     (walk_done ? "" : "+") + " files  " + human_bytes(read) + "/" +
                     human_bytes(static_cast<double>(total_bytes)) + "  " + human_bytes(speed) +
                     "/s";
  if (walk_done && speed > 0 && static_cast<double>(total_bytes) > read) {
    const auto left = static_cast<long>((static_cast<double>(total_bytes) - read) / speed);
    std::array<char, 32> eta{};
    (void)std::snprintf(eta.data(), eta.size(), "  %ld:%02ld left", left / 60, left % 60);
    line += eta.data();
  }
  line += "  " + shown_name(current);
  const unsigned columns = os::stderr_columns();
  const std::size_t width = columns > 1 ? columns - 1 : 79;
  if (line.size() > width) {
    // Cut at a character's first byte, never inside one.
    std::size_t cut = width;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  line_shown_ = true;
  batch_pause_point("progress-drawn");
}

}  // namespace corvexan::batch
