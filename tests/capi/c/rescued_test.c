/* CVX_E_RESCUED, reached as another program would cause it: the result, just
 * after it took the input's name, is truncated by someone else before the
 * old file is wiped. The old file must then survive unwiped at the path the
 * call reports. Linked with the static library and
 * --wrap=corvexan_pause_point, so the change happens in this process at that
 * exact moment. Where the order wipes first (the plain-POSIX build, say) the
 * result never holds the input's name before the wipe: the program then
 * says so and ends with 77, skipped.
 *
 *   rescued_test DIR */
#define _POSIX_C_SOURCE 200809L
#include <corvexan.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"

void __wrap_corvexan_pause_point(const char* point);

/* The file the hook truncates at the named point, once the result has taken
 * the input's name (it is another file than the input); NULL: none. */
static const char* truncate_at;
static const char* truncate_path;
static struct stat input_before;
static int result_named;
static int truncated;

void __wrap_corvexan_pause_point(const char* point) {
  struct stat now;
  if (truncate_at == NULL || truncated || strcmp(point, truncate_at) != 0) return;
  if (stat(truncate_path, &now) != 0 ||
      (now.st_dev == input_before.st_dev && now.st_ino == input_before.st_ino)) {
    return;
  }
  result_named = 1;
  truncated = truncate(truncate_path, 0) == 0;
}

struct Case {
  const char* name;
  int decrypt;       /* the input is a container made first by an encryption */
  const char* point; /* where the result is changed */
};

static const struct Case kCases[] = {
    {"encrypt, truncated before the wipe", 0, "before-wipe"},
    {"decrypt, truncated before the wipe", 1, "before-wipe"},
};

/* 1 when the case ran, 0 when the order here never reached the moment. */
static int run_case(const char* dir, const cvx_key* key, const struct Case* c) {
  char input[4096], kept_path[4096];
  unsigned char plain[5000];
  unsigned char* expected = NULL;
  unsigned char* kept = NULL;
  size_t expected_n = 0, kept_n = 0;
  cvx_file_options options;
  cvx_file_result result;
  cvx_status s;
  in_dir(dir, c->decrypt ? "rescued.enc" : "rescued.txt", input, sizeof input);
  fill_bytes(plain, sizeof plain, 7);
  CHECK(write_file(input, plain, sizeof plain) == 0, "%s: writing the input", c->name);
  if (c->decrypt) {
    /* The container, made in place by an encryption that nobody disturbs. */
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.overwrite = 1;
    CHECK(cvx_encrypt_file(key, input, &options, &result) == CVX_OK, "%s: encrypting", c->name);
  }
  CHECK(read_file(input, &expected, &expected_n) == 0, "%s: reading the input", c->name);
  memset(&options, 0, sizeof options);
  options.size = sizeof options;
  options.overwrite = 1;
  CHECK(stat(input, &input_before) == 0, "%s: stat of the input", c->name);
  truncate_at = c->point;
  truncate_path = input;
  result_named = truncated = 0;
  s = c->decrypt ? cvx_decrypt_file(key, input, &options, &result)
                 : cvx_encrypt_file(key, input, &options, &result);
  truncate_at = NULL;
  if (!result_named) {
    CHECK(s == CVX_OK, "%s: the order that wipes first: %s", c->name, cvx_status_name(s));
    (void)unlink(input);
    free(expected);
    return 0;
  }
  CHECK(truncated, "%s: %s was not reached", c->name, c->point);
  CHECK(s == CVX_E_RESCUED, "%s: got %s", c->name, cvx_status_name(s));
  CHECK(strcmp(cvx_status_name(s), "CVX_E_RESCUED") == 0, "%s: the status's name", c->name);
  CHECK(result.path[0] != '\0' && strcmp(result.path, input) != 0, "%s: the rescue's path is '%s'",
        c->name, result.path);
  /* The old file, not wiped: exactly the bytes the input had. */
  CHECK(read_file(result.path, &kept, &kept_n) == 0 && kept != NULL && kept_n == expected_n &&
            memcmp(kept, expected, kept_n) == 0,
        "%s: %s does not hold the old file's bytes", c->name, result.path);
  strncpy(kept_path, result.path, sizeof kept_path - 1);
  kept_path[sizeof kept_path - 1] = '\0';
  (void)unlink(kept_path);
  (void)unlink(input);
  free(expected);
  free(kept);
  return 1;
}

int main(int argc, char** argv) {
  cvx_key* key = NULL;
  size_t i;
  int ran = 0;
  if (argc != 2) {
    fprintf(stderr, "usage: rescued_test DIR\n");
    return 2;
  }
  if (cvx_key_new("quilt", 5, CVX_ENCODING_UTF8, &key) != CVX_OK) return 2;
  for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) ran += run_case(argv[1], key, &kCases[i]);
  cvx_key_free(key);
  if (check_failures != 0) fprintf(stderr, "%d checks failed\n", check_failures);
  if (check_failures == 0 && ran == 0) {
    fprintf(stderr, "skipped: overwrite wipes first here, before the result has the name\n");
    return 77;
  }
  return check_failures == 0 ? 0 : 1;
}
