#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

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

bool ignored(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  if (sigemptyset(&action.sa_mask) != 0) return false;
  return sigaction(sig, &action, nullptr) == 0;
}

}  // namespace

bool turn_core_dumps_off() {
  const rlimit none{0, 0};
  return setrlimit(RLIMIT_CORE, &none) == 0 && variant::make_undumpable();
}

bool guard_process(bool core_dumps_off) {
  return core_dumps_off && standard_descriptors_open() && ignored(SIGPIPE) && ignored(SIGXFSZ);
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

// What the code before main may have left below the run's first frame.
constexpr std::size_t kStackScrubBytes = 32 << 10;

void scrub_unused_stack() {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return;
  // The default limits are megabytes; a run under `ulimit -s 64` skips it.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 16 * kStackScrubBytes) return;
  wipe_stack_below<kStackScrubBytes>();
}

// argv's strings are the memory the process list shows.
void scrub_argument(char* argument) {
  secure_wipe_string(argument);
}

}  // namespace corvexan::os
