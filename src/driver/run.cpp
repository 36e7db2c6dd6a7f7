#include "driver/run.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/registers.hpp"
#include "base/wipe.hpp"
#include "container/container.hpp"
#include "driver/cipher_file.hpp"
#include "driver/dots.hpp"
#include "driver/fatal.hpp"
#include "driver/interrupts.hpp"
#include "driver/messages.hpp"
#include "driver/opening.hpp"
#include "driver/placement.hpp"
#include "driver/print_named.hpp"
#include "driver/process_state.hpp"
#include "driver/reasons.hpp"
#include "driver/stream.hpp"
#include "os/os.hpp"
#include "placement/pause_point.hpp"
#include "placement/zero_wipe.hpp"
#include "rules/keyprep.hpp"

namespace corvexan {
namespace {

constexpr int kExitStatus = -1;

// One print per line, as the usage texts always were.
void print_usage(const std::array<const char*, 3>& head) {
  for (const char* line : head) std::printf("%s", line);
  for (const char* line : messages::kUsageExamples) std::printf("%s", line);
}

void print_fatal(const FatalExit& fatal) {
  switch (fatal.cause) {
    case FatalExit::Cause::write_failed:
      std::printf("%s", messages::kWriteFailed);
      break;
    case FatalExit::Cause::read_failed:
      std::printf("%s", messages::kReadFailed);
      break;
    case FatalExit::Cause::reported:
      break;
  }
}

// Unbuffered on a terminal so each dot shows at once; 512-byte blocks otherwise.
// The buffer holds only names, messages and dots, never a secret.
void configure_stdout() {
  static char buffer[512];
  if (os::stdout_is_terminal()) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  }
}

struct StreamCloser {
  void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// The command line as one typed request: what to do, to which file, with
// which pass phrase (still the argument itself, scrubbed once it is keyed).
struct Request {
  const char* file = nullptr;
  Direction direction = Direction::encrypt;
  bool overwrite = false;
  char* phrase = nullptr;
};

enum class RequestError { wrong_argument_count, wrong_mode };

struct ParsedRequest {
  Request request;
  std::optional<RequestError> error;
};

ParsedRequest refused(RequestError error) {
  ParsedRequest parsed;
  parsed.error = error;
  return parsed;
}

// Empty words do not count as arguments. The mode's first letter says the
// direction, a second 'w' overwrite, and any further letters are ignored.
ParsedRequest parse_request(int argc, char** argv) {
  std::array<char*, 3> words{};
  std::size_t n = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '\0') continue;
    if (n == words.size()) return refused(RequestError::wrong_argument_count);
    words[n++] = argv[i];
  }
  if (n != words.size()) return refused(RequestError::wrong_argument_count);
  const char* mode = words[1];
  if (mode[0] != 'e' && mode[0] != 'd') return refused(RequestError::wrong_mode);
  ParsedRequest parsed;
  parsed.request = {.file = words[0],
                    .direction = mode[0] == 'e' ? Direction::encrypt : Direction::decrypt,
                    .overwrite = mode[1] == 'w',
                    .phrase = words[2]};
  return parsed;
}

// The driver's own progress: the pass's dots on standard output, at once.
bool print_pass_dots(void*, std::uint64_t dots, std::uint64_t) {
  if (noisy) print_dots(dots);
  return true;
}

// The two streams' buffers are the run's own, not the C library's heap, so
// that the plain text they held can be wiped before placement.
constexpr std::size_t kStreamBufferBytes = 4096;
struct StreamBuffers {
  std::array<char, kStreamBufferBytes> input;
  std::array<char, kStreamBufferBytes> temp;
};
StreamBuffers g_stream_buffers;

// Wipes the stream buffers when it goes, on every path: declared before the
// streams, so they are closed first.
struct StreamBufferWipe {
  StreamBufferWipe() = default;
  StreamBufferWipe(const StreamBufferWipe&) = delete;
  StreamBufferWipe& operator=(const StreamBufferWipe&) = delete;
  ~StreamBufferWipe() { secure_wipe(g_stream_buffers); }
};

// A stream of its own for the pass over each descriptor: the descriptors
// stay open, and keep their locks, until placement is over.
Stream stream_over(const os::File& file, const char* mode, std::span<char> buffer) {
  Stream stream(os::open_stream(file, mode));
  if (stream && std::setvbuf(stream.get(), buffer.data(), _IOFBF, buffer.size()) != 0) {
    stream.reset();
  }
  return stream;
}

// tempfile.$$$ is removed only while the name still refers to the run's own.
void remove_own_temp_file(PlacementRequest& files) {
  if (os::name_refers_to(files.temp_dir, kTempFileName, files.temp.identity)) {
    (void)os::delete_open_file(files.temp_dir, kTempFileName, files.temp.fd);
  }
}

// A "dw" result that is not to be used holds noise, or the plain text of a
// damaged last block: zeroed on disk through the run's descriptor first.
void wipe_and_remove_temp_file(PlacementRequest& files) {
  os::FileStatus st;
  if (!os::status_of(files.temp.fd, st) || !wipe_with_zero_bytes(files.temp.fd, st.version.size)) {
    std::printf("%s", messages::kTempWipeFailed);
  }
  remove_own_temp_file(files);
}

// Closing the result's stream writes its last buffered bytes, so that close
// is checked.
void close_streams(Stream input, Stream temp) {
  input.reset();
  if (std::fclose(temp.release()) != 0) fatal_write_error();
}

void run_pass(const char* filename, Direction direction, std::span<uint16, 8> userkey) {
  const PassProgress dots{.report = print_pass_dots, .context = nullptr};
  prepare_interrupt_notice(filename);
  auto files = open_run_files(filename, direction);
  if (!files) return;
  const StreamBufferWipe wipe_buffers;
  Stream fp = stream_over(files->input.fd, "r+b", g_stream_buffers.input);
  Stream temp = stream_over(files->temp.fd, "w+b", g_stream_buffers.temp);
  if (!fp || !temp) {
    const os::Failure why = os::last_failure();
    std::printf("%s", messages::kOpenTempFailed);
    print_creation_reason(why);
    remove_own_temp_file(*files);
    return;
  }
  DecryptionSummary summary;
  if (direction == Direction::encrypt) {
    print_named(messages::kEncoding, filename);
    cipher_file(fp.get(), temp.get(), userkey, static_cast<std::int32_t>(files->input.version.size),
                dots);
  } else {
    print_named(messages::kDecoding, filename);
    decipher_file(fp.get(), temp.get(), userkey, summary, dots);
  }
  // The pass has wiped its subkeys; the working key goes too, before placement
  // spends seconds on syncing and wiping.
  secure_wipe(userkey.data(), userkey.size_bytes());
  close_streams(std::move(fp), std::move(temp));
  record_pass_result(*files);
  secure_wipe(g_stream_buffers);
  clear_vector_registers();
  corvexan_pause_point("after-pass");
  // "dw" under a wrong pass phrase would replace the container with noise.
  if (direction == Direction::decrypt && overwrite == 1 && !summary.fill_was_zero) {
    wipe_and_remove_temp_file(*files);
    print_named(messages::kWrongPhraseNotOverwritten, filename);
    return;
  }
  swap_files_and_clean_up(*files);
}

// The run itself, in a frame of its own below corvexan_main's.
[[gnu::noinline]] int run_main(int argc, char** argv) {
  if (!os::guard_process(core_dumps_off_at_start())) return kExitStatus;
  noisy = 1;
  overwrite = 0;
  configure_stdout();
  install_interrupt_rules();
  const ParsedRequest parsed = parse_request(argc, argv);
  if (parsed.error) {
    print_usage(*parsed.error == RequestError::wrong_argument_count
                    ? messages::kUsageWrongArgumentCount
                    : messages::kUsageWrongMode);
    return kExitStatus;
  }
  const Request& request = parsed.request;
  overwrite = request.overwrite ? 1 : 0;

  Secret<KeyWords> userkey;
  const bool long_key = pre_pass_adjust(userkey.value, os::pass_phrase_bytes(request.phrase));
  // The pass phrase is no longer needed: take it out of the process list, and
  // out of the registers that the C library's start-up routines loaded it into
  // with the arguments around it, before any thread starts with a copy of them
  // or any register image is saved; then out of the stack that the code
  // before main left behind.
  os::scrub_argument(request.phrase);
  clear_vector_registers();
  os::scrub_unused_stack();
  if (long_key) std::printf("%s", messages::kLongKey);
  try {
    run_pass(request.file, request.direction, userkey.value);
  } catch (const FatalExit& fatal) {
    // The run ends like every other, with the message of its cause.
    print_fatal(fatal);
  } catch (...) {
    // Nothing may reach the C++ runtime's message on stderr; the partial
    // result stays in tempfile.$$$ as after any failure.
  }
  return kExitStatus;
}

}  // namespace

int corvexan_main(int argc, char** argv) {
  // The code before main leaves copies of the arguments on the stack, where
  // the run's frames come to lie; a slot of theirs the run does not write
  // would keep one. Cleared here, before any of those frames is made. Its
  // string routines leave them in the vector registers too, which the
  // scrub's own first calls could save below the part it clears (a lazy
  // binding in a runtime loaded beside the program): those go first.
  clear_vector_registers();
  os::scrub_unused_stack();
  return run_main(argc, argv);
}

}  // namespace corvexan
