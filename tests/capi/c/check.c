/* Counts and prints failed checks without ending the test, moves whole files to and from memory,
   runs the command line binary in a child process and makes repeatable filler bytes. The macro
   must come before the includes, or a strict C mode can hide fork and other POSIX calls. */
#define _POSIX_C_SOURCE 200809L
#include "check.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int check_failures = 0;

void check_fail(const char* file, int line, const char* format, ...) {
  va_list args;
  ++check_failures;
  fprintf(stderr, "%s:%d: failed: ", file, line);
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
}

const char* in_dir(const char* dir, const char* name, char* out, size_t capacity) {
  int n = snprintf(out, capacity, "%s/%s", dir, name);
  /* snprintf returns the full length without the NUL, so 8 characters do not fit a capacity of 8. */
  if (n < 0 || (size_t)n >= capacity) {
    fprintf(stderr, "path too long: %s/%s\n", dir, name);
    exit(2);
  }
  return out;
}

int write_file(const char* path, const void* data, size_t n) {
  FILE* f = fopen(path, "wb");
  int ok;
  if (f == NULL) return -1;
  ok = n == 0 || fwrite(data, 1, n, f) == n;
  /* fclose runs even after a failed write, and its result counts because buffered bytes may fail
     only there. */
  return fclose(f) == 0 && ok ? 0 : -1;
}

/* The caller frees *data, even after -1, as a short read leaves it allocated. The extra byte
   avoids malloc(0), which may return NULL for an empty file. */
int read_file(const char* path, unsigned char** data, size_t* n) {
  FILE* f = fopen(path, "rb");
  long size;
  *data = NULL;
  *n = 0;
  if (f == NULL) return -1;
  if (fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return -1;
  }
  *data = malloc((size_t)size + 1);
  if (*data == NULL || fread(*data, 1, (size_t)size, f) != (size_t)size) {
    fclose(f);
    return -1;
  }
  *n = (size_t)size;
  return fclose(f);
}

int run_cli(const char* cli, const char* dir, const char* name, const char* mode,
            const char* phrase) {
  int status;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    /* Its dots and messages are not what is compared. */
    if (chdir(dir) != 0 || freopen("/dev/null", "w", stdout) == NULL) _exit(127);
    execl(cli, "corvexan", name, mode, phrase, (char*)NULL);
    _exit(127);
  }
  if (waitpid(pid, &status, 0) != pid) return -1;
  /* Only exit status 255 counts as success; a failed chdir or exec ends in 127 and gives -1. */
  return WIFEXITED(status) && WEXITSTATUS(status) == 255 ? 0 : -1;
}

void fill_bytes(unsigned char* out, size_t n, unsigned seed) {
  unsigned long x = 2463534242UL ^ seed;
  size_t i;
  for (i = 0; i < n; ++i) {
    x ^= x << 13;
    /* Where unsigned long has 64 bits, the right shift would bring bits above 32 back down without
       this mask. Seed 0 gives 723471715 as first state and 233 as first byte. */
    x &= 0xFFFFFFFFUL;
    x ^= x >> 17;
    x ^= x << 5;
    x &= 0xFFFFFFFFUL;
    out[i] = (unsigned char)(x >> 11);
  }
}
