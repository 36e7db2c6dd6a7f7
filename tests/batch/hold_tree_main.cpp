// A Windows program that holds a tree's lock as an in-place run does:
// "hold_tree exclusive|shared <dir> <release>" locks <dir>, prints "held",
// and keeps the lock until a file named <release> appears (at most a
// minute). For corvexan-batch's tests under wine, which have no pause build.
#include <windows.h>

#include <cstdio>
#include <string_view>

#include "os/os.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  char** args = corvexan::os::keep_arguments(argc, argv);
  const corvexan::os::Directory dir = corvexan::os::open_listable_directory(nullptr, args[2]);
  corvexan::os::File holder;
  const bool exclusive = std::string_view(args[1]) == "exclusive";
  if (!dir ||
      corvexan::os::lock_directory(dir, exclusive, holder) != corvexan::os::LockResult::taken) {
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (int waited = 0; waited < 1200; ++waited) {
    if (GetFileAttributesW(argv[3]) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(50);
  }
  return 0;
}
