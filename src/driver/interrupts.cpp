#include "driver/interrupts.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "driver/messages.hpp"
#include "driver/print_named.hpp"
#include "driver/process_state.hpp"

namespace corvexan {
namespace {

enum State : int {
  kIdle,      // no temporary file of ours to remove
  kGuarding,  // an interrupt removes tempfile.$$$ and ends the run
  kEnding,    // a handler is doing just that
  kHolding,   // placement is running: interrupts wait
};

// Everything the handler reads is lock-free, so it may run in any thread and
// in a POSIX signal handler.
std::atomic<int> g_state{kIdle};
std::atomic<int> g_pending{0};  // the held event + 1
std::atomic<std::uint64_t> g_temp_device{0};
std::atomic<std::uint64_t> g_temp_index{0};
std::atomic<const char*> g_temp_name{nullptr};
std::atomic<const char*> g_notice{nullptr};
std::atomic<std::size_t> g_notice_size{0};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<const char*>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);

// The pass is over for good: its partial result goes, and the notice is the
// last output, written past stdout's buffer, whose dots are lost with the run.
void end_pass(int event) {
  const char* name = g_temp_name.load();
  if (name != nullptr)
    os::remove_if_still(g_interrupts, name, {g_temp_device.load(), g_temp_index.load()});
  const char* notice = g_notice.load();
  if (notice != nullptr) os::write_last(notice, g_notice_size.load());
  os::end_by_interrupt(event);
}

void on_interrupt(int event) {
  int state = kGuarding;
  if (g_state.compare_exchange_strong(state, kEnding)) {
    end_pass(event);
  } else if (state == kHolding) {
    g_pending.store(event + 1);
    // The hold may have been released between the two looks at the state:
    // then whichever of the two takes the event ends the run.
    if (g_state.load() != kHolding) {
      const int pending = g_pending.exchange(0);
      if (pending != 0) os::end_by_interrupt(pending - 1);
    }
  } else if (state == kIdle) {
    os::end_by_interrupt(event);
  }
  // kEnding: another thread's handler is ending the run already.
  os::leave_interrupt_handler();
}

}  // namespace

void install_interrupt_rules() {
  os::install_interrupt_handler<g_interrupts>(on_interrupt);
}

void prepare_interrupt_notice(const char* file) {
  // Static, never heap: the run needs no heap of its own, and a handler may
  // still read it while the process exits. A path longer than any the system
  // takes is cut, which only shortens the notice.
  static std::array<char, 4200> notice;
  g_notice_size.store(format_named(notice, messages::kInterrupted, file));
  g_notice.store(notice.data());
}

void guard_temp_file(const char* name, os::FileIdentity temp) {
  os::prepare_removal(g_interrupts, name);
  g_temp_name.store(name);
  g_temp_device.store(temp.device);
  g_temp_index.store(temp.index);
  g_state.store(kGuarding);
}

InterruptHold::InterruptHold() {
  int state = kGuarding;
  if (g_state.compare_exchange_strong(state, kHolding)) return;
  if (state == kEnding) os::wait_for_end();  // the handler removes the file and ends the run
  g_state.store(kHolding);
}

InterruptHold::~InterruptHold() {
  g_state.store(kIdle);
  const int pending = g_pending.exchange(0);
  if (pending == 0) return;
  (void)std::fflush(stdout);
  os::end_by_interrupt(pending - 1);
}

}  // namespace corvexan
