// The batch program's whole run: "corvexan-batch encrypt|decrypt|check
// [options] PATH...". Returns the exit status: 0 when every file succeeded,
// 1 when any failed or was refused, 2 for a usage error. An interrupt ends
// the run by its signal once the files in progress are cleaned up.
#pragma once

namespace corvexan::batch {

int batch_main(int argc, char** argv);

}  // namespace corvexan::batch
