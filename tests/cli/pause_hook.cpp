// Stops the run at named moments: when a point named in
// CORVEXAN_TEST_PAUSE_AT (one name, or several separated by commas) is
// reached, the process sends itself SIGSTOP, so the test sees it stopped
// exactly there, changes the names around it or reads its memory, and lets
// it go on with SIGCONT. Linked into the test builds with
// --wrap=corvexan_pause_point. Test builds only.
#include <signal.h>

#include <cstdlib>
#include <cstring>

extern "C" void __wrap_corvexan_pause_point(const char* point);

namespace {

bool listed(const char* list, const char* point) {
  const std::size_t length = std::strlen(point);
  for (const char* name = list;;) {
    const char* comma = std::strchr(name, ',');
    const std::size_t n =
        comma != nullptr ? static_cast<std::size_t>(comma - name) : std::strlen(name);
    if (n == length && std::strncmp(name, point, n) == 0) return true;
    if (comma == nullptr) return false;
    name = comma + 1;
  }
}

}  // namespace

extern "C" void __wrap_corvexan_pause_point(const char* point) {
  const char* wanted = std::getenv("CORVEXAN_TEST_PAUSE_AT");
  if (wanted != nullptr && listed(wanted, point)) (void)raise(SIGSTOP);
}
