/*
 * Makes mounts and loop devices that are undone when their objects go, after finding out whether
 * this machine allows them. The blocker checks build on one another, from root and a trial tmpfs
 * to /dev/fuse to fusepy, and the first also clears what dead test processes left. The factories
 * for FUSE programs then watch the mount table until the target appears, and throw if it does not.
 * A paused file system is steered through two files in its control directory: the test waits for
 * "reached" and answers with "go".
 */
#include "mounts.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/scratch_dir.hpp"

namespace corvexan::fs_test {
namespace {

using namespace std::chrono_literals;

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
  return line;
}

void run_or_throw(const std::vector<std::string>& words) {
  const test::Finished r = command(words);
  if (r.status != 0) {
    throw std::runtime_error(joined(words) + " failed (" + std::to_string(r.status) +
                             "): " + r.err + r.out);
  }
}

// The condition is tested before the clock, so it is tried at least once, and one that already
// holds returns without sleeping.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The mount points in this process's view, in mount order.
std::vector<std::string> mount_points() {
  std::ifstream info("/proc/self/mountinfo");
  std::vector<std::string> points;
  std::string line;
  while (std::getline(info, line)) {
    // The mount point is the fifth field: "36 35 98:0 / /mnt rw" gives /mnt. The kernel writes a
    // space inside a path as \040, so splitting at blanks keeps the fields aligned.
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    points.push_back(point);
  }
  return points;
}

// True when the test process a path of scratch_prefix() names is gone (or
// a zombie nobody has reaped yet).
bool left_by_dead_process(const std::string& path) {
  // The slash before and the dash after fix the whole number: "/tmp/corvexan-fs-123-x/mnt" gives
  // 123. The pattern must stay in step with scratch_prefix(). Text without it counts as not ours
  // and is left alone.
  static const std::regex owner("/corvexan-fs-([0-9]+)-");
  std::smatch m;
  if (!std::regex_search(path, m, owner)) return false;
  std::ifstream stat("/proc/" + m[1].str() + "/stat");
  std::string pid, name, state;
  if (!(stat >> pid >> name >> state)) return true;
  return state == "Z";
}

// The order matters: mounts go first, because remove_all would otherwise descend into a file
// system still mounted and delete its files, and because a loop device stays busy while mounted.
void sweep_left_behind() {
  std::vector<std::string> points = mount_points();
  // Latest mounts first, so that one stacked on or inside another goes before it.
  std::reverse(points.begin(), points.end());
  for (const std::string& point : points) {
    if (left_by_dead_process(point)) umount2(point.c_str(), MNT_DETACH);
  }
  const test::Finished loops = command({"losetup", "-a"});
  std::istringstream lines(loops.out);
  for (std::string line; std::getline(lines, line);) {
    // A line such as "/dev/loop0: []: (/tmp/corvexan-fs-123-x/image)" is matched by its image
    // path, and the part before the first colon is the device.
    if (left_by_dead_process(line)) command({"losetup", "-d", line.substr(0, line.find(':'))});
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    if (left_by_dead_process(e.path().string() + "/")) fs::remove_all(e.path(), ec);
  }
}

}  // namespace

std::string scratch_prefix() {
  return "corvexan-fs-" + std::to_string(getpid()) + "-";
}

test::Finished command(const std::vector<std::string>& words, const fs::path& cwd) {
  test::Spawned run(words, cwd);
  std::optional<test::Finished> done = run.finish_within(std::chrono::seconds(60));
  if (!done) throw std::runtime_error(joined(words) + " did not end within 60 s");
  return *done;
}

std::optional<std::string> mount_blocker() {
  // The static runs the sweep and the trial mount once per process, and later calls return the
  // stored answer.
  static const std::optional<std::string> blocker = []() -> std::optional<std::string> {
    if (geteuid() != 0) return "needs root: mounting (tmpfs, loop devices, FUSE)";
    sweep_left_behind();
    const test::ScratchDir probe(scratch_prefix());
    // Being root is not enough in a container without the mount privilege, so only a real mount
    // settles it.
    if (mount("tmpfs", probe.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
      return std::string("mounting a tmpfs fails here: ") + std::strerror(errno);
    }
    umount2(probe.path().c_str(), MNT_DETACH);
    return std::nullopt;
  }();
  return blocker;
}

std::optional<std::string> fuse_blocker() {
  if (auto blocker = mount_blocker()) return blocker;
  // Opening the device shows more than its presence: the node can exist while the driver or the
  // permission is missing.
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
  close(fd);
  return std::nullopt;
}

std::optional<std::string> own_fs_blocker() {
  if (auto blocker = fuse_blocker()) return blocker;
  // The same interpreter that mount_own_fs starts, so the answer holds for the server too.
  static const bool fusepy = command({"/usr/bin/python3", "-c", "import fusepy"}).status == 0;
  if (!fusepy) return "/usr/bin/python3 cannot import fusepy (Debian's python3-fusepy)";
  return std::nullopt;
}

bool is_mount_point(const fs::path& dir) {
  const std::vector<std::string> points = mount_points();
  return std::find(points.begin(), points.end(), dir.string()) != points.end();
}

std::unique_ptr<Mount> Mount::with_mount(const std::vector<std::string>& words,
                                         const fs::path& target) {
  std::vector<std::string> line{"mount"};
  line.insert(line.end(), words.begin(), words.end());
  line.push_back(target.string());
  run_or_throw(line);
  // Built only after mount succeeded, so a failure leaves nothing to undo.
  return std::unique_ptr<Mount>(new Mount(target));
}

std::unique_ptr<Mount> Mount::daemon(const std::vector<std::string>& words,
                                     const fs::path& target) {
  run_or_throw(words);
  // The program may return before its mount is visible. Owning the target before the wait means
  // that a timeout still unmounts one that appears late.
  std::unique_ptr<Mount> m(new Mount(target));
  if (!wait_until([&] { return is_mount_point(target); }, 10s)) {
    throw std::runtime_error(joined(words) + " did not mount " + target.string());
  }
  return m;
}

std::unique_ptr<Mount> Mount::served(const std::vector<std::string>& words,
                                     const fs::path& target) {
  std::unique_ptr<Mount> m(new Mount(target));
  m->server_ = std::make_unique<test::Spawned>(words, "/");
  test::Spawned& server = *m->server_;
  // Waiting stops early if the server dies. The second look at running() rejects a mount point
  // whose server has already ended, which would otherwise pass as mounted.
  if (!wait_until([&] { return is_mount_point(target) || !server.running(); }, 10s) ||
      !server.running()) {
    const test::Finished f = server.kill_hard();
    throw std::runtime_error(joined(words) + " did not mount " + target.string() + ": " + f.err);
  }
  return m;
}

Mount::~Mount() {
  // A mount still in use (a run the test gave up on) is detached lazily,
  // and its server stopped, so that nothing stays mounted.
  if (umount2(target_.c_str(), 0) != 0 && errno != EINVAL) {
    // EINVAL means the target is no mount point, so there is nothing to detach. Any other failure
    // stops the server before the lazy detach.
    if (server_) server_->kill_hard();
    umount2(target_.c_str(), MNT_DETACH);
  }
  // A foreground server ends by itself once unmounted; it gets 10 s before being killed.
  if (server_ && !server_->finish_within(std::chrono::seconds(10))) server_->kill_hard();
}

std::unique_ptr<LoopDevice> LoopDevice::attach(const fs::path& image, std::string& why_not) {
  const test::Finished r = command({"losetup", "-f", "--show", image.string()});
  // losetup prints the device it chose, so "/dev/loop3\n" becomes "/dev/loop3".
  std::string device = r.out.substr(0, r.out.find('\n'));
  if (r.status != 0 || device.empty()) {
    why_not = "losetup cannot attach a loop device here: " + r.err;
    return nullptr;
  }
  return std::unique_ptr<LoopDevice>(new LoopDevice(std::move(device)));
}

std::unique_ptr<LoopDevice> LoopDevice::over_new_image(const fs::path& image, std::uintmax_t size,
                                                       std::vector<std::string> mkfs,
                                                       std::string& why_not) {
  std::ofstream(image).close();
  // resize_file needs an existing file, hence the empty one made first. Formatting comes before
  // attaching, so the device shows a finished file system.
  fs::resize_file(image, size);
  mkfs.push_back(image.string());
  run_or_throw(mkfs);
  return attach(image, why_not);
}

LoopDevice::~LoopDevice() {
  // A device still held by a lazily detached mount goes once that lets go.
  command({"losetup", "-d", device_});
}

std::unique_ptr<Mount> mount_own_fs(const fs::path& backing, const fs::path& target,
                                    const OwnFsOptions& options) {
  std::vector<std::string> words{
      "/usr/bin/python3", CORVEXAN_PASSTHROUGH_FS, backing.string(), target.string(),
      "--modes",          options.modes,           "--subtype",      options.subtype};
  if (!options.refuse.empty()) words.insert(words.end(), {"--refuse", options.refuse});
  return Mount::served(words, target);
}

std::unique_ptr<Mount> mount_held_fs(const fs::path& backing, const fs::path& target,
                                     const OwnFsOptions& options, std::string& why_not) {
  if (std::string(CORVEXAN_HELD_FS).empty()) {
    why_not = "corvexan_held_fs was not built: libfuse3's headers (libfuse3-dev) were missing";
    return nullptr;
  }
  // Thrown rather than reported in why_not, since this is a mistake in the test and not a lack of
  // the machine.
  if (options.modes != "kept") throw std::invalid_argument("corvexan_held_fs keeps modes");
  std::vector<std::string> words{CORVEXAN_HELD_FS, backing.string(), target.string(), "--subtype",
                                 options.subtype};
  if (!options.refuse.empty()) words.insert(words.end(), {"--refuse", options.refuse});
  if (!options.pause.empty()) {
    words.insert(words.end(), {"--pause", options.pause, "--control", options.control.string()});
  }
  return Mount::served(words, target);
}

bool wait_for_pause(const fs::path& control, const std::function<bool()>& gave_up) {
  bool reached = false;
  // Keeping reached outside the condition tells a pause from giving up, as either ends the wait.
  // The file is looked for first, so a pause wins when both hold.
  wait_until([&] { return (reached = fs::exists(control / "reached")) || gave_up(); }, 30s);
  return reached;
}

void let_go(const fs::path& control) {
  // The temporary stream closes at the end of the statement, which flushes the byte to the file.
  std::ofstream(control / "go").put('\n');
}

}  // namespace corvexan::fs_test
