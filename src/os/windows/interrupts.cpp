// The console's interrupt events, as primitives for the run's interrupt rules.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "os/os.hpp"
#include "os/windows/text.hpp"

namespace corvexan::os {

// The name itself, not followed, without the heap (file.cpp).
bool status_of_wide_name(const wchar_t* name, FileStatus& out);

namespace {

// What a console program killed by Ctrl+C ends with.
constexpr UINT kInterruptedExit = 0xC000013Au;

}  // namespace

namespace detail {

// The console runs each handler in a thread of its own.
int console_event(InterruptState& state, unsigned long event) {
  if (state.blocked.load()) {
    state.pending.store(event + 1);
    return TRUE;
  }
  const InterruptHandler handler = state.handler.load();
  if (handler == nullptr) return FALSE;
  handler(static_cast<int>(event));
  return TRUE;
}

void install_interrupt_entry(InterruptState& state, InterruptHandler handler,
                             InterruptEntry entry) {
  state.handler.store(handler);
  (void)SetConsoleCtrlHandler(entry, TRUE);
}

}  // namespace detail

void end_by_interrupt(int) {
  ExitProcess(kInterruptedExit);
}

void leave_interrupt_handler() {
  wait_for_end();
}

void wait_for_end() {
  for (;;) Sleep(INFINITE);
}

// The handler runs in a thread of its own, so the C runtime's descriptor
// calls, with their locks, are safe here.
void write_last(const char* bytes, std::size_t size) {
  const int out = _dup(1);
  const int null = _open("NUL", _O_WRONLY | _O_BINARY);
  if (out >= 0 && null >= 0) (void)_dup2(null, 1);
  if (null >= 0) (void)_close(null);
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(out >= 0 ? out : 1));
  while (size > 0) {
    DWORD written = 0;
    const auto want = static_cast<DWORD>(size < 0x10000000u ? size : 0x10000000u);
    if (WriteFile(handle, bytes, want, &written, nullptr) == 0 || written == 0) break;
    bytes += written;
    size -= written;
  }
  if (out >= 0) (void)_close(out);
}

void prepare_removal(InterruptState& state, const char* name) {
  state.removable.store(nullptr);
  if (!windows::widen_into(name, state.removable_wide.data(), state.removable_wide.size())) return;
  state.removable.store(name);
}

// A name never prepared (or too long to be) is left alone.
void remove_if_still(InterruptState& state, const char* name, FileIdentity id) {
  if (name == nullptr || state.removable.load() != name) return;
  FileStatus st;
  if (!status_of_wide_name(state.removable_wide.data(), st) || st.identity != id) return;
  // The run's own handle allows deletion; the name goes when the process ends.
  (void)DeleteFileW(state.removable_wide.data());
}

BlockedInterrupts::BlockedInterrupts(InterruptState& state) : state_(&state) {
  state_->blocked.store(true);
}

BlockedInterrupts::BlockedInterrupts() = default;

// An event that came meanwhile is handled now, in this thread.
BlockedInterrupts::~BlockedInterrupts() {
  if (state_ == nullptr) return;
  state_->blocked.store(false);
  const unsigned long pending = state_->pending.exchange(0);
  if (pending == 0) return;
  const InterruptHandler handler = state_->handler.load();
  if (handler != nullptr) {
    handler(static_cast<int>(pending - 1));
  } else {
    end_by_interrupt(static_cast<int>(pending - 1));
  }
}

}  // namespace corvexan::os
