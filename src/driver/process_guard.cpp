#include "driver/process_guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace corvexan {
namespace {

bool is_open(int fd) {
  return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// open() returns the lowest free descriptor, so taking 0, 1 and 2 in order
// lands each one where it belongs; dup2 covers any other outcome.
bool reopen_on_dev_null(int fd) {
  int opened = -1;
  do {
    opened = open("/dev/null", O_RDWR | O_NOCTTY);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return false;
  if (opened == fd) return true;
  const bool moved = dup2(opened, fd) == fd;
  (void)close(opened);
  return moved;
}

bool standard_descriptors_open() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!is_open(fd) && !reopen_on_dev_null(fd)) return false;
  }
  return true;
}

bool sigpipe_ignored() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  if (sigemptyset(&action.sa_mask) != 0) return false;
  return sigaction(SIGPIPE, &action, nullptr) == 0;
}

bool core_dumps_off() {
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_CORE, &none) != 0) return false;
#ifdef __linux__
  // Also covers a core pattern that pipes to a program, which RLIMIT_CORE
  // does not stop, and keeps /proc/PID/mem closed to the same user.
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return false;
#endif
  return true;
}

}  // namespace

bool guard_process() {
  return standard_descriptors_open() && sigpipe_ignored() && core_dumps_off();
}

}  // namespace corvexan
