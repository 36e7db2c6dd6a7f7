/* The file calls on a real directory, as another program uses them.
 *
 *   files_test CORVEXAN DIR plain|overwrite|refused
 *
 * plain: the result beside the input (the derived name, `output`, an
 * existing result), progress and cancel, a missing input, refusals, and
 * overwrite where DIR's file system allows it. overwrite: overwrite alone,
 * which must succeed. refused: overwrite, which the file system must refuse
 * up front with the input untouched. Every case leaves DIR as it found it
 * but for the results it asks for. */
#define _POSIX_C_SOURCE 200809L
#include <corvexan.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"

static const char* cli;
static const char* dir;
static cvx_key* key;
static int times_set; /* the inputs' times could be set, so the results' are checked */
static int modes_set; /* the inputs' modes could be set (not on FAT or exFAT) */

enum { kBig = 3 * 1048576 + 5 };

static int entries(void) {
  DIR* d = opendir(dir);
  struct dirent* e;
  int n = 0;
  if (d == NULL) return -1;
  while ((e = readdir(d)) != NULL) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
  }
  closedir(d);
  return n;
}

static const char* at(const char* name) {
  static char paths[4][4096];
  static int next;
  next = (next + 1) % 4;
  return in_dir(dir, name, paths[next], sizeof paths[next]);
}

static int mode_is(const char* path, mode_t mode) {
  struct stat st;
  return stat(path, &st) == 0 && (st.st_mode & 07777) == mode;
}

/* A file written, given a time through its descriptor, synced and renamed,
 * as a result is, still has that time once closed: not on exFAT or FAT
 * through their FUSE drivers, whose rename gives the file a time of its own. */
static int descriptor_times_kept(void) {
  struct timespec times[2];
  struct stat st;
  int kept;
  const int fd = open(at("times.probe"), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return 0;
  times[0].tv_sec = times[1].tv_sec = 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  kept = write(fd, "x", 1) == 1 && futimens(fd, times) == 0 && fsync(fd) == 0 &&
         rename(at("times.probe"), at("times.renamed")) == 0;
  kept = close(fd) == 0 && kept && stat(at("times.renamed"), &st) == 0 &&
         st.st_mtim.tv_sec == 1000000000;
  unlink(at("times.probe"));
  unlink(at("times.renamed"));
  return kept;
}

/* The plain file `name` of n bytes, mode 0640, modified long ago. */
static unsigned char* make_input(const char* name, size_t n, unsigned seed) {
  unsigned char* bytes = malloc(n + 1);
  struct timespec times[2];
  fill_bytes(bytes, n, seed);
  CHECK(write_file(at(name), bytes, n) == 0, "writing %s", name);
  modes_set = chmod(at(name), 0640) == 0 && mode_is(at(name), 0640);
  times[0].tv_sec = times[1].tv_sec = 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  /* Not every file system sets them (the tests' own FUSE one does not), nor
   * keeps them as a result is given them. */
  times_set = utimensat(AT_FDCWD, at(name), times, 0) == 0 && descriptor_times_kept();
  return bytes;
}

/* The file holds exactly these bytes. */
static int holds(const char* path, const unsigned char* bytes, size_t n) {
  unsigned char* got;
  size_t got_n;
  int ok =
      read_file(path, &got, &got_n) == 0 && got_n == n && (n == 0 || memcmp(got, bytes, n) == 0);
  free(got);
  return ok;
}

/* corvexan's container of the bytes, from the installed command line. */
static unsigned char* cli_container(const unsigned char* bytes, size_t n, size_t* out_n) {
  unsigned char* out;
  CHECK(write_file(at("cli.bin"), bytes, n) == 0, "writing cli.bin");
  CHECK(run_cli(cli, dir, "cli.bin", "e", "quilt") == 0, "corvexan cli.bin e");
  CHECK(read_file(at("cli.enc"), &out, out_n) == 0, "reading cli.enc");
  unlink(at("cli.bin"));
  unlink(at("cli.enc"));
  return out;
}

static void kept_attributes(const char* path) {
  struct stat st;
  CHECK(!modes_set || (stat(path, &st) == 0 && (st.st_mode & 07777) == 0640), "mode of %s", path);
  CHECK(!times_set || (stat(path, &st) == 0 && st.st_mtim.tv_sec == 1000000000), "time of %s",
        path);
}

static cvx_file_options options_with(int overwrite, const char* output) {
  cvx_file_options o;
  memset(&o, 0, sizeof o);
  o.size = sizeof o;
  o.overwrite = overwrite;
  o.output = output;
  return o;
}

static void derived_name_and_back(void) {
  const size_t n = 70001;
  unsigned char* plain = make_input("report.txt", n, 1);
  unsigned char *expected, *container;
  size_t expected_n, container_n;
  cvx_file_result r;
  const int before = entries();
  const cvx_status s = cvx_encrypt_file(key, at("report.txt"), NULL, &r);
  CHECK(s == CVX_OK, "encrypt report.txt: %s, errno %d", cvx_status_name(s), r.system_error);
  CHECK(strcmp(r.path, at("report.enc")) == 0, "result path %s", r.path);
  expected = cli_container(plain, n, &expected_n);
  CHECK(holds(at("report.enc"), expected, expected_n), "report.enc is corvexan's container");
  CHECK(holds(at("report.txt"), plain, n), "the input stays");
  kept_attributes(at("report.enc"));
  CHECK(entries() == before + 1, "one file more");
  unlink(at("report.txt"));
  CHECK(cvx_decrypt_file(key, at("report.enc"), NULL, &r) == CVX_OK, "decrypt report.enc");
  CHECK(strcmp(r.path, at("report.dec")) == 0 && holds(at("report.dec"), plain, n),
        "report.dec holds the plain text");
  CHECK(r.verdict.form == CVX_WHOLE && r.verdict.fill == 1 && r.verdict.length == (int64_t)n,
        "verdict");
  /* A cut container decrypts as d does, with its verdict. */
  CHECK(read_file(at("report.enc"), &container, &container_n) == 0, "reading report.enc");
  CHECK(write_file(at("cut.enc"), container, container_n - 9) == 0, "writing cut.enc");
  CHECK(cvx_decrypt_file(key, at("cut.enc"), NULL, &r) == CVX_OK && r.verdict.form == CVX_CUT &&
            r.verdict.missing == 9,
        "cut.enc");
  unlink(at("report.enc"));
  unlink(at("report.dec"));
  unlink(at("cut.enc"));
  unlink(at("cut.dec"));
  free(plain);
  free(expected);
  free(container);
}

static void output_and_existing(void) {
  unsigned char* plain = make_input("notes.md", 100, 2);
  cvx_file_options o = options_with(0, NULL);
  cvx_file_result r;
  int before;
  CHECK(mkdir(at("sub"), 0700) == 0, "mkdir sub");
  o.output = at("sub/chosen.bin");
  CHECK(cvx_encrypt_file(key, at("notes.md"), &o, &r) == CVX_OK && strcmp(r.path, o.output) == 0,
        "encrypt to output: %s", r.path);
  kept_attributes(o.output);
  /* An existing result is never replaced, and nothing is left beside it. */
  CHECK(write_file(at("notes.enc"), "mine", 4) == 0, "writing notes.enc");
  before = entries();
  CHECK(cvx_encrypt_file(key, at("notes.md"), NULL, &r) == CVX_E_EXISTS, "existing result");
  CHECK(holds(at("notes.enc"), (const unsigned char*)"mine", 4) && entries() == before,
        "the existing file stays as it was, alone");
  CHECK(cvx_encrypt_file(key, at("notes.md"), &o, &r) == CVX_E_EXISTS, "existing output");
  unlink(o.output);
  rmdir(at("sub"));
  unlink(at("notes.enc"));
  unlink(at("notes.md"));
  free(plain);
}

struct watch {
  int calls, cancel_at, cancel;
  uint64_t last_done, total;
  int backwards;
};

static void on_progress(void* user, uint64_t done, uint64_t total) {
  struct watch* w = user;
  if (done < w->last_done || total != w->total) w->backwards = 1;
  w->last_done = done;
  if (++w->calls == w->cancel_at) w->cancel = 1;
}

static void progress_and_cancel(int overwrite) {
  unsigned char* plain = make_input("big.bin", kBig, 3);
  cvx_file_options o = options_with(overwrite, NULL);
  struct watch w;
  cvx_file_result r;
  const int before = entries();
  unsigned threads;
  for (threads = 1; threads <= 4; threads += 3) {
    memset(&w, 0, sizeof w);
    w.total = kBig;
    w.cancel_at = 2;
    o.progress = on_progress;
    o.user = &w;
    o.cancel = &w.cancel;
    o.threads = threads;
    CHECK(cvx_encrypt_file(key, at("big.bin"), &o, &r) == CVX_E_CANCELLED,
          "cancelled on %u threads", threads);
    CHECK(holds(at("big.bin"), plain, kBig) && entries() == before,
          "cancelled: the input as it was and no file left");
    memset(&w, 0, sizeof w);
    w.total = kBig;
    CHECK(cvx_encrypt_file(key, at("big.bin"), &o, &r) == CVX_OK, "with progress");
    CHECK(w.calls >= 4 && w.last_done == kBig && !w.backwards, "%d reports, last %llu", w.calls,
          (unsigned long long)w.last_done);
    if (overwrite) {
      CHECK(cvx_decrypt_file(key, at("big.bin"), &o, &r) == CVX_OK &&
                holds(at("big.bin"), plain, kBig),
            "decrypted back in place");
    } else {
      unlink(at("big.enc"));
    }
  }
  unlink(at("big.bin"));
  free(plain);
}

static void refusals(void) {
  cvx_file_options o = options_with(1, NULL);
  cvx_file_result r;
  unsigned char* plain = make_input("held.txt", 50, 4);
  unsigned char* container;
  size_t container_n;
  int before;
  cvx_status s;
  CHECK(cvx_encrypt_file(key, at("absent.txt"), NULL, &r) == CVX_E_IO && r.system_error == ENOENT,
        "a missing input: %d", r.system_error);
  CHECK(cvx_encrypt_file(key, at("absent.txt"), NULL, NULL) == CVX_E_IO, "no result asked");
  /* Where the file system has them (not FAT or exFAT). */
  if (symlink("held.txt", at("link.txt")) == 0) {
    CHECK(cvx_encrypt_file(key, at("link.txt"), &o, &r) == CVX_E_REFUSED, "overwrite of a link");
    unlink(at("link.txt"));
  } else {
    CHECK(errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS, "symlink: errno %d", errno);
  }
  if (link(at("held.txt"), at("other.txt")) == 0) {
    CHECK(cvx_encrypt_file(key, at("held.txt"), &o, &r) == CVX_E_REFUSED,
          "overwrite of hard links");
    unlink(at("other.txt"));
  } else {
    CHECK(errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS, "link: errno %d", errno);
  }
  o.output = at("x.bin");
  CHECK(cvx_encrypt_file(key, at("held.txt"), &o, &r) == CVX_E_ARGUMENT, "output with overwrite");
  o.output = NULL;
  o.size = sizeof o - 1;
  CHECK(cvx_encrypt_file(key, at("held.txt"), &o, &r) == CVX_E_ARGUMENT, "options too small");
  CHECK(cvx_encrypt_file(NULL, at("held.txt"), NULL, &r) == CVX_E_ARGUMENT, "no key");
  o.size = sizeof o;
  /* dw refuses a container that is not whole; so does overwrite. */
  CHECK(cvx_encrypt_file(key, at("held.txt"), NULL, &r) == CVX_OK, "encrypt held.txt");
  CHECK(read_file(at("held.enc"), &container, &container_n) == 0, "reading held.enc");
  CHECK(write_file(at("held.enc"), container, container_n - 1) == 0, "cutting held.enc");
  before = entries();
  CHECK((s = cvx_decrypt_file(key, at("held.enc"), &o, &r)) == CVX_E_NOT_WHOLE &&
            r.verdict.form == CVX_CUT,
        "overwrite decryption of a cut container: %s, form %d", cvx_status_name(s), r.verdict.form);
  CHECK(holds(at("held.enc"), container, container_n - 1) && entries() == before, "untouched");
  unlink(at("held.enc"));
  unlink(at("held.txt"));
  free(plain);
  free(container);
}

/* Overwrite: the input's name holds the container, nothing else is left. */
static void overwrite(cvx_status expected) {
  const size_t n = 1048576 + 77;
  unsigned char* plain = make_input("own.txt", n, 5);
  unsigned char* container;
  size_t container_n;
  cvx_file_options o = options_with(1, NULL);
  cvx_file_result r;
  const int before = entries();
  const cvx_status s = cvx_encrypt_file(key, at("own.txt"), &o, &r);
  CHECK(s == expected, "overwrite: %s", cvx_status_name(s));
  CHECK(entries() == before, "overwrite leaves no other file");
  if (expected == CVX_OK) {
    container = cli_container(plain, n, &container_n);
    CHECK(strcmp(r.path, at("own.txt")) == 0 && holds(at("own.txt"), container, container_n),
          "own.txt holds corvexan's container");
    kept_attributes(at("own.txt"));
    CHECK(cvx_decrypt_file(key, at("own.txt"), &o, &r) == CVX_OK && holds(at("own.txt"), plain, n),
          "decrypted back over itself");
    free(container);
  } else {
    CHECK(holds(at("own.txt"), plain, n), "refused: the input is untouched");
    kept_attributes(at("own.txt"));
  }
  unlink(at("own.txt"));
  free(plain);
}

int main(int argc, char** argv) {
  const char* profile;
  if (argc != 4) {
    fprintf(stderr, "usage: files_test CORVEXAN DIR plain|overwrite|refused\n");
    return 2;
  }
  cli = argv[1];
  dir = argv[2];
  profile = argv[3];
  if (cvx_key_new("quilt", 5, CVX_ENCODING_UTF8, &key) != CVX_OK) return 2;
  if (strcmp(profile, "plain") == 0) {
    derived_name_and_back();
    output_and_existing();
    progress_and_cancel(0);
    refusals();
  } else if (strcmp(profile, "overwrite") == 0) {
    overwrite(CVX_OK);
    progress_and_cancel(1);
  } else {
    overwrite(CVX_E_REFUSED);
  }
  cvx_key_free(key);
  if (check_failures != 0) fprintf(stderr, "%d checks failed\n", check_failures);
  return check_failures == 0 ? 0 : 1;
}
