/*
 * Passes the process arguments to batch_main and returns its status.
 */
#include "batch/run.hpp"

int main(int argc, char** argv) {
  return corvexan::batch::batch_main(argc, argv);
}
