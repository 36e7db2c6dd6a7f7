// What Linux tells about the file system under a directory: its mount id and
// whether a rename over a name keeps the replaced file whole for a process
// that holds it open. The kernel's own file systems do (the open file keeps
// its inode); a FUSE server does only if it was written to, so FUSE is
// trusted by the server's type alone, and only where it was shown to.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "os/os.hpp"
#include "os/posix/variant.hpp"

namespace corvexan::os::variant {
namespace {

// statfs's f_type of the kernel's local file systems and NFS.
constexpr std::array<std::uint32_t, 18> kKernelTypes = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0x6969,      // nfs
    0xF2F52010,  // f2fs
    0x3153464A,  // jfs
    0x52654973,  // reiserfs
    0x794C7630,  // overlayfs
    0x4D44,      // vfat, msdos
    0x2011BAB0,  // exfat
    0x7366746E,  // ntfs3
    0x482B,      // hfsplus
    0xCA451A4E,  // bcachefs
    0x2FC12FC1,  // zfs
    0x3434,      // nilfs2
    0x00011954,  // ufs
};
constexpr std::uint32_t kFuseType = 0x65735546;

// FUSE servers whose rename over a name leaves a held descriptor on the
// replaced file, as tested (exfat-fuse); fusefat does not.
constexpr std::array<std::string_view, 1> kSoundFuseServers = {"exfat"};

int open_retrying(const char* path, int flags) {
  int fd = -1;
  do {
    fd = open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The `index`th blank-separated field of `line`.
std::string_view field(std::string_view line, std::size_t index) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < index; ++i) {
    at = line.find(' ', at);
    if (at == std::string_view::npos) return {};
    ++at;
  }
  return line.substr(at, line.find(' ', at) - at);
}

// The mount's line describes the directory: by mount id where there is one,
// else by device numbers ("major:minor").
bool describes(std::string_view line, std::uint64_t id, bool have_id, dev_t device) {
  if (have_id) {
    std::array<char, 24> text{};
    (void)std::snprintf(text.data(), text.size(), "%llu", static_cast<unsigned long long>(id));
    return field(line, 0) == text.data();
  }
  std::array<char, 32> numbers{};
  (void)std::snprintf(numbers.data(), numbers.size(), "%u:%u", major(device), minor(device));
  return field(line, 2) == numbers.data();
}

// A FUSE block device mount without a subtype names its server by nothing
// but the volume: exFAT's boot sector says "EXFAT   " at byte 3. Read only
// where the run may read the device (root); otherwise unknown.
bool exfat_volume(std::string_view source) {
  std::array<char, 256> path{};
  if (source.size() >= path.size() || source.find('\\') != std::string_view::npos) return false;
  std::memcpy(path.data(), source.data(), source.size());
  const File fd(open_retrying(path.data(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || fstat(fd.native(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  std::array<char, 11> head{};
  if (pread(fd.native(), head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) {
    return false;
  }
  return std::string_view(head.data() + 3, 8) == "EXFAT   ";
}

// After the " - " separator: the type ("fuse.exfat", "fuseblk") and source.
bool sound_fuse_line(std::string_view line) {
  const std::size_t dash = line.find(" - ");
  if (dash == std::string_view::npos) return false;
  const std::string_view tail = line.substr(dash + 3);
  const std::string_view type = field(tail, 0);
  const std::size_t dot = type.find('.');
  if (dot == std::string_view::npos) return type == "fuseblk" && exfat_volume(field(tail, 1));
  const std::string_view server = type.substr(dot + 1);
  for (const std::string_view sound : kSoundFuseServers) {
    if (server == sound) return true;
  }
  return false;
}

// Read in blocks of the caller's memory, without the heap and off the
// stack (a run may have 16 KiB of it); a line longer than the block is
// skipped.
bool sound_fuse_mount(std::uint64_t id, bool have_id, dev_t device, std::span<char> block) {
  if (block.empty()) return false;
  const File fd(open_retrying("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  std::size_t kept = 0;
  for (;;) {
    const ssize_t n = read(fd.native(), block.data() + kept, block.size() - kept);
    if (n <= 0) return false;
    const std::string_view text(block.data(), kept + static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos;
         end = text.find('\n', start)) {
      const std::string_view line = text.substr(start, end - start);
      if (describes(line, id, have_id, device)) return sound_fuse_line(line);
      start = end + 1;
    }
    kept = text.size() - start;
    if (kept == block.size()) {
      kept = 0;
      continue;
    }
    std::memmove(block.data(), block.data() + start, kept);
  }
}

}  // namespace

bool mount_id(int fd, std::uint64_t& out) {
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) != 0 ||
      (sx.stx_mask & STATX_MNT_ID) == 0) {
    return false;
  }
  out = sx.stx_mnt_id;
  return true;
}

bool replaced_file_stays_open(int dir, std::span<char> scratch) {
  struct statfs fs {};
  struct stat st {};
  if (fstatfs(dir, &fs) != 0 || fstat(dir, &st) != 0) return false;
  const auto type = static_cast<std::uint32_t>(fs.f_type);
  for (const std::uint32_t kernel : kKernelTypes) {
    if (type == kernel) return true;
  }
  if (type != kFuseType) return false;
  std::uint64_t id = 0;
  const bool have_id = mount_id(dir, id);
  return sound_fuse_mount(id, have_id, st.st_dev, scratch);
}

}  // namespace corvexan::os::variant
