#include "os/windows/text.hpp"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "base/wipe.hpp"
#include "os/os.hpp"

namespace corvexan::os {
namespace windows {
namespace {

struct Argument {
  wchar_t* wide = nullptr;  // wmain's own copy
  std::string utf8;         // what the driver reads
  std::string oem;          // the pass-phrase bytes
};

// Reserved once, so the strings never move while the driver holds them.
std::vector<Argument> g_arguments;
std::vector<char*> g_argv;

int length_as_int(std::size_t n) {
  return n > static_cast<std::size_t>(INT32_MAX) ? -1 : static_cast<int>(n);
}

void wipe(std::string& s) {
  secure_wipe(s.data(), s.size());
}

// Zeroes the first whole occurrence of `text` found from the end of `line`:
// the pass phrase is the last word that is not empty. Without one (a quoted
// phrase looks different there), everything after the first word goes.
template <class Char>
void scrub_line(Char* line, const Char* text, std::size_t text_length) {
  if (line == nullptr || text_length == 0) return;
  std::size_t n = 0;
  while (line[n] != 0) ++n;
  for (std::size_t at = n; at >= text_length; --at) {
    if (std::memcmp(line + at - text_length, text, text_length * sizeof(Char)) == 0) {
      secure_wipe(line + at - text_length, text_length * sizeof(Char));
      return;
    }
  }
  std::size_t first_end = 0;
  while (first_end < n && line[first_end] != ' ' && line[first_end] != '\t') ++first_end;
  secure_wipe(line + first_end, (n - first_end) * sizeof(Char));
}

}  // namespace

std::wstring widen(const char* utf8) {
  const int bytes = length_as_int(std::strlen(utf8));
  if (bytes <= 0) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, bytes, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, bytes, wide.data(), n) != n) {
    return {};
  }
  return wide;
}

bool widen_into(const char* utf8, wchar_t* out, std::size_t capacity) {
  if (capacity < 2) return false;
  const int bytes = length_as_int(std::strlen(utf8));
  const int room = length_as_int(capacity - 1);
  if (bytes <= 0 || room <= 0) return false;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, bytes, out, room);
  if (n <= 0) return false;
  out[n] = L'\0';
  return true;
}

void narrow_into(const wchar_t* wide, unsigned code_page, std::string& out) {
  wipe(out);
  out.clear();
  const int chars = length_as_int(std::wcslen(wide));
  if (chars <= 0) return;
  const int n = WideCharToMultiByte(code_page, 0, wide, chars, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return;
  out.resize(static_cast<std::size_t>(n));
  if (WideCharToMultiByte(code_page, 0, wide, chars, out.data(), n, nullptr, nullptr) != n) {
    wipe(out);
    out.clear();
  }
}

}  // namespace windows

char** keep_arguments(int argc, wchar_t** wide_argv) {
  const auto count = static_cast<std::size_t>(argc < 0 ? 0 : argc);
  windows::g_arguments.reserve(count);
  windows::g_argv.reserve(count + 1);
  // Each argument is converted in its own element: a temporary moved in
  // would keep a copy of a short pass phrase where no wipe reaches it.
  for (std::size_t i = 0; i < count; ++i) {
    windows::Argument& a = windows::g_arguments.emplace_back();
    a.wide = wide_argv[i];
    windows::narrow_into(a.wide, CP_UTF8, a.utf8);
    windows::narrow_into(a.wide, CP_OEMCP, a.oem);
  }
  for (windows::Argument& a : windows::g_arguments) windows::g_argv.push_back(a.utf8.data());
  windows::g_argv.push_back(nullptr);
  return windows::g_argv.data();
}

const char* pass_phrase_bytes(const char* argument) {
  for (const windows::Argument& a : windows::g_arguments) {
    if (a.utf8.data() == argument) return a.oem.c_str();
  }
  return argument;
}

void scrub_argument(char* argument) {
  for (windows::Argument& a : windows::g_arguments) {
    if (a.utf8.data() != argument) continue;
    const std::size_t wide_length = std::wcslen(a.wide);
    windows::scrub_line(GetCommandLineW(), a.wide, wide_length);
    std::string ansi;
    windows::narrow_into(a.wide, CP_ACP, ansi);
    windows::scrub_line(GetCommandLineA(), ansi.c_str(), ansi.size());
    windows::wipe(ansi);
    secure_wipe(a.wide, wide_length * sizeof(wchar_t));
    windows::wipe(a.oem);
  }
  secure_wipe_string(argument);
}

}  // namespace corvexan::os
