#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "os/os.hpp"
#include "os/windows/text.hpp"

namespace corvexan::os {

// The name itself, not followed (file.cpp).
bool status_of_name(const char* name, FileStatus& out);

namespace {

enum State : int {
  kIdle,      // no temporary file of ours to remove
  kGuarding,  // an interrupt removes the temporary file and ends the run
  kEnding,    // a handler is doing just that
  kHolding,   // placement is running: interrupts wait
};

// The console runs each handler in a thread of its own.
std::atomic<int> g_state{kIdle};
std::atomic<bool> g_blocked{false};
std::atomic<DWORD> g_pending{0};
std::atomic<std::uint64_t> g_temp_device{0};
std::atomic<std::uint64_t> g_temp_index{0};
std::atomic<const char*> g_temp_name{nullptr};

// What a console program killed by Ctrl+C ends with.
constexpr UINT kInterruptedExit = 0xC000013Au;

[[noreturn]] void end_run() {
  ExitProcess(kInterruptedExit);
}

void remove_own_temp_file() {
  const char* name = g_temp_name.load();
  FileStatus st;
  if (name == nullptr || !status_of_name(name, st)) return;
  if (st.identity.device != g_temp_device.load() || st.identity.index != g_temp_index.load()) {
    return;  // someone else's file now holds the name
  }
  // The run's own handle allows deletion; the name goes when the process ends.
  const std::wstring wide = windows::widen(name);
  (void)DeleteFileW(wide.c_str());
}

// True when the interrupt was taken care of (the process goes on, or is
// ending); false leaves it to the default handler, which ends the process.
bool on_interrupt(DWORD event) {
  int state = kGuarding;
  if (g_state.compare_exchange_strong(state, kEnding)) {
    remove_own_temp_file();
    end_run();
  }
  if (state == kHolding) {
    g_pending.store(event + 1);
    // The hold ends the run when it is released; until then this thread waits,
    // so that a closing console does not end the process early.
    while (g_state.load() == kHolding) Sleep(10);
    // The release may have looked before the interrupt was stored.
    if (g_pending.exchange(0) != 0) {
      (void)std::fflush(stdout);
      end_run();
    }
    for (;;) Sleep(INFINITE);  // the release is ending the run
  }
  if (state == kEnding) {
    for (;;) Sleep(INFINITE);  // another handler is ending the run
  }
  return false;
}

BOOL WINAPI console_handler(DWORD event) {
  if (g_blocked.load()) {
    g_pending.store(event + 1);
    return TRUE;
  }
  return on_interrupt(event) ? TRUE : FALSE;
}

}  // namespace

void install_interrupt_handlers() {
  (void)SetConsoleCtrlHandler(console_handler, TRUE);
}

void guard_temp_file(const char* name, FileIdentity temp) {
  g_temp_name.store(name);
  g_temp_device.store(temp.device);
  g_temp_index.store(temp.index);
  g_state.store(kGuarding);
}

BlockedInterrupts::BlockedInterrupts() {
  g_blocked.store(true);
}

// An interrupt that came meanwhile is acted on now, under the new state.
BlockedInterrupts::~BlockedInterrupts() {
  g_blocked.store(false);
  const DWORD pending = g_pending.exchange(0);
  if (pending != 0 && !on_interrupt(pending - 1)) end_run();
}

InterruptHold::InterruptHold() {
  int state = kGuarding;
  if (g_state.compare_exchange_strong(state, kHolding)) return;
  if (state == kEnding) {
    for (;;) Sleep(INFINITE);  // the handler removes the file and ends the run
  }
  g_state.store(kHolding);
}

InterruptHold::~InterruptHold() {
  g_state.store(kIdle);
  if (g_pending.exchange(0) == 0) return;
  (void)std::fflush(stdout);
  end_run();
}

}  // namespace corvexan::os
