// Everything the operating system provides to the driver and the passes, behind
// one narrow interface. Each OS has its own implementation, chosen at build
// time: POSIX (with Linux extras unless built portable) and Windows. File
// names are bytes as the command line gave them on POSIX, UTF-8 on Windows.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <termios.h>
#endif

namespace corvexan::os {

#ifdef _WIN32
using NativeHandle = void*;  // a HANDLE
#else
using NativeHandle = int;  // a file descriptor
#endif

// The value no open file has.
NativeHandle no_handle();

// An owned open file, closed when its owner goes away. Nothing is written
// through it once it is closed, and a result is synced before placement, so a
// failing close has nothing left to report.
class File {
 public:
  File() : handle_(no_handle()) {}
  explicit File(NativeHandle handle) : handle_(handle) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { reset(); }

  NativeHandle native() const { return handle_; }
  explicit operator bool() const { return handle_ != no_handle(); }
  void reset(NativeHandle handle = no_handle());

 private:
  NativeHandle handle_;
};

// Which file it is: device and inode, or volume serial and file index.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Which version of its contents a file has: size and modification time.
struct FileVersion {
  std::int64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  bool operator==(const FileVersion&) const = default;
};

enum class FileKind { regular, symlink, directory, other };

struct FileStatus {
  FileKind kind = FileKind::other;
  FileIdentity identity;
  FileVersion version;
  std::uint64_t links = 1;
  std::uint32_t mode = 0;       // permission bits (mode & 0777); 0 where the OS has none
  std::uint32_t full_mode = 0;  // with set-id and sticky bits (mode & 07777)
  bool writable = false;        // some write permission bit, or no read-only attribute
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  // When its status last changed (POSIX st_ctim: any write, truncation, new
  // mode or times); 0 where the OS gives none (Windows).
  std::int64_t changed_seconds = 0;
  std::int64_t changed_nanoseconds = 0;
};

// The open file as it is now.
bool status_of(const File& file, FileStatus& out);

// An open directory through which the run reaches the names in it, so that a
// path's directory part is resolved once, when the run starts, and never
// again. Windows has no such calls: there it keeps the directory part and
// resolves it at each use, as the run always did; a directory opened for
// listing also holds a handle, through which it is listed, locked and given
// its attributes.
class Directory {
 public:
  Directory() = default;
#ifdef _WIN32
  explicit Directory(std::string prefix) : prefix_(std::move(prefix)), open_(true) {}
  Directory(std::string prefix, File handle)
      : prefix_(std::move(prefix)), open_(true), handle_(std::move(handle)) {}
  explicit operator bool() const {
    return open_;
  }
  // The path of `name` in this directory.
  std::string path_of(const char* name) const {
    return prefix_ + name;
  }
  const std::string& prefix() const {
    return prefix_;
  }
  // The directory's own handle; no_handle() for one named by its path alone.
  NativeHandle native() const {
    return handle_.native();
  }
#else
  explicit Directory(File fd) : fd_(std::move(fd)) {}
  explicit operator bool() const {
    return static_cast<bool>(fd_);
  }
  NativeHandle native() const {
    return fd_.native();
  }
#endif

 private:
#ifdef _WIN32
  std::string prefix_;
  bool open_ = false;
  File handle_;
#else
  File fd_;
#endif
};

// The directory `path`'s last component lies in (the current directory when
// the path has no directory part); false when it cannot be opened.
Directory open_directory_of(std::string_view path);

// The current directory, where tempfile.$$$ is made.
Directory open_current_directory();

// The entry `name` in `dir` itself, not what a symlink there points to.
bool status_of_name(const Directory& dir, const char* name, FileStatus& out);

// True when `name` in `dir` (not followed) is the file `id`.
bool name_refers_to(const Directory& dir, const char* name, FileIdentity id);

// True when some entry has `name` in `dir`, whatever it is (a symlink to
// nothing too); also when the look fails for another reason than its absence.
// On Windows always true: no look there sees every entry.
bool name_exists(const Directory& dir, const char* name);

// An existing file in `dir` opened for reading and writing. Opening never
// blocks on a FIFO or device, and never makes a terminal the controlling one;
// without `follow`, a symlink at the name is not opened (POSIX).
File open_for_update(const Directory& dir, const char* name, bool follow);

// Opened for reading only, for a look at a file that may be another run's:
// never through a symlink at the name, never blocking.
File open_for_probe(const Directory& dir, const char* name);

enum class Created {
  ok,          // created and locked
  name_taken,  // something already has the name; it was not touched
  failed
};

// Creates `name` in `dir` exclusively, readable and writable by its owner
// only, never following a symlink, and takes its exclusive lock. Where the OS
// can, the file is locked before it takes the name, so no other run ever sees
// it unlocked.
Created create_exclusive_locked(const Directory& dir, const char* name, File& out);

// As create_exclusive_locked, where this OS takes the lock before the file
// has a name (Linux: an unnamed file, locked, then linked to `name`), or has
// no other way this build takes (Windows): true, with `result` saying how it
// went. False, with nothing made, where the file would show under `name`
// unlocked for a moment (plain POSIX, a file system without unnamed files).
bool create_locked_before_named(const Directory& dir, const char* name, File& out, Created& result);

enum class LockResult {
  taken,       // this run holds it now
  busy,        // another open file holds it
  unsupported  // the file system offers no such locks; the run goes on without
};

// The exclusive advisory lock that marks a file a run is working on, taken
// without waiting.
LockResult lock_exclusive(const File& file);

// True when another open file holds the lock on `file`'s file; the probe's own
// shared lock is dropped again at once.
bool locked_elsewhere(const File& file);

// Positional reads and writes, made by the run's main thread alone (the
// passes' workers cipher memory and touch no file). On POSIX they move no file
// position; on Windows they may, which is why open_stream starts its streams
// at the start of the file. They return the bytes moved (0 at the end of the
// file for reads), or -1 on failure; interrupted calls are retried.
std::int64_t read_at(const File& file, std::span<std::uint8_t> data, std::int64_t offset);
std::int64_t write_at(const File& file, std::span<const std::uint8_t> data, std::int64_t offset);

// Writes the file's data through to the disk (fsync, FlushFileBuffers).
bool sync(const File& file);

// Makes the entries of `dir` durable, where the OS allows it; the entries
// exist without it, so failures are not reported.
void sync_directory(const Directory& dir);

// Readable and writable by its owner alone: a file the run creates while it
// is written, and the old input while it sits at the temporary name.
inline constexpr std::uint32_t kPrivateMode = 0600;

// Permission bits; true where the OS has none.
bool set_permissions(const File& file, std::uint32_t mode);

// Gives the file this owner and group where the process may set them (root
// may, a user may give a group of theirs). True when both are the given ones
// now; where the OS has no owners, true.
bool give_owner(const File& file, std::uint32_t owner, std::uint32_t group);

// A file's access list beyond its permission bits: the POSIX access ACL
// (Linux's system.posix_acl_access attribute), or a Windows file's DACL, as
// the OS stores it.
struct AccessList {
  enum class State {
    none,       // nothing beyond the permission bits (or the build cannot tell)
    present,    // `bytes` holds it
    unreadable  // the file may have one, and it could not be read
  };
  State state = State::none;
  std::vector<std::uint8_t> bytes;
};

// The open file's access list.
AccessList access_list_of(const File& file);

// Gives the open file this access list (state present); false when the file
// cannot take it (a file system without ACLs, say).
bool give_access_list(const File& file, const AccessList& list);

// Leaves access to the file's owner alone: the owner's permission bits of
// `mode` on POSIX; on Windows a DACL that lets only the owner in.
bool restrict_to_owner(const File& file, std::uint32_t mode);

// True when this process may remove an entry for a file of `owner` from the
// open directory `dir`: write and search permission on it for the run's
// effective credentials, and, in a sticky directory, the run owns the file or
// the directory (or is root). A read-only file system refuses root too.
bool may_remove_from(const Directory& dir, std::uint32_t owner);

// Why the last failed call of this layer failed, as the OS told this thread
// (errno, GetLastError); taken at once, before anything else can change it.
// No allocation: a failure for want of memory must still be told.
struct Failure {
  enum class Kind {
    name_exists,
    other_file_system,
    name_too_long,
    not_permitted,
    no_such_file,           // the name, or a directory on its path, does not exist
    is_directory,           // a directory where a file was to be opened
    read_only_file_system,  // the file system (or the medium) refuses every write
    other
  };
  Kind kind = Kind::other;
  std::array<char, 256> text{};  // the system's own words, NUL-terminated; may be empty
  unsigned long code = 0;        // the system's number for it (errno, GetLastError)
};
Failure last_failure();

// Where the last component of a path starts: after its last separator ('/';
// on Windows '\\' too, or a drive prefix such as "C:").
std::size_t last_component_start(std::string_view path);

// True for a path separator: '/', and on Windows '\\' too.
bool is_path_separator(char c);

// How many bytes of the path are its root, which no walk up goes past: "/"
// on POSIX; on Windows a drive with its separator ("C:\\"), a drive alone
// ("C:") or a leading separator. 0 for a relative path.
std::size_t path_root_length(std::string_view path);

enum class Renamed {
  done,
  refused,          // the names are as they were
  unsupported,      // the OS or the file system has no such rename
  done_source_kept  // the new name refers to the file, and so does the old one still
};

// Renames `from` in `from_dir` to `to` in `to_dir` without ever replacing an
// existing destination, and never across file systems: done, or refused.
// Where that takes a new link and an unlink, a failed unlink leaves the file
// under both names (done_source_kept).
Renamed rename_noreplace(const Directory& from_dir, const char* from, const Directory& to_dir,
                         const char* to);

// Renames `from` in `from_dir` to `to` in `to_dir`, replacing an existing
// `to` in one step (POSIX rename; on Windows a rename through `from_file`,
// the open file at `from`, with POSIX semantics, never ReplaceFileW): done,
// refused with the names as they were, or unsupported where the file system
// has no such rename (Windows off NTFS).
Renamed rename_replacing(const Directory& from_dir, const char* from, const File& from_file,
                         const Directory& to_dir, const char* to);

// rename_noreplace in one step of the OS (Linux's RENAME_NOREPLACE, Windows'
// MoveFileExW), never by a link and an unlink, which could remove a file put
// at `from` between the two; unsupported elsewhere.
Renamed rename_noreplace_in_one_step(const Directory& from_dir, const char* from,
                                     const Directory& to_dir, const char* to);

// True when a file this run holds open is known to stay that file, with its
// blocks, once a rename replaces its name: the kernel's local file systems
// and NFS (by the file system's type), FUSE servers shown to do so (exFAT),
// and Windows' POSIX-semantics rename. False where it cannot be known (an
// unknown FUSE server such as fusefat, the plain-POSIX build): the run then
// never writes through a descriptor whose name was replaced. `scratch` is the
// caller's memory for reading the mount table (Linux: 8 KiB lets a line of
// that length be read; a longer one is skipped, and its mount not trusted).
bool replaced_file_stays_open(const Directory& dir, std::span<char> scratch);

// True when the two open directories are on one mount, as a rename between
// them needs: the same device, and on Linux the same mount id where statx
// gives one (a bind mount shares the device, an overlay's files do not share
// their directory's).
bool same_mount(const Directory& a, const Directory& b);

// True when another program has `name` in `dir` open without letting it be
// deleted (Windows viewers and scanners do), so its name could not be taken
// over; always false on POSIX, where an open file never holds its name.
bool held_open_elsewhere(const Directory& dir, const char* name);

// Swaps the two entries atomically (Linux's RENAME_EXCHANGE): each name then
// refers to what the other did. Unsupported in the plain-POSIX and Windows
// builds, and on file systems without it.
Renamed exchange(const Directory& a_dir, const char* a, const Directory& b_dir, const char* b);

// Deletes `name` in `dir`, which `file` has open. The OS may need the handle
// closed first (Windows frees no name that is open); it is closed then.
bool delete_open_file(const Directory& dir, const char* name, File& file);

// A C stream of its own over the file, from the start of a file that was only
// read and written positionally; the file itself stays open, with its lock,
// when the stream is closed. Null on failure.
std::FILE* open_stream(const File& file, const char* mode);

// The C streams the passes move bytes between, and the files under them.

// The descriptor under a stream (the C runtime's on Windows), or -1 for a
// stream with none, such as one in memory. The stream keeps owning it.
int stream_descriptor(std::FILE* stream);

// The descriptor's file position; -1 when it has none (a pipe).
std::int64_t descriptor_position(int descriptor);

// Writes all of `data` at the descriptor's position, behind the stream's back
// (its buffer flushed first), at most 1 GiB per call; interrupted calls are
// retried. False when a write fails or writes nothing.
bool write_all(int descriptor, std::span<const std::uint8_t> data);

// The bytes from the stream's position to the end of its file, when that is
// a regular file; -1 for any other stream (a pipe, a device, one in memory).
std::int64_t bytes_left_in_file(std::FILE* stream);

// Process start-up rules: each closed standard descriptor is opened on the null
// device, so no file the run opens can take one and receive its messages;
// SIGPIPE is ignored, so a reader of standard output that goes away cannot end
// a pass half-way, and SIGXFSZ too, so a file size limit is a failed write
// that the run reports; core dumps are off (and on Linux the process is made
// non-dumpable), so key material never reaches a core file or another process
// of the same user: that part is done by the program's first constructor,
// through turn_core_dumps_off(), before any other static initialisation, and
// only checked here through what it returned. False when any of this fails:
// the run must not go on.
bool guard_process(bool core_dumps_off);

// Turns core dumps off (and on Linux makes the process non-dumpable); true
// when it did. Each program calls it from its first constructor and keeps the
// answer for guard_process. On Windows, with no core files, nothing to do.
bool turn_core_dumps_off();

// True when standard output is a terminal or console.
bool stdout_is_terminal();

// The cores this process may run on, at least 1.
unsigned core_count();

// The bytes the pass phrase is made of, for this argument: the argument itself
// on POSIX; on Windows the same argument in the console's OEM code page, as
// the same keys typed on the original platform gave.
const char* pass_phrase_bytes(const char* argument);

// Overwrites the argument with zeros everywhere the process keeps it (argv; on
// Windows also its wide and OEM copies and the command line behind
// GetCommandLineW), so it leaves the process list.
void scrub_argument(char* argument);

// Zeroes the stack below the caller's frame, which the code that ran before
// main (the loader, the C library's start-up) used and may have left images
// of registers holding the arguments' bytes in. Skipped under a stack limit
// too small to spare the bytes.
void scrub_unused_stack();

// Interrupt events: SIGINT, SIGTERM, SIGHUP and SIGQUIT on POSIX; the
// console's Ctrl+C, Ctrl+Break and close events on Windows. What they do to a
// run is the driver's rule; these are the primitives it is written over.

// Receives one interrupt event. On POSIX it is a signal handler, run in
// whichever thread the signal reaches, so it may do only what is
// async-signal-safe; on Windows it runs in a thread the console starts for it.
using InterruptHandler = void (*)(int event);

// What the interrupt primitives keep for a program: its handler and, on
// Windows, the event held while interrupts are blocked and the one name a
// handler may remove. A signal or console handler reaches nothing but static
// storage, so each program keeps one at namespace scope in its own code and
// hands it to the calls below; the library keeps none.
struct InterruptState {
  std::atomic<InterruptHandler> handler{nullptr};
#ifdef _WIN32
  std::atomic<bool> blocked{false};
  std::atomic<unsigned long> pending{0};  // the held event + 1
  // The wide form of the one name remove_if_still may remove, made before any
  // handler needs it: a handler converts nothing and takes nothing from the heap.
  std::array<wchar_t, 32768> removable_wide{};
  std::atomic<const char*> removable{nullptr};
#endif
};
static_assert(std::atomic<InterruptHandler>::is_always_lock_free);

namespace detail {
// The OS's entry for an event, made for one program's state: it gets no
// context of its own, so the state comes in as a template argument.
#ifdef _WIN32
using InterruptEntry = int(__stdcall*)(unsigned long event);
int console_event(InterruptState& state, unsigned long event);
template <InterruptState& state>
int __stdcall interrupt_entry(unsigned long event) {
  return console_event(state, event);
}
#else
using InterruptEntry = void (*)(int sig);
void signal_event(InterruptState& state, int sig);
template <InterruptState& state>
void interrupt_entry(int sig) {
  signal_event(state, sig);
}
#endif
void install_interrupt_entry(InterruptState& state, InterruptHandler handler, InterruptEntry entry);
}  // namespace detail

// Installs `handler` for every interrupt event, kept in `state` (a program's
// static object). An event the process ignored when it started (SIGHUP under
// nohup) stays ignored.
template <InterruptState& state>
void install_interrupt_handler(InterruptHandler handler) {
  detail::install_interrupt_entry(state, handler, &detail::interrupt_entry<state>);
}

// Ends the process as `event` would have ended it without a handler: by the
// signal on POSIX (in a handler, as the handler returns, since the signal is
// blocked there), by the exit code of a Ctrl+C on Windows.
void end_by_interrupt(int event);

// What a handler does last. On POSIX it returns, and the interrupted thread
// goes on; on Windows the console's thread waits for ever, since its return
// would let the console end the process.
void leave_interrupt_handler();

// Never returns: another thread is ending the run.
[[noreturn]] void wait_for_end();

// Writes prepared bytes to standard output at once, past the C stream and its
// buffer (write(2), WriteFile), as the last bytes the process prints: from
// then on standard output is the null device, so that no other thread's
// output follows them. Safe in a handler.
void write_last(const char* bytes, std::size_t size);

// Readies `name` (a string that outlives the run) for remove_if_still, outside
// any handler: on Windows its wide form goes into `state`.
void prepare_removal(InterruptState& state, const char* name);

// Removes `name`, as prepared, only if it still refers to the file `id`. On
// POSIX only lstat and unlink, on Windows no heap and no conversion: safe in
// a handler.
void remove_if_still(InterruptState& state, const char* name, FileIdentity id);

// Keeps interrupts from the calling thread while it lives; one that came
// meanwhile reaches the handler in `state` when it ends. POSIX blocks them in
// the thread's signal mask, with no state of the program's: there the state
// may be left out. Without the state it keeps them from this thread alone,
// which on Windows, whose console runs each handler in a thread of its own,
// leaves nothing to do.
class BlockedInterrupts {
 public:
  explicit BlockedInterrupts(InterruptState& state);
  BlockedInterrupts();
  ~BlockedInterrupts();
  BlockedInterrupts(const BlockedInterrupts&) = delete;
  BlockedInterrupts& operator=(const BlockedInterrupts&) = delete;

 private:
#ifdef _WIN32
  InterruptState* state_ = nullptr;
#else
  sigset_t previous_{};
#endif
};

// What a program working through many files needs beyond one run's files:
// directories listed and made, private temporaries that take their name only
// when complete, times, whole-file-system syncs, terminal input without echo.

// The directory `name` in `dir` (a path, resolved from the current directory,
// when `dir` is null) opened so that its entries can be listed and reached;
// never through a symlink at its last component. False (empty) on failure,
// with last_failure() telling why.
Directory open_listable_directory(const Directory* dir, const char* name);

// A second descriptor of the same open directory (nothing is resolved
// again), for a caller that must own one; false (empty) on failure.
Directory duplicate_directory(const Directory& dir);

// The entries of a listable directory, one at a time, "." and ".." left out,
// in the order the file system gives them; nothing is kept but the current one.
class DirectoryListing {
 public:
  explicit DirectoryListing(const Directory& dir);
  ~DirectoryListing();
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  explicit operator bool() const { return handle_ != nullptr; }
  // The next entry's name, valid until the next call; null at the end or on
  // a failure (failed() tells which).
  const char* next();
  bool failed() const { return failed_; }
  // Back to the first entry.
  void rewind();

 private:
  void* handle_ = nullptr;
  bool failed_ = false;
};

// Makes the directory `name` in `dir` (permissions 0777 less the umask).
// True when it was made or a directory had the name already.
bool make_directory(const Directory& dir, const char* name);

// Sets the file's modification time; its access time stays as it is.
bool set_modified_time(const File& file, const FileVersion& version);

// Writes every file of the file system `file` is on through to the disk
// (Linux's syncfs; elsewhere sync(), every file system; Windows, without the
// privilege a volume's flush needs, the given file alone).
bool sync_file_system(const File& file);

// The descriptor `fd` itself (an inherited one; the C runtime's on Windows),
// read from; -1 on failure.
std::int64_t read_descriptor(int fd, std::span<std::uint8_t> data);

// True when standard error is a terminal.
bool stderr_is_terminal();

// The width of the terminal standard error is, in columns; 0 when unknown.
unsigned stderr_columns();

enum class TerminalRead {
  ok,           // a line was read (its line end dropped)
  no_terminal,  // the process has no controlling terminal
  too_long,     // the line did not fit; nothing is kept
  failed
};

// The terminal's settings while read_terminal_secret has echo off, for
// restore_terminal in a handler: so a program's static object, as
// InterruptState is.
struct TerminalState {
#ifdef _WIN32
  unsigned long saved_mode = 0;
  std::atomic<void*> echo_off_console{nullptr};  // the console input handle
#else
  termios saved{};
  std::atomic<int> echo_off_fd{-1};
#endif
};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<void*>::is_always_lock_free);

// Prints `prompt` on the controlling terminal (Windows: the console) and
// reads one line from it with echo off, echo restored after; on Windows the
// line is read as UTF-16 and given as UTF-8. The bytes go into `line` (not terminated);
// `length` is how many.
TerminalRead read_terminal_secret(TerminalState& state, const char* prompt, std::span<char> line,
                                  std::size_t& length);

// Restores the terminal's echo if read_terminal_secret turned it off; safe in
// a handler, so an interrupt during the prompt leaves the terminal as it was.
void restore_terminal(TerminalState& state);

// True when `name` in `dir` is seen to be taken, for a refusal told before
// any work: name_exists, except on Windows, where that is always true and the
// entry's own look decides (the rename that never replaces catches the rest).
bool name_taken(const Directory& dir, const char* name);

// A second handle of the open directory itself, for the calls that read and
// set its attributes (status, access list, owner, times); false (empty) on
// failure.
File directory_file(const Directory& dir);

// Makes the directory `name` in `dir` private to its owner (0700; on Windows
// a DACL for the owner alone, which its files inherit). `made` tells whether
// this call made it; true also when a directory had the name already.
bool make_private_directory(const Directory& dir, const char* name, bool& made);

// Locks the directory for a run that works in the tree under it, without
// waiting: shared locks go together, an exclusive one excludes every other
// (flock on POSIX; on Windows named kernel objects for the directory, in the
// namespace every session sees). The lock lives in `holder`; one held there
// already is converted.
LockResult lock_directory(const Directory& dir, bool exclusive, File& holder);

// The shared advisory lock on a file, without waiting: busy when another
// open file holds it exclusively.
LockResult lock_shared(const File& file);

// This process's id, as another process sees it.
std::uint32_t process_id();

// True when a process of this id runs (as any user).
bool process_runs(std::uint32_t pid);

// Another process that holds a whole-file lock on the file (device, inode):
// its id and command name, where the OS tells (Linux's /proc/locks); an id of
// 0 where it does not, or no other process holds one.
struct LockHolder {
  std::uint32_t pid = 0;
  std::string name;  // empty when it cannot be read
};
LockHolder lock_holder(std::uint64_t device, std::uint64_t inode);

// The user files this process makes belong to, as FileStatus::owner gives
// them (0 on Windows, where FileStatus has no owners).
std::uint32_t effective_user();

// A file opened by path (links followed) to be read from its start, never
// written: never blocking on opening a device, never the controlling terminal.
File open_to_read(const char* path);

// The entry `path` itself, not followed.
bool status_of_path(const char* path, FileStatus& out);

// True when the open file is a pipe or a socket (a FIFO, <(...)).
bool is_pipe(const File& file);

// Reads from the file's own position on; 0 at the end, -1 on failure.
std::int64_t read_next(const File& file, std::span<std::uint8_t> data);

enum class LinkCopied {
  made,
  unreadable,      // the link itself could not be read
  name_taken,      // something has its name in the destination; never replaced
  not_made,        // the new link could not be made (on Windows: never made again)
  owner_not_given  // made, but its owner could not be given where the run may give it
};

// Makes the symbolic link `name` of `dir` again as `name` in `dest`, with the
// same target, its owner where the process may give it, and its times.
LinkCopied copy_link(const Directory& dir, const Directory& dest, const char* name);

// True when the failure code (Failure::code) means a full file system or
// quota: ENOSPC, EDQUOT; ERROR_DISK_FULL and its kin.
bool out_of_space(unsigned long code);

// True when `subject` matches the shell glob `pattern` as fnmatch matches it:
// '*', '?', bracket expressions ('!' or '^' negating, ranges) and '\\'
// escapes; with `slashes_apart`, no wildcard matches a '/' (FNM_PATHNAME).
bool glob_matches(const char* pattern, const char* subject, bool slashes_apart);

// True where sync_file_system makes every file of the file system durable;
// false where it makes only the given file so (Windows), and each needs it.
#ifdef _WIN32
inline constexpr bool kSyncCoversFileSystem = false;
#else
inline constexpr bool kSyncCoversFileSystem = true;
#endif

// A new file in `dir` with no name at all (Linux's O_TMPFILE), private to its
// owner: it vanishes with the process unless it is given a name. False where
// the system or file system has none (Windows); the caller then creates by name.
// An access list it takes from the directory is removed, unless the caller
// knows the directory passes none on (`inherits` false: may_pass_on_access).
bool create_unnamed(const Directory& dir, File& out, bool inherits = true);

// Whether a file made in `dir` may take an access list from it (Linux: its
// default ACL), for a caller that makes many files there to ask once: false
// only where it has none and no one but this process's own user (who owns
// it) or a privileged process could give it one. True where that cannot be
// told, and on Windows.
bool may_pass_on_access(const Directory& dir);

// Gives an unnamed file (create_unnamed) the name `name` in `dir`, never
// replacing an existing entry: done, or refused with last_failure() set.
Renamed link_unnamed(const File& file, const Directory& dir, const char* name);

#ifdef _WIN32
// Keeps the wide arguments wmain received and makes their UTF-8 and OEM
// forms; returns the UTF-8 argv the driver takes (null-terminated).
char** keep_arguments(int argc, wchar_t** wide_argv);
#endif

}  // namespace corvexan::os
