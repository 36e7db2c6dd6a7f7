// Conversions between the UTF-8 names the driver passes and the wide strings
// the Windows API takes.
#pragma once

#include <cstddef>
#include <string>

namespace corvexan::os::windows {

// UTF-8 to UTF-16; empty when the bytes are not UTF-8.
std::wstring widen(const char* utf8);

// The same into `out`, NUL-terminated, without the heap; false when the bytes
// are empty, not UTF-8, or too many for `capacity` wide characters.
bool widen_into(const char* utf8, wchar_t* out, std::size_t capacity);

// UTF-16 to the given code page (CP_UTF8, CP_OEMCP, ...), written straight
// into `out`, which is left empty when that fails; characters the code page
// lacks become its default character. No copy of the bytes is made on the way,
// so a pass phrase so converted lives in `out` alone.
void narrow_into(const wchar_t* wide, unsigned code_page, std::string& out);

}  // namespace corvexan::os::windows
