#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/wipe.hpp"
#include "os/os.hpp"
#include "os/posix/variant.hpp"

namespace corvexan::os {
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
  return setrlimit(RLIMIT_CORE, &none) == 0 && variant::make_undumpable();
}

}  // namespace

bool guard_process() {
  return standard_descriptors_open() && sigpipe_ignored() && core_dumps_off();
}

bool stdout_is_terminal() {
  return isatty(STDOUT_FILENO) != 0;
}

unsigned core_count() {
  const unsigned cores = variant::affinity_cores();
  return cores > 0 ? cores : 1;
}

const char* pass_phrase_bytes(const char* argument) {
  return argument;
}

// argv's strings are the memory the process list shows.
void scrub_argument(char* argument) {
  secure_wipe(argument, std::strlen(argument));
}

}  // namespace corvexan::os
