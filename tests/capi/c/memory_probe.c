/* A program that uses every kind of call and then stops itself, for a test
 * to read its whole memory: after cvx_stream_free and cvx_key_free, no copy
 * of the pass phrase, the key or the plain text may be left anywhere.
 *
 *   memory_probe DIR SIZE PAD SEED < PHRASE
 *
 * The phrase comes on standard input (never in the arguments, which stay in
 * memory). SIZE plain bytes are made from SEED; PAD bytes are allocated
 * first, to move the heap's layout. The program wipes its own copies of the
 * secrets, as a careful caller does, then stops with SIGSTOP. */
#define _POSIX_C_SOURCE 200809L
#include <corvexan.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "check.h"

static void wipe(void* p, size_t n) {
  volatile unsigned char* b = p;
  size_t i;
  for (i = 0; i < n; ++i) b[i] = 0;
}

static int write_plain(const char* path, const unsigned char* bytes, size_t n) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  size_t done = 0;
  if (fd < 0) return -1;
  while (done < n) {
    ssize_t k = write(fd, bytes + done, n - done);
    if (k <= 0) break;
    done += (size_t)k;
  }
  return close(fd) == 0 && done == n ? 0 : -1;
}

/* A stream each way, in pieces of 4097 bytes; the output is dropped. */
static int streams(const cvx_key* key, const unsigned char* plain, size_t n,
                   const unsigned char* box, size_t box_n) {
  static unsigned char out[4097 + 64];
  cvx_stream *e = NULL, *d = NULL;
  size_t at, got;
  int ok =
      cvx_encrypt_stream_new(key, n, &e) == CVX_OK && cvx_decrypt_stream_new(key, &d) == CVX_OK;
  for (at = 0; ok && at < n; at += 4097) {
    const size_t take = n - at < 4097 ? n - at : 4097;
    ok = cvx_stream_feed(e, plain + at, take, out, sizeof out, &got) == CVX_OK;
  }
  for (at = 0; ok && at < box_n; at += 4097) {
    const size_t take = box_n - at < 4097 ? box_n - at : 4097;
    ok = cvx_stream_feed(d, box + at, take, out, sizeof out, &got) == CVX_OK;
  }
  /* The encryption stream is freed unfinished, holding plain bytes. */
  ok = ok && cvx_stream_finish(d, out, sizeof out, &got, NULL) == CVX_OK;
  cvx_stream_free(e);
  cvx_stream_free(d);
  wipe(out, sizeof out);
  return ok;
}

int main(int argc, char** argv) {
  char phrase[64], path[4096];
  cvx_key* key = NULL;
  cvx_file_options o;
  cvx_file_result r;
  unsigned char *pad, *plain, *box, *back;
  size_t n, pad_n, box_n, back_n;
  ssize_t phrase_n;
  int ok;
  if (argc != 5) return 2;
  n = (size_t)strtoul(argv[2], NULL, 10);
  pad_n = (size_t)strtoul(argv[3], NULL, 10);
  pad = malloc(pad_n + 1);
  phrase_n = read(0, phrase, sizeof phrase);
  if (phrase_n <= 0 || pad == NULL) return 2;
  memset(pad, 1, pad_n + 1);
  ok = cvx_key_new(phrase, (size_t)phrase_n, CVX_ENCODING_UTF8, &key) == CVX_OK;
  wipe(phrase, sizeof phrase);
  plain = malloc(n + 1);
  box = malloc((size_t)cvx_container_size(n));
  back = malloc((size_t)cvx_container_size(n));
  if (!ok || plain == NULL || box == NULL || back == NULL) return 2;
  fill_bytes(plain, n, (unsigned)strtoul(argv[4], NULL, 10));
  ok = cvx_encrypt(key, plain, n, box, (size_t)cvx_container_size(n), &box_n) == CVX_OK &&
       cvx_decrypt(key, box, box_n, back, box_n, &back_n, NULL) == CVX_OK && back_n == n &&
       streams(key, plain, n, box, box_n) &&
       write_plain(in_dir(argv[1], "plain.txt", path, sizeof path), plain, n) == 0;
  memset(&o, 0, sizeof o);
  o.size = sizeof o;
  o.threads = 2;
  ok = ok && cvx_encrypt_file(key, path, &o, &r) == CVX_OK;
  o.overwrite = 1;
  ok = ok && cvx_decrypt_file(key, r.path, &o, &r) == CVX_OK;
  cvx_key_free(key);
  wipe(plain, n);
  wipe(back, n);
  free(plain);
  free(box);
  free(back);
  free(pad);
  if (!ok) return 1;
  raise(SIGSTOP);
  return 0;
}
