// Stops the run at one named moment: when the point named in
// CORVEXAN_TEST_PAUSE_AT is reached for the N-th time (CORVEXAN_TEST_PAUSE_NTH,
// default 1; 0 for every time), the process sends itself SIGSTOP, so the test sees it stopped
// exactly there. With CORVEXAN_TEST_INTERRUPT_AFTER=1 the thread that paused
// then sends itself SIGINT once it is let go, so the interrupt's handler runs
// in it, at that point, before the run goes on (even in a thread that keeps
// interrupts out): an interrupt at a named point without a race against the
// other threads. Linked into the test build with
// --wrap=batch_pause_point and --wrap=corvexan_pause_point.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// SIGINT to this thread, with it let through for the moment even where the
// run keeps interrupts from its worker threads: the handler has run when
// raise returns.
void interrupt_here() {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGINT);
  sigset_t before;
  if (pthread_sigmask(SIG_UNBLOCK, &only, &before) != 0) std::abort();
  (void)raise(SIGINT);
  (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Each wrapped function counts its own arrivals at the wanted point.
void pause_at(const char* point, std::atomic<int>& seen) {
  const char* wanted = std::getenv("CORVEXAN_TEST_PAUSE_AT");
  if (wanted == nullptr || std::strcmp(wanted, point) != 0) return;
  const char* nth = std::getenv("CORVEXAN_TEST_PAUSE_NTH");
  const int n = nth != nullptr ? std::atoi(nth) : 1;
  if (++seen != n && n != 0) return;
  (void)raise(SIGSTOP);
  const char* interrupt = std::getenv("CORVEXAN_TEST_INTERRUPT_AFTER");
  if (interrupt != nullptr && std::strcmp(interrupt, "1") == 0) interrupt_here();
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
