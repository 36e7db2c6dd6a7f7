// Named moments of a run at which the test-only pause build stops the
// process, so that a test can change the names around it at exactly that
// moment. The shipped program does nothing there.
#pragma once

extern "C" void corvexan_pause_point(const char* point);
