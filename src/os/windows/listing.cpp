// Directories listed, made, locked and given attributes, for a program that
// walks a tree: each through a handle of its own, reopened from the one the
// Directory holds (ReOpenFile) rather than found again by its path.
#include <windows.h>

#include <array>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "os/windows/shared.hpp"
#include "os/windows/text.hpp"

namespace corvexan::os {
namespace {

using windows::kShareAll;
using windows::widen;

constexpr DWORD kListAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// A directory's handle, never through a reparse point at its last component.
constexpr DWORD kDirectoryFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// The path with a separator after it, for names to be added ("C:" stays the
// current directory of drive C).
std::string with_separator(std::string path) {
  if (path.empty()) return ".\\";
  if (path.back() != '\\' && path.back() != '/' && path.back() != ':') path += '\\';
  return path;
}

// The directory at `path` opened for listing; a reparse point (a symbolic
// link, a junction) or a file there is refused.
File open_directory_handle(const std::string& path) {
  const std::wstring wide = widen(path.empty() ? "." : path.c_str());
  if (wide.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return File{};
  }
  File h(CreateFileW(wide.c_str(), kListAccess, kShareAll, nullptr, OPEN_EXISTING, kDirectoryFlags,
                     nullptr));
  if (!h) return h;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h.native(), &info) == 0) return File{};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return File{};
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetLastError(ERROR_BAD_PATHNAME);
    return File{};
  }
  return h;
}

// A new handle of the directory with this access, through its own handle
// where it has one, else by its path.
File reopen(const Directory& dir, DWORD access, DWORD share) {
  if (dir.native() != no_handle()) {
    return File(ReOpenFile(dir.native(), access, share, FILE_FLAG_BACKUP_SEMANTICS));
  }
  const std::wstring wide = widen(dir.prefix().empty() ? "." : dir.prefix().c_str());
  if (wide.empty()) return File{};
  return File(
      CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING, kDirectoryFlags, nullptr));
}

// A directory listing: a handle of its own (its position is the listing's)
// and the entries the last call gave.
struct Listing {
  File dir;
  std::vector<std::uint8_t> entries = std::vector<std::uint8_t>(64 * 1024);
  std::size_t at = 0;
  bool have = false;  // entries from `at` on are still to be given
  bool restart = true;
  std::wstring wide;
  std::string name;
};

}  // namespace

Directory open_listable_directory(const Directory* dir, const char* name) {
  const std::string path = dir != nullptr ? dir->path_of(name) : std::string(name);
  File handle = open_directory_handle(path);
  if (!handle) return Directory();
  return Directory(with_separator(path), std::move(handle));
}

Directory duplicate_directory(const Directory& dir) {
  if (dir.native() == no_handle()) return Directory(dir.prefix());
  HANDLE copy = nullptr;
  const HANDLE self = GetCurrentProcess();
  if (DuplicateHandle(self, dir.native(), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    return Directory();
  }
  return Directory(dir.prefix(), File(copy));
}

// With the rights to set its attributes where the run has them, else to read
// them (a source directory may be read-only to the run).
File directory_file(const Directory& dir) {
  File file = reopen(dir, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL | WRITE_DAC,
                     kShareAll);
  return file ? std::move(file) : reopen(dir, FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll);
}

DirectoryListing::DirectoryListing(const Directory& dir) {
  auto listing = std::make_unique<Listing>();
  listing->dir = reopen(dir, kListAccess, kShareAll);
  if (listing->dir) handle_ = listing.release();
}

DirectoryListing::~DirectoryListing() {
  delete static_cast<Listing*>(handle_);
}

const char* DirectoryListing::next() {
  if (handle_ == nullptr) return nullptr;
  Listing& l = *static_cast<Listing*>(handle_);
  for (;;) {
    if (!l.have) {
      const FILE_INFO_BY_HANDLE_CLASS what =
          l.restart ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo;
      if (GetFileInformationByHandleEx(l.dir.native(), what, l.entries.data(),
                                       static_cast<DWORD>(l.entries.size())) == 0) {
        failed_ = GetLastError() != ERROR_NO_MORE_FILES;
        return nullptr;
      }
      l.restart = false;
      l.at = 0;
      l.have = true;
    }
    const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(l.entries.data() + l.at);
    if (entry->NextEntryOffset == 0) {
      l.have = false;
    } else {
      l.at += entry->NextEntryOffset;
    }
    l.wide.assign(entry->FileName, entry->FileNameLength / sizeof(WCHAR));
    if (l.wide == L"." || l.wide == L"..") continue;
    windows::narrow_into(l.wide.c_str(), CP_UTF8, l.name);
    if (l.name.empty()) {  // no UTF-8 for it: told, never left out unseen
      failed_ = true;
      return nullptr;
    }
    return l.name.c_str();
  }
}

void DirectoryListing::rewind() {
  if (handle_ != nullptr) {
    Listing& l = *static_cast<Listing*>(handle_);
    l.restart = true;
    l.have = false;
  }
  failed_ = false;
}

namespace {

// True when CreateDirectoryW's failure was for a directory already there.
bool directory_there(const Directory& dir, const char* name) {
  if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  FileStatus st;
  if (status_of_name(dir, name, st) && st.kind == FileKind::directory) return true;
  SetLastError(ERROR_ALREADY_EXISTS);
  return false;
}

}  // namespace

bool make_directory(const Directory& dir, const char* name) {
  const std::wstring wide = widen(dir.path_of(name).c_str());
  if (wide.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return CreateDirectoryW(wide.c_str(), nullptr) != 0 || directory_there(dir, name);
}

bool make_private_directory(const Directory& dir, const char* name, bool& made) {
  made = false;
  windows::OwnerOnly owner_only(true);
  const std::wstring wide = widen(dir.path_of(name).c_str());
  if (!owner_only.ok() || wide.empty()) {
    if (wide.empty()) SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  made = CreateDirectoryW(wide.c_str(), owner_only.attributes()) != 0;
  return made || directory_there(dir, name);
}

namespace {

// The name of a tree lock's kernel object: which lock, and which directory
// (its volume serial and file index), in the namespace every session sees.
std::wstring lock_object_name(const wchar_t* which, const FileIdentity& id) {
  std::array<wchar_t, 96> name{};
  (void)std::swprintf(name.data(), name.size(), L"Global\\corvexan-batch-tree-%ls-%08llx-%016llx",
                      which, static_cast<unsigned long long>(id.device),
                      static_cast<unsigned long long>(id.index));
  return name.data();
}

// True when some process holds a handle of the named object (one of another
// user's it may not open counts too).
bool object_held(const std::wstring& name, bool mutex) {
  const HANDLE h = mutex ? OpenMutexW(SYNCHRONIZE, FALSE, name.c_str())
                         : OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
  if (h != nullptr) {
    (void)CloseHandle(h);
    return true;
  }
  return GetLastError() == ERROR_ACCESS_DENIED;
}

}  // namespace

// A directory handle takes no lock, and share modes would clash with every
// process's current-directory handle, so a lock is a named kernel object,
// which lives while a handle of it is open, so goes with its process: an
// exclusive lock a mutex made anew, a shared one an event every shared
// holder opens. Each side makes its own object first and then looks for the
// other's, so two never both hold (at worst both give way).
LockResult lock_directory(const Directory& dir, bool exclusive, File& holder) {
  holder.reset();  // a shared lock of this run's own goes, to come back exclusive
  FileStatus st;
  const File file = directory_file(dir);
  if (!file || !status_of(file, st)) return LockResult::unsupported;
  const std::wstring mine = lock_object_name(exclusive ? L"x" : L"s", st.identity);
  const std::wstring theirs = lock_object_name(exclusive ? L"s" : L"x", st.identity);
  File made(exclusive ? CreateMutexW(nullptr, FALSE, mine.c_str())
                      : CreateEventW(nullptr, TRUE, FALSE, mine.c_str()));
  const DWORD error = GetLastError();
  if (!made) return error == ERROR_ACCESS_DENIED ? LockResult::busy : LockResult::unsupported;
  if ((exclusive && error == ERROR_ALREADY_EXISTS) || object_held(theirs, !exclusive)) {
    return LockResult::busy;
  }
  holder = std::move(made);
  return LockResult::taken;
}

// A link needs a privilege most users lack, and a reparse point may be a
// junction or a placeholder of a cloud drive, which no link stands for.
LinkCopied copy_link(const Directory&, const Directory&, const char*) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return LinkCopied::not_made;
}

bool set_modified_time(const File& file, const FileVersion& version) {
  const auto ticks = static_cast<std::uint64_t>(version.modified_seconds * 10'000'000 +
                                                version.modified_nanoseconds / 100);
  FILETIME modified{};
  modified.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  modified.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return SetFileTime(file.native(), nullptr, nullptr, &modified) != 0;
}

// A whole volume's flush needs the administrator's rights: the file alone.
bool sync_file_system(const File& file) {
  return sync(file);
}

}  // namespace corvexan::os
