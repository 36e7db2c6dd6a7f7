/* Encrypts a file into the container corvexan writes for it, through a
 * stream: the file is read in pieces, so its size does not matter.
 *
 *   encrypt PLAIN CONTAINER PHRASE
 *
 * Build: cc -std=c99 encrypt.c $(pkg-config --cflags --libs corvexan) */
#define _POSIX_C_SOURCE 200809L
#include <corvexan.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kPiece = 65536 };

static int fail(const char* what, cvx_status s) {
  fprintf(stderr, "encrypt: %s: %s\n", what, cvx_status_text(s));
  return 1;
}

static int copy_through(cvx_stream* stream, FILE* in, FILE* out) {
  static unsigned char plain[kPiece];
  static unsigned char cipher[kPiece + 64];
  size_t got, made;
  cvx_status s;
  while ((got = fread(plain, 1, sizeof plain, in)) > 0) {
    s = cvx_stream_feed(stream, plain, got, cipher, sizeof cipher, &made);
    if (s != CVX_OK) return fail("feed", s);
    if (fwrite(cipher, 1, made, out) != made) return fail("write", CVX_E_IO);
  }
  if (ferror(in)) return fail("read", CVX_E_IO);
  s = cvx_stream_finish(stream, cipher, sizeof cipher, &made, NULL);
  if (s != CVX_OK) return fail("finish", s);
  if (fwrite(cipher, 1, made, out) != made) return fail("write", CVX_E_IO);
  return 0;
}

int main(int argc, char** argv) {
  cvx_key* key = NULL;
  cvx_stream* stream = NULL;
  FILE *in, *out;
  long size;
  int failed, fd;
  cvx_status s;
  if (argc != 4) {
    fprintf(stderr, "usage: encrypt PLAIN CONTAINER PHRASE (libcorvexan %s)\n", cvx_version());
    return 2;
  }
  in = fopen(argv[1], "rb");
  if (in == NULL || fseek(in, 0, SEEK_END) != 0 || (size = ftell(in)) < 0 ||
      fseek(in, 0, SEEK_SET) != 0) {
    perror(argv[1]);
    return 1;
  }
  s = cvx_key_new(argv[3], strlen(argv[3]), CVX_ENCODING_UTF8, &key);
  if (s != CVX_OK) return fail("key", s);
  s = cvx_encrypt_stream_new(key, (uint64_t)size, &stream);
  cvx_key_free(key); /* the stream keeps its own copy of the schedule */
  if (s != CVX_OK) return fail("stream", s);
  /* Never over an existing file. */
  fd = open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0600);
  out = fd < 0 ? NULL : fdopen(fd, "wb");
  if (out == NULL) {
    perror(argv[2]);
    cvx_stream_free(stream);
    return 1;
  }
  failed = copy_through(stream, in, out);
  cvx_stream_free(stream);
  fclose(in);
  if (fclose(out) != 0) failed = fail("close", CVX_E_IO);
  return failed;
}
