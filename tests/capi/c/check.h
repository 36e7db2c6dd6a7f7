/* What the C tests share: a count of failed checks, the files of a scratch
 * directory, and runs of the installed command line to compare with. */
#ifndef CORVEXAN_C_TEST_CHECK_H
#define CORVEXAN_C_TEST_CHECK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int check_failures;

/* Counts and reports a failed check, with where it was and what was tested. */
#define CHECK(condition, ...)                                      \
  do {                                                             \
    if (!(condition)) check_fail(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

void check_fail(const char* file, int line, const char* format, ...);

/* A scratch directory's file, as "DIR/NAME" in a buffer of the caller's. */
const char* in_dir(const char* dir, const char* name, char* out, size_t capacity);

/* Writes or reads a whole file; 0 on success. read_file allocates *data
 * (free it), and gives a NULL one for an absent file. */
int write_file(const char* path, const void* data, size_t n);
int read_file(const char* path, unsigned char** data, size_t* n);

/* Runs `corvexan NAME MODE PHRASE` in dir (where it leaves tempfile.$$$);
 * 0 when it ended with the status the command line always has (255). */
int run_cli(const char* cli, const char* dir, const char* name, const char* mode,
            const char* phrase);

/* Deterministic bytes for a size and a seed. */
void fill_bytes(unsigned char* out, size_t n, unsigned seed);

#ifdef __cplusplus
}
#endif

#endif
