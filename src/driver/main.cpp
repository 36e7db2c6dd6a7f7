/*
 * Passes the arguments to corvexan_main and returns its result as exit status.
 */
#include "driver/run.hpp"

int main(int argc, char** argv) {
  return corvexan::corvexan_main(argc, argv);
}
