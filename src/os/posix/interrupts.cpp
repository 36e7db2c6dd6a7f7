// The interrupt signals, as primitives for the run's interrupt rules.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "os/os.hpp"

namespace corvexan::os {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t interrupt_set() {
  sigset_t set;
  (void)sigemptyset(&set);
  for (const int sig : kSignals) (void)sigaddset(&set, sig);
  return set;
}

}  // namespace

namespace detail {

void signal_event(InterruptState& state, int sig) {
  const int saved_errno = errno;
  const InterruptHandler handler = state.handler.load();
  if (handler != nullptr) handler(sig);
  errno = saved_errno;
}

// Each handler runs with every interrupt signal blocked, so one handler at a
// time per thread.
void install_interrupt_entry(InterruptState& state, InterruptHandler handler,
                             InterruptEntry entry) {
  state.handler.store(handler);
  struct sigaction action {};
  action.sa_handler = entry;
  action.sa_mask = interrupt_set();
  action.sa_flags = SA_RESTART;
  for (const int sig : kSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    // Without the handler the signal keeps its default action, as before.
    (void)sigaction(sig, &action, nullptr);
  }
}

}  // namespace detail

// Outside a handler the raised signal is delivered at once; inside one, where
// it is blocked, as soon as the handler returns.
void end_by_interrupt(int event) {
  (void)signal(event, SIG_DFL);
  (void)raise(event);
}

void leave_interrupt_handler() {}

void wait_for_end() {
  for (;;) pause();
}

// dup, open, dup2, write and close: all async-signal-safe.
void write_last(const char* bytes, std::size_t size) {
  const int out = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (out >= 0 && null >= 0) (void)dup2(null, STDOUT_FILENO);
  if (null >= 0) (void)close(null);
  const int to = out >= 0 ? out : STDOUT_FILENO;
  while (size > 0) {
    const ssize_t n = write(to, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // nobody reads it: nothing more to do
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  if (out >= 0) (void)close(out);
}

// lstat and unlink take the name as it is.
void prepare_removal(InterruptState&, const char*) {}

void remove_if_still(InterruptState&, const char* name, FileIdentity id) {
  struct stat st {};
  if (lstat(name, &st) != 0) return;
  if (static_cast<std::uint64_t>(st.st_dev) != id.device ||
      static_cast<std::uint64_t>(st.st_ino) != id.index) {
    return;  // someone else's file now holds the name
  }
  (void)unlink(name);
}

BlockedInterrupts::BlockedInterrupts() {
  const sigset_t set = interrupt_set();
  // Fails only for a bad argument; the signals then stay deliverable.
  (void)pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

BlockedInterrupts::BlockedInterrupts(InterruptState&) : BlockedInterrupts() {}

BlockedInterrupts::~BlockedInterrupts() {
  (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace corvexan::os
