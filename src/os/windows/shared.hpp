// What the Windows implementation's files share.
#pragma once

#include <windows.h>

namespace corvexan::os::windows {

// Files are opened sharing everything, as POSIX files are: another run's probe
// and the deletion of an open file must not be refused.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace corvexan::os::windows
