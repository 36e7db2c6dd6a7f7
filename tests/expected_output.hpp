// What the program prints and the working key it derives, written out
// independently of its code, for the command-line tests and the fuzzers.
#pragma once

#include <string>
#include <string_view>

#include "idea/idea.hpp"

namespace corvexan::expected {

inline const std::string kUsageExamples =
    " Examples: corvexan file.ext ew quilt  --  This encyphers file.ext with quilt\n"
    "                            and overwrites file.ext with the encyphered copy.\n"
    "           corvexan file.ext d quilt  --  This decyphers a file that has been\n"
    "                            encyphered with quilt and outputs to file.dec."
    "       NOTE: Key must be no longer than 8 characters long!!!\n";

// For a wrong number of arguments.
inline const std::string kUsageA =
    "Corvexan v1.0 by Halvorick\n\n\n"
    "\nUsage: corvexan <filename.ext> [e|d[w]] <key>\n"
    "          e=encode   d=decode   w=overwrite file\n" +
    kUsageExamples;

// For a mode letter other than 'e' or 'd'.
inline const std::string kUsageB =
    "Corvexan v1.0 by Halvorick\n\n\n"
    "\nUsage: corvexan filename.ext [e|d[w]] key\n"
    "\t\te=encrypt d=decrypt w=overwrite file\n" +
    kUsageExamples;

inline const std::string kLongKeyNotice = "\nONLY first *8* characters of key used!!!\n";

// Where every run writes its result first.
inline const std::string kTemp = "tempfile.$$$";

// tempfile.$$$ exists and no run holds it: a stale file, a symlink, a directory.
inline const std::string kTempFileExists =
    "\nError opening temporary file\n"
    "tempfile.$$$ is left from an earlier run and may hold its only result: rename it to keep "
    "it, or delete it, then try again.\n";

// tempfile.$$$ is a regular file that a live run holds locked.
inline const std::string kTempFileBusy =
    "\nError opening temporary file\n"
    "Another run is writing tempfile.$$$ in this directory; try again when it has finished.\n";

// The result could not take its name: two lines, then the line that says why.
inline std::string rename_failed(const std::string& reason) {
  return "\nERROR renaming temporary file <tempfile.$$$>!!\n"
         "Data is safely processed and stored in that file.\n" +
         reason;
}

// The reasons, each for the name the result was to take.
inline std::string name_taken(const std::string& name) {
  return "The name " + name + " is taken already.\n";
}
inline std::string on_other_file_system(const std::string& name) {
  return name + " is on another file system than the current directory.\n";
}
inline std::string name_too_long(const std::string& name) {
  return "The name " + name + " is too long for its file system.\n";
}
inline std::string no_name_from(const std::string& file) {
  return "No name for the result can be made from " + file + ": its last part is dots only.\n";
}
inline std::string system_reason(const std::string& text) {
  return "The system's reason: " + text + "\n";
}

// Overwrite mode refuses, before anything is created, what it could not finish.
inline std::string not_removable(const std::string& file) {
  return "\nFile " + file +
         " cannot be removed by this run, so overwrite mode would leave it wiped\n";
}
inline std::string other_file_system(const std::string& file) {
  return "\nFile " + file +
         " is on another file system than the current directory, so its result could not take its "
         "name; run overwrite mode from the file's own directory\n";
}

// "dw" whose fill did not decrypt to zero under the pass phrase given.
inline std::string wrong_phrase(const std::string& file) {
  return "\nFile " + file +
         " did not decrypt to its zero fill with this pass phrase, so it was not overwritten; "
         "check "
         "the pass phrase, or d decrypts it to a new file\n";
}

// The input's access list could not be given to the result.
inline std::string access_list_not_given(const std::string& file) {
  return "\nThe access list of " + file +
         " could not be given to the result, so only its owner may read it\n";
}

inline const std::string kFatalWrite = "Fatal Error writing output file!!!\n";
inline const std::string kFatalRead = "Fatal Error reading input file!!!\n";

// Key words k_i = (c_i << 8) | c_{i-1}, k_0 = c_0 << 8 over the first 8
// characters, then the working key k1..k5, k6^k1, k7^k2, k0^k3.
constexpr KeyWords working_key(std::string_view phrase) {
  KeyWords k{};
  for (std::size_t i = 0; i < 8 && i < phrase.size(); ++i) {
    const auto high = static_cast<uint16>(static_cast<unsigned char>(phrase[i]) << 8);
    k[i] = i == 0 ? high : static_cast<uint16>(high | (k[i - 1] >> 8));
  }
  return {k[1],
          k[2],
          k[3],
          k[4],
          k[5],
          static_cast<uint16>(k[6] ^ k[1]),
          static_cast<uint16>(k[7] ^ k[2]),
          static_cast<uint16>(k[0] ^ k[3])};
}

// Worked out by hand: q=71 u=75 i=69 l=6C t=74.
static_assert(working_key("quilt") ==
              KeyWords{0x7571, 0x6975, 0x6C69, 0x746C, 0x0000, 0x7571, 0x6975, 0x1D69});

}  // namespace corvexan::expected
