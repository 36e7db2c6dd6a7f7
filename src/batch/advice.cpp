/*
 * Builds the reasons given for a file that cannot be handled, one from a container's verdict and
 * the file's size, the other from a failed open, each adding advice where some applies.
 */
#include "batch/advice.hpp"

#include "batch/verdict.hpp"

namespace corvexan::batch {

const char kInPlaceNeeds[] =
    "in place needs write permission on the file and its directory; -o DIR writes the results "
    "elsewhere instead";

std::string not_decryptable(const ContainerVerdict& verdict, std::int64_t size) {
  // A negative size counts as 0; cast directly, it would become a huge unsigned number and defeat
  // the comparison below.
  const auto held = static_cast<std::uint64_t>(size < 0 ? 0 : size);
  switch (verdict.form) {
    case ContainerForm::not_a_container:
      return "not a container";
    case ContainerForm::cut:
      // A cut container still holds most of what it announces; a length
      // field that announces more than twice the file is a plain file's bytes.
      if (verdict.announced_size / 2 > held) {
        // With 100 bytes held, an announced 300 lands here (150 > 100), while an announced 180 is
        // reported as cut (90).
        return "not a container (read as one, its first 4 bytes would announce " +
               std::to_string(verdict.announced_size) + " bytes, and it holds " +
               std::to_string(held) + ")";
      }
      return "not a whole container (cut: " + std::to_string(verdict.missing) +
             (verdict.missing == 1 ? " byte" : " bytes") +
             " missing); corvexan d decrypts what it can of it";
    case ContainerForm::extra_bytes:
    case ContainerForm::whole:
      break;
  }
  return std::string("not a whole container (") + verdict_name(verdict.form) +
         "); corvexan d decrypts what it can of it";
}

std::string cannot_open(const os::Failure& why, bool in_place) {
  std::string reason =
      std::string("cannot be opened") + (in_place ? " for writing" : "") + ": " + why.text.data();
  // Only these two kinds can be helped by writing the results elsewhere, so other failures get no
  // hint.
  const bool refused = why.kind == os::Failure::Kind::not_permitted ||
                       why.kind == os::Failure::Kind::read_only_file_system;
  if (in_place && refused) reason += std::string("; ") + kInPlaceNeeds;
  return reason;
}

}  // namespace corvexan::batch
