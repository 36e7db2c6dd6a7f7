// The Windows entry: wide arguments, so that every file name Explorer can make
// reaches the run intact.
#include "driver/run.hpp"
#include "os/os.hpp"

int wmain(int argc, wchar_t** argv) {
  char** arguments = corvexan::os::keep_arguments(argc, argv);
  // 255, as on DOS, where the POSIX build's -1 would be 0xFFFFFFFF.
  return corvexan::corvexan_main(argc, arguments) & 0xFF;
}
