#include "batch/pause_point.hpp"

// A call of its own in its own object file, so that the test build can wrap
// it at link time (--wrap=batch_pause_point).
extern "C" void batch_pause_point(const char*) {}
