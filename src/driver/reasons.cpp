/*
 * Turns a recorded failure into the one line that explains it. The failure's kind selects a fixed
 * text where the operation has one; the other kinds fall through to print_system_reason, which
 * prints the system's own words or the error number. Rename reasons also carry the destination,
 * which goes through print_named_parts and so is masked on a terminal.
 */
#include "driver/reasons.hpp"

#include <array>
#include <cstdio>
#include <cstring>

#include "driver/messages.hpp"
#include "driver/print_named.hpp"

namespace corvexan {

void print_with_parts(const char* message, std::initializer_list<std::string_view> parts) {
  print_named_parts(message, parts);
}

namespace {

// `message` with the system's words for `why`, or its number when it has none.
void print_system_reason(const char* message, const os::Failure& why) {
  // `message` is itself the format here and must hold exactly one "%s". The system's words are
  // only its argument, so a percent sign in them does no harm.
  if (why.text[0] != '\0') {
    std::printf(message, why.text.data());
    return;
  }
  // An empty text falls back to the code: it is formatted first, cut to 31 characters at most,
  // then put into the same "%s".
  std::array<char, 32> number{};
  (void)std::snprintf(number.data(), number.size(), messages::kSystemReasonNumber, why.code);
  std::printf(message, number.data());
}

}  // namespace

void print_rename_reason(const os::Failure& why,
                         std::initializer_list<std::string_view> destination) {
  // The kinds without a rename text are listed instead of caught by a default, so that a compiler
  // can warn when a new kind is not handled. They print the system's reason without the
  // destination.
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
    case os::Failure::Kind::no_such_file:
    case os::Failure::Kind::is_directory:
    case os::Failure::Kind::read_only_file_system:
    case os::Failure::Kind::other:
      break;
  }
  print_system_reason(messages::kRenameReasonSystem, why);
}

namespace {

// The line for a call that failed.
void print_failed_open(const os::Failure& why) {
  // The choice differs from the rename's: a missing file, a directory, a refused permission and a
  // read-only file system have their own texts here, while a taken or overlong name does not.
  switch (why.kind) {
    case os::Failure::Kind::no_such_file:
      std::printf("%s", messages::kOpenReasonMissing);
      return;
    case os::Failure::Kind::is_directory:
      std::printf("%s", messages::kOpenReasonDirectory);
      return;
    case os::Failure::Kind::not_permitted:
      std::printf("%s", messages::kOpenReasonNotWritable);
      return;
    case os::Failure::Kind::read_only_file_system:
      std::printf("%s", messages::kOpenReasonReadOnlyFileSystem);
      return;
    case os::Failure::Kind::name_exists:
    case os::Failure::Kind::other_file_system:
    case os::Failure::Kind::name_too_long:
    case os::Failure::Kind::other:
      break;
  }
  print_system_reason(messages::kOpenReasonSystem, why);
}

}  // namespace

void print_open_reason(const InputRefusal& refusal) {
  // `why` is read only for `failed`; the other kinds are complete in themselves. A directory gets
  // the same line whether the call failed on it or it was recognised once open.
  switch (refusal.kind) {
    case InputRefusal::Kind::failed:
      print_failed_open(refusal.why);
      return;
    case InputRefusal::Kind::directory:
      std::printf("%s", messages::kOpenReasonDirectory);
      return;
    case InputRefusal::Kind::not_regular:
      std::printf("%s", messages::kOpenReasonNotRegular);
      return;
    case InputRefusal::Kind::not_writable:
      std::printf("%s", messages::kOpenReasonNotWritable);
      return;
    case InputRefusal::Kind::replaced:
      std::printf("%s", messages::kOpenReasonReplaced);
      return;
  }
}

void print_creation_reason(const os::Failure& why) {
  // Only a refused permission has a fixed text; a read-only file system, for one, is told in the
  // system's words.
  if (why.kind == os::Failure::Kind::not_permitted) {
    std::printf("%s", messages::kTempReasonNotPermitted);
  } else {
    print_system_reason(messages::kTempReasonSystem, why);
  }
}

}  // namespace corvexan
