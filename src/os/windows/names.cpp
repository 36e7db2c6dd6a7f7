#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "os/os.hpp"
#include "os/windows/shared.hpp"
#include "os/windows/text.hpp"

namespace corvexan::os {
namespace {

using windows::kShareAll;
using windows::widen;

// Windows locks are mandatory over the bytes they cover, so the run's mark is
// one byte far past any file's end: it stops other runs, never reads or writes.
OVERLAPPED marker() {
  OVERLAPPED ov{};
  ov.Offset = 0xFFFFFFFEu;
  ov.OffsetHigh = 0x7FFFFFFFu;
  return ov;
}

bool lock_marker(HANDLE h, DWORD flags) {
  OVERLAPPED ov = marker();
  return LockFileEx(h, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov) != 0;
}

bool held_by_another(DWORD error) {
  return error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_IO_PENDING;
}

// Whether the directory has an entry of that name, whatever it is: a symlink
// to nothing counts too, which following it would miss.
bool entry_exists(const std::wstring& name) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(name.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  (void)FindClose(search);
  return true;
}

}  // namespace

// CREATE_NEW's own word decides: an entry can be there that no look shows
// (wine hides a POSIX symlink to nothing from FindFirstFileW and
// GetFileAttributesW, while CREATE_NEW finds it taken).
bool name_exists(const Directory&, const char*) {
  return true;
}

// CREATE_NEW refuses an existing name and never follows a link there. The
// file is its owner's alone from the start (it may come to hold plain text);
// a result takes its input's access list later.
Created create_exclusive_locked(const Directory& dir, const char* name, File& out) {
  const std::wstring wide = widen(dir.path_of(name).c_str());
  windows::OwnerOnly owner_only(false);
  if (!owner_only.ok()) return Created::failed;
  // WRITE_DAC: the result takes the input's access list through this handle.
  // DELETE: it is renamed through this handle too.
  File file(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC | DELETE, kShareAll,
                        owner_only.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    // A directory of that name gives "access denied" rather than "exists".
    const DWORD error = GetLastError();
    const bool taken =
        error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || entry_exists(wide);
    SetLastError(error);  // the look for an entry leaves its own
    return taken ? Created::name_taken : Created::failed;
  }
  // A file system without locks leaves the file unlocked; the run goes on.
  (void)lock_marker(file.native(), LOCKFILE_EXCLUSIVE_LOCK);
  out = std::move(file);
  return Created::ok;
}

bool create_locked_before_named(const Directory& dir, const char* name, File& out,
                                Created& result) {
  result = create_exclusive_locked(dir, name, out);
  return true;
}

LockResult lock_exclusive(const File& file) {
  if (lock_marker(file.native(), LOCKFILE_EXCLUSIVE_LOCK)) return LockResult::taken;
  return held_by_another(GetLastError()) ? LockResult::busy : LockResult::unsupported;
}

LockResult lock_shared(const File& file) {
  if (lock_marker(file.native(), 0)) return LockResult::taken;
  return held_by_another(GetLastError()) ? LockResult::busy : LockResult::unsupported;
}

bool locked_elsewhere(const File& file) {
  if (lock_marker(file.native(), 0)) {
    OVERLAPPED ov = marker();
    (void)UnlockFileEx(file.native(), 0, 1, 0, &ov);  // closing the probe drops it too
    return false;
  }
  return held_by_another(GetLastError());
}

bool name_taken(const Directory& dir, const char* name) {
  const std::wstring wide = widen(dir.path_of(name).c_str());
  return !wide.empty() && entry_exists(wide);
}

// Without MOVEFILE_REPLACE_EXISTING an existing destination is refused, and
// without MOVEFILE_COPY_ALLOWED so is another volume. The look for any entry
// first also refuses a symlink to nothing, which some file systems let a
// move replace.
Renamed rename_noreplace(const Directory& from_dir, const char* from, const Directory& to_dir,
                         const char* to) {
  const std::wstring source = widen(from_dir.path_of(from).c_str());
  const std::wstring destination = widen(to_dir.path_of(to).c_str());
  if (source.empty() || destination.empty()) return Renamed::refused;
  if (entry_exists(destination)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return Renamed::refused;
  }
  return MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH) != 0
             ? Renamed::done
             : Renamed::refused;
}

Renamed rename_noreplace_in_one_step(const Directory& from_dir, const char* from,
                                     const Directory& to_dir, const char* to) {
  return rename_noreplace(from_dir, from, to_dir, to);
}

namespace {

// FILE_RENAME_INFO with its Flags word (FileRenameInfoEx), laid out as the
// system reads it, followed by room for the name.
struct RenameRequest {
  DWORD flags;
  HANDLE root;
  DWORD name_bytes;
  WCHAR name[1];
};

// FileRenameInfoEx, which the headers declare only for a later _WIN32_WINNT.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

std::wstring full_path(const std::wstring& path) {
  const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) return {};
  std::wstring full(need, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return {};
  full.resize(got);
  return full;
}

}  // namespace

// Through the open file with POSIX semantics: the name is replaced in one
// step while the replaced file stays open, whole, for whoever holds it. A
// file system without them (FAT) refuses the flags.
Renamed rename_replacing(const Directory&, const char*, const File& from_file,
                         const Directory& to_dir, const char* to) {
  const std::wstring destination = full_path(widen(to_dir.path_of(to).c_str()));
  if (destination.empty()) return Renamed::refused;
  const std::size_t name_bytes = destination.size() * sizeof(WCHAR);
  std::vector<std::uint8_t> buffer(sizeof(RenameRequest) + name_bytes);
  auto* request = reinterpret_cast<RenameRequest*>(buffer.data());
  request->flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  request->root = nullptr;
  request->name_bytes = static_cast<DWORD>(name_bytes);
  std::memcpy(request->name, destination.data(), name_bytes);
  if (SetFileInformationByHandle(from_file.native(), kFileRenameInfoEx, request,
                                 static_cast<DWORD>(buffer.size())) != 0) {
    return Renamed::done;
  }
  const DWORD error = GetLastError();
  const bool unsupported = error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
                           error == ERROR_INVALID_FUNCTION;
  return unsupported ? Renamed::unsupported : Renamed::refused;
}

bool replaced_file_stays_open(const Directory&, std::span<char>) {
  return true;
}

// The volume each directory is on.
bool same_mount(const Directory& a, const Directory& b) {
  FileStatus sa;
  FileStatus sb;
  return status_of_name(a, ".", sa) && status_of_name(b, ".", sb) &&
         sa.identity.device == sb.identity.device;
}

// A handle that may delete the file is refused while another program holds it
// open without sharing deletion; the run's own handle shares everything.
bool held_open_elsewhere(const Directory& dir, const char* name) {
  const std::wstring wide = widen(dir.path_of(name).c_str());
  if (wide.empty()) return false;
  const File probe(CreateFileW(wide.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
}

// A name stays taken while any handle is open on its file, so the run's own
// handle goes first, with its lock.
bool create_unnamed(const Directory&, File&, bool) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

bool may_pass_on_access(const Directory&) {
  return true;
}

Renamed link_unnamed(const File&, const Directory&, const char*) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return Renamed::unsupported;
}

bool delete_open_file(const Directory& dir, const char* name, File& file) {
  file.reset();
  const std::wstring wide = widen(dir.path_of(name).c_str());
  return !wide.empty() && DeleteFileW(wide.c_str()) != 0;
}

// Windows has no atomic swap of two names (ReplaceFileW is none, and can leave
// the destination's name empty): overwrite mode replaces the input's name
// through rename_replacing instead.
Renamed exchange(const Directory&, const char*, const Directory&, const char*) {
  return Renamed::unsupported;
}

// A duplicate shares the file's position, so it is set to the start.
std::FILE* open_stream(const File& file, const char* mode) {
  HANDLE copy = nullptr;
  const HANDLE self = GetCurrentProcess();
  if (DuplicateHandle(self, file.native(), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    return nullptr;
  }
  LARGE_INTEGER start{};
  const int fd = SetFilePointerEx(copy, start, nullptr, FILE_BEGIN) != 0
                     ? _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY)
                     : -1;
  if (fd < 0) {
    (void)CloseHandle(copy);
    return nullptr;
  }
  std::FILE* fp = _fdopen(fd, mode);
  if (fp == nullptr) (void)_close(fd);  // closes the handle too
  return fp;
}

}  // namespace corvexan::os
