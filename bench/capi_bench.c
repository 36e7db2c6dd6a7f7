/* The C interface's throughput, for bench/capi_bench.sh.
 *
 *   capi_bench file-e FILE | file-d FILE   one file call (timed from outside)
 *   capi_bench memory MIB REPS             buffers and streams, timed here
 *
 * memory: MIB of bytes through cvx_encrypt, cvx_decrypt and a stream each
 * way in 1 MiB feeds (the container pass's chunk), REPS times each; prints
 * the best MB/s of each. */
#define _POSIX_C_SOURCE 200809L
#include <corvexan.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Size of one stream feed, and also the spare room that memory() adds behind its two output
   buffers. */
enum { kFeed = 1 << 20 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Sends n bytes through s and packs the output end to end in out, since made moves on by what each
   call really wrote. It frees s, so a caller needs a new stream for each pass. Any failure ends
   the process, so the returned total is that of a complete pass. */
static size_t streamed(cvx_stream* s, const unsigned char* in, size_t n, unsigned char* out) {
  size_t at, made = 0, got;
  for (at = 0; at < n; at += kFeed) {
    /* The last feed may be short. A plain text of 1 MiB has a container of 4 + 1048576 + 8 bytes,
       so decrypting it takes one full feed and one of 12. */
    const size_t take = n - at < kFeed ? n - at : kFeed;
    if (cvx_stream_feed(s, in + at, take, out + made, cvx_stream_bound(take), &got) != CVX_OK)
      exit(1);
    made += got;
  }
  if (cvx_stream_finish(s, out + made, cvx_stream_bound(0), &got, NULL) != CVX_OK) exit(1);
  cvx_stream_free(s);
  return made + got;
}

static void report(const char* what, double best, size_t n) {
  printf("%-22s %8.1f MB/s\n", what, (double)n / best / 1e6);
}

static int memory(const cvx_key* key, size_t n, int reps) {
  unsigned char* plain = malloc(n);
  /* The spare kFeed is for streamed(), which states cvx_stream_bound(take) as the capacity however
     much of the buffer is left. */
  unsigned char* box = malloc((size_t)cvx_container_size(n) + kFeed);
  unsigned char* back = malloc((size_t)cvx_container_size(n) + kFeed);
  double best[4] = {1e9, 1e9, 1e9, 1e9};
  size_t i, got;
  int r;
  if (plain == NULL || box == NULL || back == NULL) return 1;
  for (i = 0; i < n; ++i) plain[i] = (unsigned char)(i * 2654435761u >> 13);
  for (r = 0; r < reps; ++r) {
    double t = now();
    cvx_stream* s;
    if (cvx_encrypt(key, plain, n, box, (size_t)cvx_container_size(n), &got) != CVX_OK) return 1;
    if (now() - t < best[0]) best[0] = now() - t;
    t = now();
    /* got goes in by value as the container's size and comes back as the plain size, so the stream
       pass below has to set it again before decrypting. */
    if (cvx_decrypt(key, box, got, back, got, &got, NULL) != CVX_OK) return 1;
    if (now() - t < best[1]) best[1] = now() - t;
    t = now();
    /* The length is needed up front because the container begins with it. Creating the stream
       counts towards the time. */
    if (cvx_encrypt_stream_new(key, n, &s) != CVX_OK) return 1;
    got = streamed(s, plain, n, box);
    if (now() - t < best[2]) best[2] = now() - t;
    t = now();
    if (cvx_decrypt_stream_new(key, &s) != CVX_OK) return 1;
    streamed(s, box, got, back);
    if (now() - t < best[3]) best[3] = now() - t;
  }
  report("cvx_encrypt", best[0], n);
  report("cvx_decrypt", best[1], n);
  report("stream encryption", best[2], n);
  report("stream decryption", best[3], n);
  free(plain);
  free(box);
  free(back);
  return 0;
}

int main(int argc, char** argv) {
  cvx_key* key;
  cvx_file_result result;
  cvx_status s;
  if (argc < 3 || cvx_key_new("k", 1, CVX_ENCODING_UTF8, &key) != CVX_OK) return 2;
  if (strcmp(argv[1], "memory") == 0 && argc == 4) {
    return memory(key, (size_t)strtoul(argv[2], NULL, 10) << 20, atoi(argv[3]));
  }
  /* Any first word other than file-e that gets here decrypts. */
  s = strcmp(argv[1], "file-e") == 0 ? cvx_encrypt_file(key, argv[2], NULL, &result)
                                     : cvx_decrypt_file(key, argv[2], NULL, &result);
  if (s != CVX_OK) fprintf(stderr, "capi_bench: %s\n", cvx_status_text(s));
  cvx_key_free(key);
  return s == CVX_OK ? 0 : 1;
}
