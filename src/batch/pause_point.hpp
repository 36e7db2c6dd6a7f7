// Named moments of a batch run at which the test-only pause build stops the
// process. The shipped program does nothing there.
#pragma once

extern "C" void batch_pause_point(const char* point);
