#include "driver/reasons.hpp"

#include <array>
#include <cstdio>
#include <cstring>

#include "driver/messages.hpp"

namespace corvexan {

void print_with_parts(const char* message, std::initializer_list<std::string_view> parts) {
  const char* at = std::strstr(message, "%s");
  const std::size_t head =
      at == nullptr ? std::strlen(message) : static_cast<std::size_t>(at - message);
  std::fwrite(message, 1, head, stdout);
  if (at == nullptr) return;
  for (const std::string_view part : parts) {
    if (!part.empty()) std::fwrite(part.data(), 1, part.size(), stdout);
  }
  std::fputs(at + 2, stdout);
}

namespace {

// `message` with the system's words for `why`, or its number when it has none.
void print_system_reason(const char* message, const os::Failure& why) {
  if (why.text[0] != '\0') {
    std::printf(message, why.text.data());
    return;
  }
  std::array<char, 32> number{};
  (void)std::snprintf(number.data(), number.size(), messages::kSystemReasonNumber, why.code);
  std::printf(message, number.data());
}

}  // namespace

void print_rename_reason(const os::Failure& why,
                         std::initializer_list<std::string_view> destination) {
  switch (why.kind) {
    case os::Failure::Kind::name_exists:
      print_with_parts(messages::kRenameReasonExists, destination);
      return;
    case os::Failure::Kind::other_file_system:
      print_with_parts(messages::kRenameReasonOtherFileSystem, destination);
      return;
    case os::Failure::Kind::name_too_long:
      print_with_parts(messages::kRenameReasonTooLong, destination);
      return;
    case os::Failure::Kind::not_permitted:
    case os::Failure::Kind::other:
      break;
  }
  print_system_reason(messages::kRenameReasonSystem, why);
}

void print_creation_reason(const os::Failure& why) {
  if (why.kind == os::Failure::Kind::not_permitted) {
    std::printf("%s", messages::kTempReasonNotPermitted);
  } else {
    print_system_reason(messages::kTempReasonSystem, why);
  }
}

}  // namespace corvexan
