// What the run tells a person and a script: a line per failed or skipped
// file on standard error, a line per file checked (or done, with -v), one
// JSON object per file with --json (JSON Lines), the progress line on a
// terminal and the closing summary. Every line comes in the order of the
// walk, whatever order the jobs finish in, and every name in it is escaped.
// Results count as done only once a sync covers them: the reporter syncs
// each file system it has pending results on every few seconds of work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/job.hpp"
#include "batch/request.hpp"

namespace corvexan::batch {

struct Counts {
  std::uint64_t done = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
};

class Reporter {
 public:
  Reporter(const Request& request, const std::atomic<std::uint64_t>& bytes_read);
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  void start();
  // Blocks while the outcome `order` would be too far ahead of the last one
  // told, so that outcomes held back for the order stay few; ends early once
  // `stop` is set.
  void wait_for_room(std::uint64_t order, const std::atomic<bool>& stop);
  // A file the walk found, with its size, before it is worked on.
  void found(std::int64_t size);
  void walk_finished();
  // The name the progress line shows.
  void working_on(const std::string& display);
  void add(FileOutcome outcome);
  // Syncs what is pending, reports it and stops the progress line; returns
  // the counts.
  Counts finish();

 private:
  void loop();
  void drain(bool final);
  void sync_pending();
  bool sync_device(std::uint64_t device);
  void emit_ready(bool final);
  void emit(const FileOutcome& o);
  void print_out_line(const std::string& line);
  void print_error_line(const std::string& line);
  void draw_progress();
  void clear_progress();

  const Request& request_;
  const std::atomic<std::uint64_t>& bytes_read_;
  const bool show_progress_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable room_;
  // The outcomes the jobs add, under a lock of their own: each job takes it
  // once per file, and nothing else waits on it.
  std::mutex incoming_mutex_;
  std::vector<FileOutcome> incoming_;
  // One open file on each file system results were placed on, for its sync,
  // under incoming_mutex_: a run holds a few descriptors whatever the number
  // of results waiting for a sync. Entries stay until the reporter ends.
  std::map<std::uint64_t, os::File> sync_files_;
  std::string current_;
  bool stopping_ = false;
  std::atomic<std::uint64_t> told_below_{0};  // next_, as the walk's thread reads it
  std::uint64_t next_ = 0;                    // the order of the next outcome to tell
  std::thread thread_;
  // Touched by the reporter's thread only (and by finish, after it ended).
  std::map<std::uint64_t, FileOutcome> waiting_;  // arrived, in the walk's order
  std::size_t unsynced_ = 0;                      // of those, done but not yet synced
  std::chrono::steady_clock::time_point first_pending_{};
  std::uint64_t arrived_ = 0;  // done or failed, told or not
  Counts counts_;
  std::uint64_t found_files_ = 0;
  std::uint64_t found_bytes_ = 0;
  bool walk_done_ = false;
  bool line_shown_ = false;
  std::chrono::steady_clock::time_point started_{};
};

// What the progress line shows.
struct Progress {
  std::uint64_t files_finished = 0;
  std::uint64_t files_found = 0;
  bool walk_done = false;  // else the walk is still counting
  std::uint64_t bytes_read = 0;
  std::uint64_t bytes_found = 0;
  double seconds = 0;  // since the run started
  std::string current;
  std::size_t width = 79;  // the most bytes it may take
};

// The progress line, without its leading "\r\033[K": files and bytes
// finished of those found, the speed, the time left (with a '+' while the
// walk still counts) and the current name, escaped; cut to the width at a
// character's first byte.
std::string progress_line(const Progress& p);

// The JSON object of one file, without a line end.
std::string json_line(const FileOutcome& o, const Request& request);

}  // namespace corvexan::batch
