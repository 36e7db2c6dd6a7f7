// A pass-through FUSE file system whose nodes are the backing files
// themselves, each held by an O_PATH descriptor (libfuse 3's low-level
// interface): a file renamed, replaced or removed in the backing directory
// stays the same node for whoever holds it, as on a local file system,
// where a server keyed by paths would mix up the old and the new file. So a
// test can change the backing directory while a run waits on an operation
// (the kernel holds the directory's lock then, so the change cannot come
// through the mount) and see what the run does about it.
//
//   corvexan_held_fs BACKING MOUNTPOINT [--refuse link,replace,xattr]
//                    [--subtype NAME] [--pause OPS:NAME:N --control DIR]
//
// It refuses the exchange and the no-replace rename (EINVAL), as FUSE
// servers without them do; --refuse adds links (EPERM), a rename onto an
// existing name (EPERM) and extended attributes (EOPNOTSUPP). --pause: the
// Nth of the OPS (rename, unlink, link, create; joined by +) it is about to
// do on a name whose last part is NAME (the old or new name of a rename, the
// name of an unlink, the new one of a link or create; what it refuses does
// not count) waits
// before it is done: DIR/reached is written, and once DIR/go exists both
// are removed and the operation goes on.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A file or directory the kernel may still refer to. Its address serves as the inode number handed
// to the kernel, so it must stay allocated and in place until the kernel has forgotten it. The
// open descriptor keeps the file itself alive after its last name is gone.
struct Node {
  int fd = -1;  // O_PATH
  ino_t ino = 0;
  dev_t dev = 0;
  // Entry replies the kernel has not yet given back through forget; the node is freed when this
  // returns to 0.
  std::uint64_t lookups = 0;
};

// Filled by main before the session starts its threads. After that only pause_left changes, and
// only under the mutex in hold.
struct Settings {
  std::set<std::string> refuse;
  std::set<std::string> pause_ops;
  std::string pause_name;
  // Matching operations still to come, counting the one that is to wait; 0 means that no pause was
  // asked for or that it has been used up.
  int pause_left = 0;
  std::string control;
};

Settings settings;
std::mutex nodes_lock;
// Keyed by device and inode number, so several hard links, or the old and new name of a renamed
// file, lead to one Node. Guarded by nodes_lock.
std::map<std::pair<dev_t, ino_t>, Node*> nodes;
// The backing directory. It lives as long as the process, so it is neither in the map nor counted.
Node root;

// Every number but the root's is the pointer entry_for put into e.ino, and it is valid only until
// the matching forgets have arrived.
Node* node_of(fuse_ino_t ino) {
  return ino == FUSE_ROOT_ID ? &root : reinterpret_cast<Node*>(ino);
}

// An O_PATH descriptor cannot itself be read, written or used for extended attributes. Going
// through this link reaches the very file it holds, whatever has happened to its name.
std::string proc_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

bool refused(const char* what) {
  return settings.refuse.count(what) != 0;
}

// Waits here if this is the operation the test chose.
void hold(const char* op, const char* name, const char* other_name = "") {
  {
    // The mutex covers only the choice, not the wait, so other operations can pass through here
    // while one is held.
    static std::mutex m;
    const std::lock_guard<std::mutex> guard(m);
    // The countdown stands last so that only a matching operation and name use it up. With N = 2
    // the first match brings it to 1 and returns, the second brings it to 0 and waits, and later
    // ones stop at the first test.
    if (settings.pause_left <= 0 || settings.pause_ops.count(op) == 0 ||
        (settings.pause_name != name && settings.pause_name != other_name) ||
        --settings.pause_left != 0) {
      return;
    }
  }
  const std::string reached = settings.control + "/reached";
  const std::string go = settings.control + "/go";
  // The file exists a moment before its line is written, so a waiting test should go by its
  // existence, not its content.
  if (FILE* f = std::fopen(reached.c_str(), "w")) {
    std::fprintf(f, "%s %s\n", op, name);
    std::fclose(f);
  }
  // A test that never says go does not leave the run blocked for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (access(go.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Both files go before the operation is done, so the disappearance of reached says that the wait
  // is over, not that the rename or unlink has happened.
  unlink(go.c_str());
  unlink(reached.c_str());
}

// The entry for `name` in `parent`, looked up again (and counted).
int entry_for(fuse_ino_t parent, const char* name, fuse_entry_param& e) {
  // Zeroing also leaves both cache timeouts at 0. The kernel then asks again for names and
  // attributes, and so notices changes made directly in the backing directory.
  std::memset(&e, 0, sizeof e);
  // O_NOFOLLOW together with O_PATH opens a symbolic link itself instead of its target.
  const int fd = openat(node_of(parent)->fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  if (fstatat(fd, "", &e.attr, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    close(fd);
    return err;
  }
  // Finding the node and raising its count happen under one lock, so forget_one cannot free it in
  // between.
  const std::lock_guard<std::mutex> guard(nodes_lock);
  // A pair seen for the first time gives a null entry to fill. While a Node holds its file open
  // the inode number cannot be reused, so a replacement under the same name gets a different key
  // and a Node of its own.
  Node*& n = nodes[{e.attr.st_dev, e.attr.st_ino}];
  if (n == nullptr) {
    n = new Node{fd, e.attr.st_ino, e.attr.st_dev, 0};
  } else {
    // The known node already has a descriptor for this file, so the second one would only leak.
    close(fd);
  }
  ++n->lookups;
  e.ino = reinterpret_cast<fuse_ino_t>(n);
  return 0;
}

void reply_entry(fuse_req_t req, fuse_ino_t parent, const char* name) {
  fuse_entry_param e;
  const int err = entry_for(parent, name, e);
  if (err != 0) {
    fuse_reply_err(req, err);
  } else {
    fuse_reply_entry(req, &e);
  }
}

// Reads errno, so the result must come straight from the system call, with nothing in between that
// could change it.
void reply_status(fuse_req_t req, int result) {
  fuse_reply_err(req, result == 0 ? 0 : errno);
}

// Takes back `count` earlier entry replies at once: after three lookups, a forget of 2 leaves 1
// and a further forget of 1 frees the node.
void forget_one(fuse_ino_t ino, std::uint64_t count) {
  Node* n = node_of(ino);
  if (n == &root) return;
  const std::lock_guard<std::mutex> guard(nodes_lock);
  n->lookups -= count;
  if (n->lookups == 0) {
    // The key leaves the map before the descriptor is closed, since the inode number may be given
    // to a new file from then on.
    nodes.erase({n->dev, n->ino});
    close(n->fd);
    delete n;
  }
}

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  reply_entry(req, parent, name);
}

void op_forget(fuse_req_t req, fuse_ino_t ino, std::uint64_t count) {
  forget_one(ino, count);
  fuse_reply_none(req);
}

void op_forget_multi(fuse_req_t req, std::size_t count, fuse_forget_data* forgets) {
  for (std::size_t i = 0; i < count; ++i) forget_one(forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

void op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  struct stat st {};
  // The empty path asks about the descriptor itself, so a file that was renamed or removed in the
  // backing directory still answers.
  if (fstatat(node_of(ino)->fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_attr(req, &st, 0);
}

// Applies the changes named in `valid` one after another and stops at the first failure, whose
// errno is the answer; changes made before it stay. With an open handle the call goes through
// that, otherwise through the node's /proc path.
void op_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int valid, fuse_file_info* fi) {
  const Node* n = node_of(ino);
  const std::string path = proc_path(n->fd);
  int r = 0;
  if (r == 0 && (valid & FUSE_SET_ATTR_MODE) != 0) {
    r = fi != nullptr ? fchmod(static_cast<int>(fi->fh), attr->st_mode)
                      : chmod(path.c_str(), attr->st_mode);
  }
  if (r == 0 && (valid & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) != 0) {
    // An id of -1 tells fchownat to leave that one as it is, so a change of owner alone keeps the
    // group.
    const uid_t uid = (valid & FUSE_SET_ATTR_UID) != 0 ? attr->st_uid : static_cast<uid_t>(-1);
    const gid_t gid = (valid & FUSE_SET_ATTR_GID) != 0 ? attr->st_gid : static_cast<gid_t>(-1);
    r = fchownat(n->fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
  }
  if (r == 0 && (valid & FUSE_SET_ATTR_SIZE) != 0) {
    r = fi != nullptr ? ftruncate(static_cast<int>(fi->fh), attr->st_size)
                      : truncate(path.c_str(), attr->st_size);
  }
  if (r == 0 && (valid & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) != 0) {
    // Each time starts as "leave alone". If ATIME and ATIME_NOW are both set and no MTIME flag is,
    // times[0] becomes UTIME_NOW, the caller's value is skipped, and times[1] stays UTIME_OMIT.
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if ((valid & FUSE_SET_ATTR_ATIME_NOW) != 0) times[0].tv_nsec = UTIME_NOW;
    if ((valid & FUSE_SET_ATTR_ATIME) != 0 && (valid & FUSE_SET_ATTR_ATIME_NOW) == 0) {
      times[0] = attr->st_atim;
    }
    if ((valid & FUSE_SET_ATTR_MTIME_NOW) != 0) times[1].tv_nsec = UTIME_NOW;
    if ((valid & FUSE_SET_ATTR_MTIME) != 0 && (valid & FUSE_SET_ATTR_MTIME_NOW) == 0) {
      times[1] = attr->st_mtim;
    }
    r = fi != nullptr ? futimens(static_cast<int>(fi->fh), times)
                      : utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  if (r != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  op_getattr(req, ino, fi);
}

void op_mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  if (mkdirat(node_of(parent)->fd, name, mode) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  // The reply has to carry a node and its attributes, which mkdirat does not give, so the new name
  // is looked up.
  reply_entry(req, parent, name);
}

void op_rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  reply_status(req, unlinkat(node_of(parent)->fd, name, AT_REMOVEDIR));
}

void op_unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  // The name is resolved only after the wait, so the unlink removes whatever the test has put
  // there meanwhile.
  hold("unlink", name);
  reply_status(req, unlinkat(node_of(parent)->fd, name, 0));
}

void op_rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent,
               const char* newname, unsigned int flags) {
  if (flags != 0) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  struct stat st {};
  // Checked before the wait, so that a refused rename does not use up the count. A name the test
  // creates during the wait is still replaced by the renameat below.
  if (refused("replace") &&
      fstatat(node_of(newparent)->fd, newname, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    fuse_reply_err(req, EPERM);
    return;
  }
  hold("rename", name, newname);
  reply_status(req, renameat(node_of(parent)->fd, name, node_of(newparent)->fd, newname));
}

void op_link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newparent, const char* newname) {
  if (refused("link")) {
    fuse_reply_err(req, EPERM);
    return;
  }
  hold("link", newname);
  // AT_SYMLINK_FOLLOW makes the new name a link to the held file, not to the /proc entry. Being
  // the same inode, it comes back from reply_entry as the same node, counted once more.
  if (linkat(AT_FDCWD, proc_path(node_of(ino)->fd).c_str(), node_of(newparent)->fd, newname,
             AT_SYMLINK_FOLLOW) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  reply_entry(req, newparent, newname);
}

void op_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
               fuse_file_info* fi) {
  hold("create", name);
  const int fd =
      openat(node_of(parent)->fd, name, (fi->flags | O_CREAT | O_CLOEXEC) & ~O_NOFOLLOW, mode);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_entry_param e;
  const int err = entry_for(parent, name, e);
  if (err != 0) {
    // If the name has gone before it could be looked up, the create fails as a whole. No release
    // will follow for this handle, so it is closed here.
    close(fd);
    fuse_reply_err(req, err);
    return;
  }
  fi->fh = static_cast<std::uint64_t>(fd);
  fuse_reply_create(req, &e, fi);
}

void op_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  // Opens the held file anew with the caller's access flags. O_NOFOLLOW has to go because the
  // /proc path is itself a symbolic link and the open would fail.
  const int fd =
      open(proc_path(node_of(ino)->fd).c_str(), (fi->flags | O_CLOEXEC) & ~(O_NOFOLLOW | O_CREAT));
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fi->fh = static_cast<std::uint64_t>(fd);
  fuse_reply_open(req, fi);
}

void op_read(fuse_req_t req, fuse_ino_t, std::size_t size, off_t off, fuse_file_info* fi) {
  std::vector<char> buf(size);
  // The offset comes with each call, so threads reading through one handle share no file position.
  // At the end of the file `got` is 0 and the reply is empty.
  const ssize_t got = pread(static_cast<int>(fi->fh), buf.data(), size, off);
  if (got < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_buf(req, buf.data(), static_cast<std::size_t>(got));
}

void op_write(fuse_req_t req, fuse_ino_t, const char* buf, std::size_t size, off_t off,
              fuse_file_info* fi) {
  const ssize_t put = pwrite(static_cast<int>(fi->fh), buf, size, off);
  if (put < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_write(req, static_cast<std::size_t>(put));
}

// Sent when a descriptor is closed, possibly several times for one handle, so the handle must stay
// open here; op_release closes it. Nothing is buffered that would need writing.
void op_flush(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  fuse_reply_err(req, 0);
}

void op_release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  fuse_reply_err(req, 0);
}

void op_fsync(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  reply_status(req, datasync != 0 ? fdatasync(fd) : fsync(fd));
}

void op_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  // The node's O_PATH descriptor cannot list entries, so the directory is opened again for
  // reading, relative to itself.
  const int fd = openat(node_of(ino)->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    // Once fdopendir succeeds the DIR owns the descriptor; only when it fails must it be closed
    // here.
    if (fd >= 0) close(fd);
    fuse_reply_err(req, err);
    return;
  }
  fi->fh = reinterpret_cast<std::uint64_t>(dir);
  fuse_reply_open(req, fi);
}

// Every entry at once: the directories here hold a few files.
void op_readdir(fuse_req_t req, fuse_ino_t, std::size_t size, off_t off, fuse_file_info* fi) {
  DIR* dir = reinterpret_cast<DIR*>(fi->fh);
  std::vector<char> buf(size);
  std::size_t used = 0;
  // `off` is 0 or the d_off of the last entry the kernel took, so a listing that did not fit goes
  // on right after that entry.
  seekdir(dir, off);
  while (dirent* d = readdir(dir)) {
    struct stat st {};
    st.st_ino = d->d_ino;
    // Moves the entry type to where st_mode keeps it: DT_REG, 8, becomes 0100000, which is
    // S_IFREG.
    st.st_mode = static_cast<mode_t>(d->d_type) << 12;
    const std::size_t need =
        fuse_add_direntry(req, buf.data() + used, size - used, d->d_name, &st, d->d_off);
    // An entry that does not fit is not added, only its size is returned. It is read again by the
    // next call, and an empty reply tells the kernel that the listing is complete.
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, buf.data(), used);
}

void op_releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  closedir(reinterpret_cast<DIR*>(fi->fh));
  fuse_reply_err(req, 0);
}

void op_statfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs sv {};
  if (fstatvfs(root.fd, &sv) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_statfs(req, &sv);
}

void op_getxattr(fuse_req_t req, fuse_ino_t ino, const char* name, std::size_t size) {
  if (refused("xattr")) {
    fuse_reply_err(req, EOPNOTSUPP);
    return;
  }
  std::vector<char> buf(size);
  const ssize_t got = getxattr(proc_path(node_of(ino)->fd).c_str(), name, buf.data(), size);
  if (got < 0) {
    fuse_reply_err(req, errno);
  } else if (size == 0) {
    fuse_reply_xattr(req, static_cast<std::size_t>(got));
  } else {
    fuse_reply_buf(req, buf.data(), static_cast<std::size_t>(got));
  }
}

void op_listxattr(fuse_req_t req, fuse_ino_t ino, std::size_t size) {
  if (refused("xattr")) {
    fuse_reply_err(req, EOPNOTSUPP);
    return;
  }
  std::vector<char> buf(size);
  const ssize_t got = listxattr(proc_path(node_of(ino)->fd).c_str(), buf.data(), size);
  if (got < 0) {
    fuse_reply_err(req, errno);
  } else if (size == 0) {
    fuse_reply_xattr(req, static_cast<std::size_t>(got));
  } else {
    fuse_reply_buf(req, buf.data(), static_cast<std::size_t>(got));
  }
}

void op_setxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value,
                 std::size_t size, int flags) {
  if (refused("xattr")) {
    fuse_reply_err(req, EOPNOTSUPP);
    return;
  }
  reply_status(req, setxattr(proc_path(node_of(ino)->fd).c_str(), name, value, size, flags));
}

void op_removexattr(fuse_req_t req, fuse_ino_t ino, const char* name) {
  if (refused("xattr")) {
    fuse_reply_err(req, EOPNOTSUPP);
    return;
  }
  reply_status(req, removexattr(proc_path(node_of(ino)->fd).c_str(), name));
}

// Empty pieces are dropped and repeated ones merge: "link,,xattr,link" gives link and xattr.
std::set<std::string> split(const std::string& list, char at) {
  std::set<std::string> words;
  std::istringstream in(list);
  for (std::string w; std::getline(in, w, at);) {
    if (!w.empty()) words.insert(w);
  }
  return words;
}

// A test that dies without its teardown leaves no mount behind.
void unmount_when_orphaned(const std::string& mountpoint) {
  // When the process that started this one ends, the kernel assigns a new parent, and the changed
  // id is what the thread watches for.
  const pid_t parent = getppid();
  std::thread([parent, mountpoint] {
    while (getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A lazy detach works even while files on the mount are still open.
    umount2(mountpoint.c_str(), MNT_DETACH);
    _exit(1);
  }).detach();
}

int usage() {
  std::fprintf(stderr,
               "usage: corvexan_held_fs BACKING MOUNTPOINT [--refuse WHAT,...] [--subtype NAME] "
               "[--pause OPS:NAME:N --control DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string backing = argv[1];
  const std::string mountpoint = argv[2];
  std::string subtype = "corvexantest";
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--refuse") {
      settings.refuse = split(value, ',');
    } else if (option == "--subtype") {
      subtype = value;
    } else if (option == "--pause") {
      // The outer colons are the separators, so the name may contain some itself:
      // "rename+link:a:b:2" gives the operations rename and link, the name "a:b" and a count of 2.
      // A single colon is refused.
      const auto first = value.find(':');
      const auto last = value.rfind(':');
      if (first == std::string::npos || last == first) return usage();
      settings.pause_ops = split(value.substr(0, first), '+');
      settings.pause_name = value.substr(first + 1, last - first - 1);
      settings.pause_left = std::stoi(value.substr(last + 1));
    } else if (option == "--control") {
      settings.control = value;
    } else {
      return usage();
    }
  }
  root.fd = open(backing.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root.fd < 0) {
    std::perror(backing.c_str());
    return 1;
  }

  // Operations left unset, such as symlink and readlink, are answered by libfuse with ENOSYS.
  fuse_lowlevel_ops ops{};
  ops.lookup = op_lookup;
  ops.forget = op_forget;
  ops.forget_multi = op_forget_multi;
  ops.getattr = op_getattr;
  ops.setattr = op_setattr;
  ops.mkdir = op_mkdir;
  ops.rmdir = op_rmdir;
  ops.unlink = op_unlink;
  ops.rename = op_rename;
  ops.link = op_link;
  ops.create = op_create;
  ops.open = op_open;
  ops.read = op_read;
  ops.write = op_write;
  ops.flush = op_flush;
  ops.release = op_release;
  ops.fsync = op_fsync;
  ops.opendir = op_opendir;
  ops.readdir = op_readdir;
  ops.releasedir = op_releasedir;
  ops.statfs = op_statfs;
  ops.getxattr = op_getxattr;
  ops.listxattr = op_listxattr;
  ops.setxattr = op_setxattr;
  ops.removexattr = op_removexattr;

  // default_permissions has the kernel check owner and mode bits, because the handlers here never
  // look at who is asking; allow_other admits users besides the one who mounted.
  const std::string options =
      "-odefault_permissions,allow_other,fsname=corvexantest,subtype=" + subtype;
  std::vector<char*> words{argv[0], const_cast<char*>(options.c_str())};
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(words.size()), words.data());
  fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (se == nullptr) return 1;
  if (fuse_session_mount(se, mountpoint.c_str()) != 0) return 1;
  unmount_when_orphaned(mountpoint);
  // Several threads serve requests, so one operation waiting in hold does not stop the others. The
  // loop ends when the file system is unmounted.
  const int ended = fuse_session_loop_mt(se, 0);
  fuse_session_unmount(se);
  fuse_session_destroy(se);
  return ended == 0 ? 0 : 1;
}
