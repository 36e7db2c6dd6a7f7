#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "os/os.hpp"
#include "os/windows/shared.hpp"
#include "os/windows/text.hpp"

namespace corvexan::os {
namespace {

using windows::kShareAll;
using windows::widen;

// 100-nanosecond ticks since 1601, as seconds and nanoseconds.
void split_time(const FILETIME& t, std::int64_t& seconds, std::int64_t& nanoseconds) {
  const auto ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  seconds = ticks / 10'000'000;
  nanoseconds = (ticks % 10'000'000) * 100;
}

FileKind kind_of(HANDLE h, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::symlink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::directory;
  return GetFileType(h) == FILE_TYPE_DISK ? FileKind::regular : FileKind::other;
}

bool fill_status(HANDLE h, FileStatus& out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) == 0) {
    // Devices such as NUL have no such information: never a regular file.
    if (GetFileType(h) == FILE_TYPE_DISK) return false;
    out = FileStatus{};
    return true;
  }
  out.kind = kind_of(h, info.dwFileAttributes);
  out.identity = {info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  out.version.size = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  split_time(info.ftLastWriteTime, out.version.modified_seconds, out.version.modified_nanoseconds);
  out.links = info.nNumberOfLinks;
  out.mode = 0;
  out.full_mode = 0;
  out.writable = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  out.owner = 0;
  out.group = 0;
  out.changed_seconds = 0;
  out.changed_nanoseconds = 0;
  return true;
}

File open_wide(const char* name, DWORD access, DWORD disposition, DWORD flags) {
  const std::wstring wide = widen(name);
  if (wide.empty()) return File{};
  return File(CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr));
}

OVERLAPPED at_offset(std::int64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return ov;
}

// One call moves at most this much, well inside a DWORD.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

}  // namespace

NativeHandle no_handle() {
  return INVALID_HANDLE_VALUE;
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, no_handle())) {}

File& File::operator=(File&& other) noexcept {
  reset(std::exchange(other.handle_, no_handle()));
  return *this;
}

void File::reset(NativeHandle handle) {
  if (handle_ != no_handle() && handle_ != nullptr) (void)CloseHandle(handle_);
  handle_ = handle == nullptr ? no_handle() : handle;
}

bool status_of(const File& file, FileStatus& out) {
  return fill_status(file.native(), out);
}

// The name itself, not followed. Without the heap: also the interrupt
// handler's look at tempfile.$$$, whose wide name is prepared beforehand.
bool status_of_wide_name(const wchar_t* name, FileStatus& out) {
  const File h(CreateFileW(name, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return h && fill_status(h.native(), out);
}

bool status_of_name(const char* name, FileStatus& out) {
  const std::wstring wide = widen(name);
  return !wide.empty() && status_of_wide_name(wide.c_str(), out);
}

Directory open_directory_of(std::string_view path) {
  return Directory(std::string(path.substr(0, last_component_start(path))));
}

Directory open_current_directory() {
  return Directory(std::string());
}

bool status_of_name(const Directory& dir, const char* name, FileStatus& out) {
  return status_of_name(dir.path_of(name).c_str(), out);
}

bool name_refers_to(const Directory& dir, const char* name, FileIdentity id) {
  FileStatus st;
  return status_of_name(dir, name, st) && st.identity == id;
}

// A file with the read-only attribute cannot be opened for writing. Wine
// shows a POSIX symlink as the file it points to, so `follow` changes nothing.
File open_for_update(const Directory& dir, const char* name, bool) {
  return open_wide(dir.path_of(name).c_str(), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
                   FILE_ATTRIBUTE_NORMAL);
}

File open_for_probe(const Directory& dir, const char* name) {
  return open_wide(dir.path_of(name).c_str(), GENERIC_READ, OPEN_EXISTING,
                   FILE_FLAG_OPEN_REPARSE_POINT);
}

std::int64_t read_at(const File& file, std::span<std::uint8_t> data, std::int64_t offset) {
  OVERLAPPED ov = at_offset(offset);
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min(data.size(), kMaxTransfer));
  if (ReadFile(file.native(), data.data(), want, &got, &ov) == 0) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

std::int64_t write_at(const File& file, std::span<const std::uint8_t> data, std::int64_t offset) {
  OVERLAPPED ov = at_offset(offset);
  DWORD put = 0;
  const auto want = static_cast<DWORD>(std::min(data.size(), kMaxTransfer));
  if (WriteFile(file.native(), data.data(), want, &put, &ov) == 0) return -1;
  return put;
}

bool sync(const File& file) {
  return FlushFileBuffers(file.native()) != 0;
}

// Windows makes a renamed entry durable with the rename itself.
void sync_directory(const Directory&) {}

std::size_t last_component_start(std::string_view path) {
  const std::size_t separator = path.find_last_of("/\\");
  if (separator != std::string_view::npos) return separator + 1;
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive ? 2 : 0;
}

bool is_path_separator(char c) {
  return c == '/' || c == '\\';
}

std::size_t path_root_length(std::string_view path) {
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (drive) return path.size() >= 3 && is_path_separator(path[2]) ? 3 : 2;
  return !path.empty() && is_path_separator(path[0]) ? 1 : 0;
}

bool set_permissions(const File&, std::uint32_t) {
  return true;  // no permission bits: the result keeps what its directory gives
}

bool give_owner(const File&, std::uint32_t, std::uint32_t) {
  return true;  // the creator owns the result, as every Windows program's
}

}  // namespace corvexan::os

namespace corvexan::os {
namespace {

// Frees what the security functions allocate.
struct LocalMemory {
  HLOCAL memory = nullptr;
  LocalMemory() = default;
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (memory != nullptr) (void)LocalFree(memory);
  }
};

}  // namespace

// The DACL as a self-relative security descriptor, which GetSecurityInfo
// returns: one block of bytes that can be kept and given back.
AccessList access_list_of(const File& file) {
  AccessList list;
  PACL dacl = nullptr;
  LocalMemory descriptor;
  if (GetSecurityInfo(file.native(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      &dacl, nullptr, &descriptor.memory) != ERROR_SUCCESS) {
    list.state = AccessList::State::unreadable;
    return list;
  }
  const DWORD size = GetSecurityDescriptorLength(descriptor.memory);
  const auto* bytes = static_cast<const std::uint8_t*>(descriptor.memory);
  list.bytes.assign(bytes, bytes + size);
  list.state = AccessList::State::present;
  return list;
}

// The DACL keeps the input's protection from inheritance: an unprotected one
// takes its directory's inheritable entries again, as the input's did.
bool give_access_list(const File& file, const AccessList& list) {
  auto* descriptor = const_cast<std::uint8_t*>(list.bytes.data());
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) == 0 ||
      GetSecurityDescriptorControl(descriptor, &control, &revision) == 0) {
    return false;
  }
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                          : UNPROTECTED_DACL_SECURITY_INFORMATION);
  return SetSecurityInfo(file.native(), SE_FILE_OBJECT, what, nullptr, nullptr,
                         present != 0 ? dacl : nullptr, nullptr) == ERROR_SUCCESS;
}

// A DACL of one entry, full access for the file's owner, shielded from what
// the directory would pass on.
bool restrict_to_owner(const File& file, std::uint32_t) {
  PSID owner = nullptr;
  LocalMemory descriptor;
  if (GetSecurityInfo(file.native(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor.memory) != ERROR_SUCCESS) {
    return false;
  }
  EXPLICIT_ACCESSW entry{};
  entry.grfAccessPermissions = FILE_ALL_ACCESS;
  entry.grfAccessMode = SET_ACCESS;
  entry.grfInheritance = NO_INHERITANCE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
  entry.Trustee.ptstrName = static_cast<LPWSTR>(owner);
  LocalMemory acl;
  PACL list = nullptr;
  if (SetEntriesInAclW(1, &entry, nullptr, &list) != ERROR_SUCCESS) return false;
  acl.memory = list;
  return SetSecurityInfo(file.native(), SE_FILE_OBJECT,
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, list, nullptr) == ERROR_SUCCESS;
}

// Whether a delete is allowed shows only when it is tried: the DACLs of the
// file and its directory decide, with privileges. The refusal is left to the
// deletion itself.
bool may_remove_from(const Directory&, std::uint32_t) {
  return true;
}

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
constexpr unsigned long kDiskQuotaExceeded = 1295;

bool out_of_space(unsigned long code) {
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == kDiskQuotaExceeded;
}

Failure last_failure() {
  const DWORD code = GetLastError();
  Failure failure;
  switch (code) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      failure.kind = Failure::Kind::name_exists;
      break;
    case ERROR_NOT_SAME_DEVICE:
      failure.kind = Failure::Kind::other_file_system;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      failure.kind = Failure::Kind::name_too_long;
      break;
    case ERROR_ACCESS_DENIED:
      failure.kind = Failure::Kind::not_permitted;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      failure.kind = Failure::Kind::no_such_file;
      break;
    case ERROR_DIRECTORY:
      failure.kind = Failure::Kind::is_directory;
      break;
    case ERROR_WRITE_PROTECT:
      failure.kind = Failure::Kind::read_only_file_system;
      break;
    default:
      break;
  }
  char* text = failure.text.data();
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, static_cast<DWORD>(failure.text.size() - 1), nullptr);
  // The system's text ends in a full stop and a line break. Without one, the
  // text stays empty and the driver tells the number.
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) --n;
  text[n] = '\0';
  failure.code = code;
  return failure;
}

}  // namespace corvexan::os
