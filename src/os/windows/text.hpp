// Conversions between the UTF-8 names the driver passes and the wide strings
// the Windows API takes, and the arguments as the process received them.
#pragma once

#include <string>

namespace corvexan::os::windows {

// UTF-8 to UTF-16; empty when the bytes are not UTF-8.
std::wstring widen(const char* utf8);

// UTF-16 to the given code page (CP_UTF8, CP_OEMCP, ...); characters the code
// page lacks become its default character.
std::string narrow(const wchar_t* wide, unsigned code_page);

// Keeps the wide arguments wmain received, and makes their UTF-8 and OEM
// forms; returns the UTF-8 argv the driver takes (null-terminated).
char** keep_arguments(int argc, wchar_t** wide_argv);

}  // namespace corvexan::os::windows
