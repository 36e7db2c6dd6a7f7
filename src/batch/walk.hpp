// Finds the files of a run: the file arguments, and with -r every regular
// file under the directory arguments, streaming (one directory's listing at a
// time, never a list of every path). Symbolic links are not followed and
// special files are not read: each is reported skipped. Names whose results
// would collide in one destination directory are found before any file of
// that directory is handed on, and the later ones are refused.
#pragma once

#include <atomic>
#include <functional>

#include "batch/job.hpp"
#include "batch/request.hpp"

namespace corvexan::batch {

struct WalkSink {
  std::function<void(WorkItem, std::int64_t size)> work;  // blocks while the jobs are busy
  std::function<void(FileOutcome)> outcome;               // refused or skipped at once
  // Set once a file system is full: the walk then makes no directory more,
  // and goes on only to count the files not started.
  std::atomic<bool>* disk_full = nullptr;
};

// Walks every argument; stops early once `stop` is set. False when the
// output directory cannot be had (reported through the sink's outcome).
bool walk(const Request& request, const WalkSink& sink, const std::atomic<bool>& stop);

}  // namespace corvexan::batch
