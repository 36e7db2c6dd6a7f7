// Stops the run at one named moment: when the point named in
// CORVEXAN_TEST_PAUSE_AT is reached for the N-th time (CORVEXAN_TEST_PAUSE_NTH,
// default 1), the process sends itself SIGSTOP, so the test sees it stopped
// exactly there. Linked into the test build with --wrap=batch_pause_point and
// --wrap=corvexan_pause_point.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Each wrapped function counts its own arrivals at the wanted point.
void pause_at(const char* point, std::atomic<int>& seen) {
  const char* wanted = std::getenv("CORVEXAN_TEST_PAUSE_AT");
  if (wanted == nullptr || std::strcmp(wanted, point) != 0) return;
  const char* nth = std::getenv("CORVEXAN_TEST_PAUSE_NTH");
  const int n = nth != nullptr ? std::atoi(nth) : 1;
  if (++seen == n) (void)raise(SIGSTOP);
}

}  // namespace

extern "C" void __wrap_batch_pause_point(const char* point);
extern "C" void __wrap_corvexan_pause_point(const char* point);

extern "C" void __wrap_batch_pause_point(const char* point) {
  static std::atomic<int> seen{0};
  pause_at(point, seen);
}

// The points inside placement, which --in-place shares with corvexan.
extern "C" void __wrap_corvexan_pause_point(const char* point) {
  static std::atomic<int> seen{0};
  pause_at(point, seen);
}
