#include "placement/pause_point.hpp"

// A call of its own in its own object file, so that the test build can wrap
// it at link time (--wrap=corvexan_pause_point).
extern "C" void corvexan_pause_point(const char*) {}
