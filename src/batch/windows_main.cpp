// The Windows entry: wide arguments, so that every file name Explorer can make
// reaches the run intact, as UTF-8.
#include "batch/run.hpp"
#include "os/os.hpp"

int wmain(int argc, wchar_t** argv) {
  return corvexan::batch::batch_main(argc, corvexan::os::keep_arguments(argc, argv));
}
