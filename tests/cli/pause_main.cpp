// corvexan that stops itself at one named moment of its run (pause_hook.cpp).
// Test builds only.
#include "driver/run.hpp"

int main(int argc, char** argv) {
  return corvexan::corvexan_main(argc, argv);
}
