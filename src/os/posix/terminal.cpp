// The controlling terminal: a line read with echo off, and standard error's
// kind and width.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/os.hpp"

namespace corvexan::os {
namespace {

void write_all_to(int fd, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(fd, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Reads up to the line end; false on a failure or an end before it.
TerminalRead read_line(int fd, std::span<char> line, std::size_t& length) {
  length = 0;
  bool overflow = false;
  for (;;) {
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return length > 0 && !overflow ? TerminalRead::ok : TerminalRead::failed;
    if (c == '\n' || c == '\r') break;
    if (length == line.size()) {
      overflow = true;
      continue;
    }
    line[length++] = c;
  }
  if (!overflow) return TerminalRead::ok;
  std::memset(line.data(), 0, line.size());
  length = 0;
  return TerminalRead::too_long;
}

}  // namespace

void restore_terminal(TerminalState& state) {
  const int fd = state.echo_off_fd.exchange(-1);
  if (fd >= 0) (void)tcsetattr(fd, TCSAFLUSH, &state.saved);
}

TerminalRead read_terminal_secret(TerminalState& state, const char* prompt, std::span<char> line,
                                  std::size_t& length) {
  const File tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty) return TerminalRead::no_terminal;
  const int fd = tty.native();
  termios quiet{};
  if (tcgetattr(fd, &state.saved) != 0) return TerminalRead::no_terminal;
  quiet = state.saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  quiet.c_lflag |= ICANON;
  // Echo goes off before the prompt shows, so nothing typed after it is
  // echoed or flushed away.
  state.echo_off_fd.store(fd);
  if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
    state.echo_off_fd.store(-1);
    return TerminalRead::failed;
  }
  write_all_to(fd, prompt);
  const TerminalRead result = read_line(fd, line, length);
  restore_terminal(state);
  write_all_to(fd, "\n");
  return result;
}

bool stderr_is_terminal() {
  return isatty(STDERR_FILENO) != 0;
}

unsigned stderr_columns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace corvexan::os
