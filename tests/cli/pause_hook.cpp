// Stops the run at one named moment: when the point named in
// CORVEXAN_TEST_PAUSE_AT is reached, the process sends itself SIGSTOP, so the
// test sees it stopped exactly there, changes the names around it, and lets
// it go on with SIGCONT. Linked into the test builds with
// --wrap=corvexan_pause_point. Test builds only.
#include <signal.h>

#include <cstdlib>
#include <cstring>

extern "C" void __wrap_corvexan_pause_point(const char* point);

extern "C" void __wrap_corvexan_pause_point(const char* point) {
  const char* wanted = std::getenv("CORVEXAN_TEST_PAUSE_AT");
  if (wanted != nullptr && std::strcmp(wanted, point) == 0) (void)raise(SIGSTOP);
}
