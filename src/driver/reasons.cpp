#include "driver/reasons.hpp"

#include <cstdio>

#include "driver/messages.hpp"

namespace corvexan {

void print_rename_reason(const os::Failure& why, const std::string& destination) {
  switch (why.kind) {
    case os::Failure::Kind::name_exists:
      std::printf(messages::kRenameReasonExists, destination.c_str());
      return;
    case os::Failure::Kind::other_file_system:
      std::printf(messages::kRenameReasonOtherFileSystem, destination.c_str());
      return;
    case os::Failure::Kind::name_too_long:
      std::printf(messages::kRenameReasonTooLong, destination.c_str());
      return;
    case os::Failure::Kind::not_permitted:
    case os::Failure::Kind::other:
      break;
  }
  std::printf(messages::kRenameReasonSystem, why.text.data());
}

void print_creation_reason(const os::Failure& why) {
  if (why.kind == os::Failure::Kind::not_permitted) {
    std::printf("%s", messages::kTempReasonNotPermitted);
  } else {
    std::printf(messages::kTempReasonSystem, why.text.data());
  }
}

}  // namespace corvexan
