// The console: a line read with echo off, and standard error's kind and
// width; files and descriptors read from their position on.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>

#include "base/wipe.hpp"
#include "os/os.hpp"
#include "os/windows/shared.hpp"
#include "os/windows/text.hpp"

namespace corvexan::os {
namespace {

File open_console(const wchar_t* name) {
  return File(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr));
}

void write_console(const File& out, const char* text) {
  if (!out) return;
  const std::wstring wide = windows::widen(text);
  DWORD written = 0;
  (void)WriteConsoleW(out.native(), wide.data(), static_cast<DWORD>(wide.size()), &written,
                      nullptr);
}

// The wide characters up to the line end; too_long when the line does not
// fit (it is read to its end all the same, so nothing of it is left for the
// next read).
TerminalRead read_wide_line(const File& in, std::span<wchar_t> wide, std::size_t& length) {
  length = 0;
  bool overflow = false;
  for (;;) {
    std::array<wchar_t, 64> chunk{};
    DWORD got = 0;
    const BOOL read = ReadConsoleW(in.native(), chunk.data(), chunk.size(), &got, nullptr);
    bool line_end = false;
    for (DWORD i = 0; read != 0 && i < got && !line_end; ++i) {
      line_end = chunk[i] == L'\r' || chunk[i] == L'\n';
      if (line_end) break;
      if (length == wide.size()) {
        overflow = true;
      } else {
        wide[length++] = chunk[i];
      }
    }
    secure_wipe(chunk.data(), sizeof(chunk));
    // Ctrl+C ends the read with nothing; so does a console that went away.
    if (read == 0 || got == 0) return TerminalRead::failed;
    if (line_end) return overflow ? TerminalRead::too_long : TerminalRead::ok;
  }
}

// The wide line as UTF-8 in `line`; too_long when it does not fit there.
TerminalRead to_utf8(std::span<const wchar_t> wide, std::span<char> line, std::size_t& length) {
  length = 0;
  if (wide.empty()) return TerminalRead::ok;
  const int n = WideCharToMultiByte(
      CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), line.data(),
      static_cast<int>(std::min<std::size_t>(line.size(), INT_MAX)), nullptr, nullptr);
  if (n > 0) {
    length = static_cast<std::size_t>(n);
    return TerminalRead::ok;
  }
  secure_wipe(line.data(), line.size());
  return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? TerminalRead::too_long
                                                     : TerminalRead::failed;
}

}  // namespace

void restore_terminal(TerminalState& state) {
  void* const console = state.echo_off_console.exchange(nullptr);
  if (console != nullptr) (void)SetConsoleMode(console, state.saved_mode);
}

// Echo goes off before the prompt shows, so nothing typed after it is
// echoed. Ctrl+C stays an interrupt (processed input), whose handler
// restores the mode.
TerminalRead read_terminal_secret(TerminalState& state, const char* prompt, std::span<char> line,
                                  std::size_t& length) {
  length = 0;
  const File in = open_console(L"CONIN$");
  DWORD mode = 0;
  if (!in || GetConsoleMode(in.native(), &mode) == 0) return TerminalRead::no_terminal;
  const File out = open_console(L"CONOUT$");
  state.saved_mode = mode;
  state.echo_off_console.store(in.native());
  const DWORD quiet =
      (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
  if (SetConsoleMode(in.native(), quiet) == 0) {
    state.echo_off_console.store(nullptr);
    return TerminalRead::failed;
  }
  write_console(out, prompt);
  // As many UTF-16 units as the line has bytes: UTF-8 takes no fewer.
  std::array<wchar_t, 1024> wide{};
  std::size_t units = 0;
  TerminalRead result =
      read_wide_line(in, std::span(wide).first(std::min(wide.size(), line.size())), units);
  restore_terminal(state);
  write_console(out, "\r\n");
  if (result == TerminalRead::ok) result = to_utf8(std::span(wide).first(units), line, length);
  secure_wipe(wide.data(), sizeof(wide));
  return result;
}

bool stderr_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

unsigned stderr_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) == 0) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<unsigned>(columns) : 0;
}

// Binary, so that a phrase's bytes and line ends come as they were written.
// The C runtime tells its failures in errno: last_failure() reads the
// system's code, so one is set for them.
std::int64_t read_descriptor(int fd, std::span<std::uint8_t> data) {
  if (_get_osfhandle(fd) == -1) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  SetLastError(ERROR_SUCCESS);
  const auto want = static_cast<unsigned>(std::min<std::size_t>(data.size(), INT_MAX));
  const int got = _setmode(fd, _O_BINARY) == -1 ? -1 : _read(fd, data.data(), want);
  if (got < 0 && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_READ_FAULT);
  return got;
}

File open_to_read(const char* path) {
  const std::wstring wide = windows::widen(path);
  if (wide.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return File{};
  }
  // A directory opens too, so that it is refused as one.
  return File(CreateFileW(wide.c_str(), GENERIC_READ, windows::kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool status_of_path(const char* path, FileStatus& out) {
  const Directory dir = open_directory_of(path);
  return status_of_name(dir, path + last_component_start(path), out);
}

bool is_pipe(const File& file) {
  return GetFileType(file.native()) == FILE_TYPE_PIPE;
}

// A pipe whose writer is gone has come to its end.
std::int64_t read_next(const File& file, std::span<std::uint8_t> data) {
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min<std::size_t>(data.size(), DWORD{1} << 30));
  if (ReadFile(file.native(), data.data(), want, &got, nullptr) == 0) {
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return got;
}

}  // namespace corvexan::os
