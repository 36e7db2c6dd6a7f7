#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "os/os.hpp"

namespace corvexan::os {
namespace {

enum State : int {
  kIdle,      // no temporary file of ours to remove
  kGuarding,  // an interrupt removes tempfile.$$$ and ends the run
  kEnding,    // a handler is doing just that
  kHolding,   // placement is running: interrupts wait
};

// Everything the handler reads is lock-free, so it may run in any thread.
std::atomic<int> g_state{kIdle};
std::atomic<int> g_pending{0};
std::atomic<std::uint64_t> g_temp_device{0};
std::atomic<std::uint64_t> g_temp_index{0};
std::atomic<const char*> g_temp_name{nullptr};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<const char*>::is_always_lock_free);

constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// In a handler the signal is blocked, so the raised one is delivered with the
// default action as soon as the handler returns.
void end_by(int sig) {
  (void)signal(sig, SIG_DFL);
  (void)raise(sig);
}

// Only lstat and unlink: both async-signal-safe.
void remove_own_temp_file() {
  const char* name = g_temp_name.load();
  struct stat st {};
  if (name == nullptr || lstat(name, &st) != 0) return;
  if (static_cast<std::uint64_t>(st.st_dev) != g_temp_device.load() ||
      static_cast<std::uint64_t>(st.st_ino) != g_temp_index.load()) {
    return;  // someone else's file now holds the name
  }
  (void)unlink(name);
}

extern "C" void on_interrupt(int sig) {
  const int saved_errno = errno;
  int state = kGuarding;
  if (g_state.compare_exchange_strong(state, kEnding)) {
    remove_own_temp_file();
    end_by(sig);
  } else if (state == kHolding) {
    g_pending.store(sig);
    // The hold may have been released between the two looks at the state.
    if (g_state.load() != kHolding) end_by(sig);
  } else if (state == kIdle) {
    end_by(sig);
  }
  // kEnding: another thread's handler is ending the run already.
  errno = saved_errno;
}

sigset_t interrupt_set() {
  sigset_t set;
  (void)sigemptyset(&set);
  for (const int sig : kSignals) (void)sigaddset(&set, sig);
  return set;
}

}  // namespace

void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  action.sa_mask = interrupt_set();
  action.sa_flags = SA_RESTART;
  for (const int sig : kSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    // Without the handler the signal keeps its default action, as before.
    (void)sigaction(sig, &action, nullptr);
  }
}

void guard_temp_file(const char* name, FileIdentity temp) {
  g_temp_name.store(name);
  g_temp_device.store(temp.device);
  g_temp_index.store(temp.index);
  g_state.store(kGuarding);
}

BlockedInterrupts::BlockedInterrupts() {
  const sigset_t set = interrupt_set();
  // Fails only for a bad argument; the signals then stay deliverable.
  (void)pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

BlockedInterrupts::~BlockedInterrupts() {
  (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

InterruptHold::InterruptHold() {
  int state = kGuarding;
  if (g_state.compare_exchange_strong(state, kHolding)) return;
  if (state == kEnding) {
    for (;;) pause();  // the handler removes the file and ends the run
  }
  g_state.store(kHolding);
}

InterruptHold::~InterruptHold() {
  g_state.store(kIdle);
  const int sig = g_pending.exchange(0);
  if (sig == 0) return;
  (void)std::fflush(stdout);
  end_by(sig);
}

}  // namespace corvexan::os
