// Stops the run at named moments: when a point named in
// CORVEXAN_TEST_PAUSE_AT (one name, or several separated by commas) is
// reached, the process sends itself SIGSTOP, so the test sees it stopped
// exactly there, changes the names around it or reads its memory, and lets
// it go on with SIGCONT. Linked into the test builds with
// --wrap=corvexan_pause_point. Test builds only.
//
// The hook reads the environment a byte at a time, through no C library
// string routine: those load the registers that the memory scans look for
// register images of, and the pause build must leave them as the shipped
// program does.
#include <signal.h>
#include <unistd.h>

#include <cstddef>

extern "C" void __wrap_corvexan_pause_point(const char* point);

namespace {

constexpr char kVariable[] = "CORVEXAN_TEST_PAUSE_AT=";

// The value after `prefix` in `entry`, or nullptr.
const volatile char* after_prefix(const volatile char* entry, const char* prefix) {
  for (; *prefix != '\0'; ++prefix, ++entry) {
    if (*entry != *prefix) return nullptr;
  }
  return entry;
}

// Whether `point` is one of the comma-separated names in `list`.
bool listed(const volatile char* list, const char* point) {
  for (;;) {
    const volatile char* rest = after_prefix(list, point);
    if (rest != nullptr && (*rest == '\0' || *rest == ',')) return true;
    while (*list != '\0' && *list != ',') ++list;
    if (*list == '\0') return false;
    ++list;
  }
}

}  // namespace

extern "C" void __wrap_corvexan_pause_point(const char* point) {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const volatile char* value = after_prefix(*entry, kVariable);
    if (value != nullptr && listed(value, point)) {
      (void)raise(SIGSTOP);
      return;
    }
  }
}
