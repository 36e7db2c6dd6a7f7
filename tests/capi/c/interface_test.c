/* The interface as another program uses it: the command line's bytes for a
 * table of sizes and phrases, streams cut every way of a small table,
 * damaged containers, and every status the buffer calls give.
 *
 *   interface_test CORVEXAN SCRATCH_DIR VERSION */
#define _POSIX_C_SOURCE 200809L
#include <corvexan.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "check.h"

static const char* cli;
static const char* dir;

struct phrase {
  const char* typed; /* as given to cvx_key_new */
  cvx_encoding encoding;
  const char* keyed; /* the bytes the command line is given */
};

static const struct phrase phrases[] = {
    {"quilt", CVX_ENCODING_UTF8, "quilt"},
    {"longer than eight", CVX_ENCODING_UTF8, "longer than eight"},
    {"\xFE\x80z", CVX_ENCODING_UTF8, "\xFE\x80z"},
    {"caf\xC3\xA9", CVX_ENCODING_CP437, "caf\x82"},
    {"s\xC3\xB8 \xC3\xA9t\xC3\xA9", CVX_ENCODING_CP850, "s\x9B \x82t\x82"},
};

static const size_t sizes[] = {0, 1, 7, 8, 9, 4095, 4096, 65537, 1048579};

static cvx_key* key_of(const struct phrase* p) {
  cvx_key* key = NULL;
  cvx_status s = cvx_key_new(p->typed, strlen(p->typed), p->encoding, &key);
  CHECK(s == CVX_OK && key != NULL, "key for \"%s\": %s", p->typed, cvx_status_name(s));
  return key;
}

static int same(const unsigned char* a, size_t na, const unsigned char* b, size_t nb) {
  return na == nb && (na == 0 || memcmp(a, b, na) == 0);
}

/* The command line's output for `in` in mode e or d; NULL when it made none. */
static unsigned char* cli_output(const unsigned char* in, size_t n, const char* mode,
                                 const char* phrase, size_t* out_n) {
  char path[4096], result[4096];
  unsigned char* out;
  in_dir(dir, "case.bin", path, sizeof path);
  in_dir(dir, mode[0] == 'e' ? "case.enc" : "case.dec", result, sizeof result);
  CHECK(write_file(path, in, n) == 0, "writing %s", path);
  CHECK(run_cli(cli, dir, "case.bin", mode, phrase) == 0, "corvexan case.bin %s", mode);
  if (read_file(result, &out, out_n) != 0) {
    free(out);
    out = NULL;
  }
  unlink(path);
  unlink(result);
  return out;
}

static void bytes_of_command_line(void) {
  size_t i, k;
  for (k = 0; k < sizeof phrases / sizeof phrases[0]; ++k) {
    cvx_key* key = key_of(&phrases[k]);
    for (i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
      const size_t n = sizes[i];
      unsigned char* plain = malloc(n + 1);
      unsigned char* box = malloc(cvx_container_size(n));
      unsigned char* back = malloc(cvx_container_size(n));
      unsigned char *expected, *decrypted;
      size_t box_n = 0, back_n = 0, expected_n = 0, decrypted_n = 0;
      cvx_verdict v;
      fill_bytes(plain, n, (unsigned)(n + k));
      CHECK(cvx_encrypt(key, plain, n, box, cvx_container_size(n), &box_n) == CVX_OK, "encrypt");
      expected = cli_output(plain, n, "e", phrases[k].keyed, &expected_n);
      CHECK(expected != NULL && same(box, box_n, expected, expected_n),
            "%zu bytes, phrase \"%s\": the container differs from corvexan's", n, phrases[k].typed);
      decrypted = cli_output(box, box_n, "d", phrases[k].keyed, &decrypted_n);
      CHECK(cvx_decrypt(key, box, box_n, back, box_n, &back_n, &v) == CVX_OK, "decrypt");
      CHECK(same(back, back_n, plain, n) && decrypted != NULL &&
                same(back, back_n, decrypted, decrypted_n),
            "%zu bytes, phrase \"%s\": the plain bytes differ", n, phrases[k].typed);
      CHECK(v.form == CVX_WHOLE && v.length == (int64_t)n && v.fill == 1 && v.missing == 0 &&
                v.extra == 0,
            "%zu bytes: verdict %d %lld %d", n, (int)v.form, (long long)v.length, v.fill);
      free(plain);
      free(box);
      free(back);
      free(expected);
      free(decrypted);
    }
    cvx_key_free(key);
  }
}

/* The whole output of a stream fed in pieces of `piece` bytes. */
static size_t through_stream(cvx_stream* stream, const unsigned char* in, size_t n, size_t piece,
                             unsigned char* out, cvx_verdict* verdict) {
  size_t at = 0, made = 0, got;
  unsigned char* chunk = malloc(cvx_stream_bound(piece));
  while (at < n) {
    const size_t take = n - at < piece ? n - at : piece;
    CHECK(cvx_stream_feed(stream, in + at, take, chunk, cvx_stream_bound(take), &got) == CVX_OK,
          "feed of %zu", take);
    memcpy(out + made, chunk, got);
    made += got;
    at += take;
  }
  CHECK(cvx_stream_finish(stream, chunk, cvx_stream_bound(0), &got, verdict) == CVX_OK, "finish");
  memcpy(out + made, chunk, got);
  free(chunk);
  return made + got;
}

static int same_verdict(const cvx_verdict* a, const cvx_verdict* b) {
  return a->form == b->form && a->length == b->length && a->missing == b->missing &&
         a->extra == b->extra && a->fill == b->fill;
}

static void streams_cut_every_way(void) {
  static const size_t lengths[] = {0, 1, 7, 8, 9, 31, 1000, 70001};
  static const size_t pieces[] = {1, 2, 3, 4, 5, 7, 8, 9, 13, 64, 4097, 100000};
  cvx_key* key = key_of(&phrases[0]);
  size_t i, j;
  for (i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
    const size_t n = lengths[i];
    const size_t boxed = (size_t)cvx_container_size(n);
    unsigned char* plain = malloc(n + 1);
    unsigned char* box = malloc(boxed);
    unsigned char* out = malloc(boxed + 64);
    size_t box_n, whole_n, got;
    cvx_verdict whole, v;
    fill_bytes(plain, n, (unsigned)n);
    cvx_encrypt(key, plain, n, box, boxed, &box_n);
    for (j = 0; j < sizeof pieces / sizeof pieces[0]; ++j) {
      /* A container cut short and one with extra bytes go through as well. */
      const size_t cut = box_n > 5 ? box_n - 5 : 0;
      cvx_stream* s = NULL;
      CHECK(cvx_encrypt_stream_new(key, n, &s) == CVX_OK, "encryption stream");
      got = through_stream(s, plain, n, pieces[j], out, NULL);
      CHECK(same(out, got, box, box_n), "%zu bytes in pieces of %zu: encryption", n, pieces[j]);
      cvx_stream_free(s);
      CHECK(cvx_decrypt_stream_new(key, &s) == CVX_OK, "decryption stream");
      got = through_stream(s, box, cut, pieces[j], out, &v);
      cvx_stream_free(s);
      cvx_decrypt(key, box, cut, plain, n + 1, &whole_n, &whole);
      CHECK(same(out, got, plain, whole_n) && same_verdict(&v, &whole),
            "%zu bytes cut to %zu in pieces of %zu: decryption", n, cut, pieces[j]);
      fill_bytes(plain, n, (unsigned)n);
    }
    free(plain);
    free(box);
    free(out);
  }
  cvx_key_free(key);
}

struct damage {
  const char* what;
  long keep;         /* bytes kept of the 100-byte plain text's 108-byte container; -1: all */
  size_t extra;      /* bytes added after it */
  long length_field; /* written over the field when not -1 */
  int wrong_phrase;
  cvx_form form;
  uint64_t missing, extra_seen;
  int fill;
};

static const struct damage damages[] = {
    {"whole", -1, 0, -1, 0, CVX_WHOLE, 0, 0, 1},
    {"empty", 0, 0, -1, 0, CVX_NOT_A_CONTAINER, 0, 0, -1},
    {"3 bytes", 3, 0, -1, 0, CVX_NOT_A_CONTAINER, 0, 0, -1},
    {"the field only", 4, 0, -1, 0, CVX_NOT_A_CONTAINER, 0, 0, -1},
    {"a block and a half", 16, 0, -1, 0, CVX_CUT, 92, 0, -1},
    {"one byte short", 107, 0, -1, 0, CVX_CUT, 1, 0, -1},
    {"one block short", 100, 0, -1, 0, CVX_CUT, 8, 0, -1},
    {"one byte more", -1, 1, -1, 0, CVX_EXTRA_BYTES, 0, 1, 1},
    {"nine bytes more", -1, 9, -1, 0, CVX_EXTRA_BYTES, 0, 9, 1},
    {"a negative length", -1, 0, -8, 0, CVX_NOT_A_CONTAINER, 0, 0, -1},
    {"a longer length", -1, 0, 200, 0, CVX_CUT, 104, 0, -1},
    {"a shorter length", -1, 0, 20, 0, CVX_EXTRA_BYTES, 0, 80, 0},
    {"the wrong phrase", -1, 0, -1, 1, CVX_WHOLE, 0, 0, 0},
};

static void damaged_containers(void) {
  cvx_key* key = key_of(&phrases[0]);
  cvx_key* wrong = key_of(&phrases[1]);
  unsigned char plain[100], box[128], out[128];
  size_t box_n, i;
  fill_bytes(plain, sizeof plain, 7);
  for (i = 0; i < sizeof damages / sizeof damages[0]; ++i) {
    const struct damage* d = &damages[i];
    unsigned char* expected;
    size_t n, out_n, expected_n;
    cvx_verdict v;
    cvx_encrypt(key, plain, sizeof plain, box, sizeof box, &box_n);
    n = d->keep < 0 ? box_n : (size_t)d->keep;
    memset(box + box_n, 0x5A, sizeof box - box_n);
    n += d->extra;
    if (d->length_field != -1) {
      const uint32_t f = (uint32_t)(int32_t)d->length_field;
      box[0] = (unsigned char)f;
      box[1] = (unsigned char)(f >> 8);
      box[2] = (unsigned char)(f >> 16);
      box[3] = (unsigned char)(f >> 24);
    }
    CHECK(cvx_decrypt(d->wrong_phrase ? wrong : key, box, n, out, n, &out_n, &v) == CVX_OK,
          "%s: decrypt", d->what);
    expected =
        cli_output(box, n, "d", d->wrong_phrase ? phrases[1].keyed : phrases[0].keyed, &expected_n);
    CHECK(expected != NULL && same(out, out_n, expected, expected_n),
          "%s: %zu bytes, corvexan d left %zu", d->what, out_n, expected_n);
    CHECK(v.form == d->form && v.missing == d->missing && v.extra == d->extra_seen &&
              v.fill == d->fill,
          "%s: verdict form %d missing %llu extra %llu fill %d", d->what, (int)v.form,
          (unsigned long long)v.missing, (unsigned long long)v.extra, v.fill);
    CHECK(
        n < 4 ? v.length == INT64_MIN : v.length == (d->length_field != -1 ? d->length_field : 100),
        "%s: length %lld", d->what, (long long)v.length);
    free(expected);
  }
  cvx_key_free(key);
  cvx_key_free(wrong);
}

static const char* const names[] = {"CVX_OK",          "CVX_E_ARGUMENT",     "CVX_E_PHRASE",
                                    "CVX_E_TOO_LARGE", "CVX_E_OUTPUT_SPACE", "CVX_E_NO_MEMORY",
                                    "CVX_E_EXISTS",    "CVX_E_REFUSED",      "CVX_E_NOT_WHOLE",
                                    "CVX_E_IO",        "CVX_E_CANCELLED",    "CVX_E_RESCUED"};

static void status_words(void) {
  int s;
  for (s = 0; s < 12; ++s) {
    const char* text = cvx_status_text((cvx_status)s);
    CHECK(strcmp(cvx_status_name((cvx_status)s), names[s]) == 0, "name of %d", s);
    CHECK(strlen(text) > 10 && strchr(text, '\n') == NULL && text[strlen(text) - 1] == '.',
          "text of %d: %s", s, text);
  }
  CHECK(strcmp(cvx_status_name((cvx_status)12), "CVX_E_UNKNOWN") == 0, "unknown name");
  CHECK(strcmp(cvx_status_name((cvx_status)-1), "CVX_E_UNKNOWN") == 0, "negative name");
  CHECK(cvx_status_text((cvx_status)99) != NULL, "unknown text");
}

static void key_statuses(void) {
  static const struct {
    const char* phrase;
    size_t length;
    cvx_encoding encoding;
    cvx_status status;
  } cases[] = {
      {"", 0, CVX_ENCODING_UTF8, CVX_E_PHRASE},
      {NULL, 0, CVX_ENCODING_UTF8, CVX_E_PHRASE},
      {"ab\0cd", 5, CVX_ENCODING_UTF8, CVX_E_PHRASE},
      {"s\xC3\xB8", 3, CVX_ENCODING_CP437, CVX_E_PHRASE},    /* no o-slash in 437 */
      {"\xFE\x80z", 3, CVX_ENCODING_CP850, CVX_E_PHRASE},    /* not UTF-8 */
      {"\xE2\x82\xAC", 3, CVX_ENCODING_CP850, CVX_E_PHRASE}, /* no euro sign */
      {NULL, 3, CVX_ENCODING_UTF8, CVX_E_ARGUMENT},
      {"quilt", 5, (cvx_encoding)7, CVX_E_ARGUMENT},
      {"x", 1, CVX_ENCODING_CP437, CVX_OK},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    cvx_key* key = (cvx_key*)&key;
    const cvx_status s = cvx_key_new(cases[i].phrase, cases[i].length, cases[i].encoding, &key);
    CHECK(s == cases[i].status && (s == CVX_OK) == (key != NULL), "key case %zu: %s", i,
          cvx_status_name(s));
    cvx_key_free(key);
  }
  CHECK(cvx_key_new("quilt", 5, CVX_ENCODING_UTF8, NULL) == CVX_E_ARGUMENT, "NULL key");
  cvx_key_free(NULL);
}

static void buffer_statuses(void) {
  cvx_key* key = key_of(&phrases[0]);
  unsigned char in[64], out[64];
  size_t n = 77;
  cvx_stream* s = NULL;
  fill_bytes(in, sizeof in, 3);
  memset(out, 0xEE, sizeof out);
  CHECK(cvx_encrypt(key, in, 40, out, 51, &n) == CVX_E_OUTPUT_SPACE && n == 77 && out[0] == 0xEE,
        "encryption into too little room");
  CHECK(cvx_encrypt(NULL, in, 40, out, 64, &n) == CVX_E_ARGUMENT, "encryption without a key");
  CHECK(cvx_encrypt(key, NULL, 4, out, 64, &n) == CVX_E_ARGUMENT, "encryption of NULL");
  CHECK(cvx_encrypt(key, in, 40, out, 64, NULL) == CVX_E_ARGUMENT, "no out_length");
  CHECK(cvx_encrypt(key, in, (size_t)2147483647 + 1, out, 64, &n) == CVX_E_TOO_LARGE, "too large");
  CHECK(cvx_encrypt(key, in, 40, out, 52, &n) == CVX_OK && n == 52, "encryption");
  memcpy(in, out, 52);
  memset(out, 0xEE, sizeof out);
  CHECK(cvx_decrypt(key, in, 52, out, 39, &n, NULL) == CVX_E_OUTPUT_SPACE && out[0] == 0xEE,
        "decryption into too little room");
  CHECK(cvx_decrypt(key, in, 52, out, 40, &n, NULL) == CVX_OK && n == 40, "decryption");
  CHECK(cvx_decrypt(key, in, 2, NULL, 0, &n, NULL) == CVX_OK && n == 0, "under a field");
  CHECK(cvx_encrypt_stream_new(key, (uint64_t)2147483647 + 1, &s) == CVX_E_TOO_LARGE && s == NULL,
        "stream too large");
  CHECK(cvx_encrypt_stream_new(key, 10, NULL) == CVX_E_ARGUMENT, "stream NULL");
  CHECK(cvx_encrypt_stream_new(NULL, 10, &s) == CVX_E_ARGUMENT, "stream without key");
  CHECK(cvx_encrypt_stream_new(key, 10, &s) == CVX_OK, "stream");
  cvx_key_free(key); /* the stream keeps its own schedule */
  CHECK(cvx_stream_feed(s, in, 11, out, sizeof out, &n) == CVX_E_ARGUMENT, "more than announced");
  CHECK(cvx_stream_feed(s, in, 6, out, cvx_stream_bound(6) - 1, &n) == CVX_E_OUTPUT_SPACE,
        "feed into too little room");
  CHECK(cvx_stream_feed(s, in, 6, out, sizeof out, &n) == CVX_OK && n == 4, "feed");
  CHECK(cvx_stream_finish(s, out, sizeof out, &n, NULL) == CVX_E_ARGUMENT, "finish after fewer");
  CHECK(cvx_stream_feed(s, in + 6, 4, out, sizeof out, &n) == CVX_OK && n == 8, "feed the rest");
  CHECK(cvx_stream_finish(s, out, cvx_stream_bound(0) - 1, &n, NULL) == CVX_E_OUTPUT_SPACE,
        "finish into too little room");
  CHECK(cvx_stream_finish(s, out, sizeof out, &n, NULL) == CVX_OK && n == 8, "finish");
  CHECK(cvx_stream_finish(s, out, sizeof out, &n, NULL) == CVX_E_ARGUMENT, "finish twice");
  CHECK(cvx_stream_feed(s, in, 0, out, sizeof out, &n) == CVX_E_ARGUMENT, "feed after finish");
  cvx_stream_free(s);
  cvx_stream_free(NULL);
}

int main(int argc, char** argv) {
  char version[32];
  if (argc != 4) {
    fprintf(stderr, "usage: interface_test CORVEXAN SCRATCH_DIR VERSION\n");
    return 2;
  }
  cli = argv[1];
  dir = argv[2];
  snprintf(version, sizeof version, "%d.%d.%d", CVX_VERSION_MAJOR, CVX_VERSION_MINOR,
           CVX_VERSION_PATCH);
  CHECK(strcmp(cvx_version(), argv[3]) == 0 && strcmp(version, argv[3]) == 0,
        "version %s, header %s, package %s", cvx_version(), version, argv[3]);
  CHECK(cvx_container_size(0) == 12 && cvx_container_size(8) == 20 && cvx_container_size(7) == 12,
        "container sizes");
  status_words();
  key_statuses();
  buffer_statuses();
  bytes_of_command_line();
  streams_cut_every_way();
  damaged_containers();
  if (check_failures != 0) fprintf(stderr, "%d checks failed\n", check_failures);
  return check_failures == 0 ? 0 : 1;
}
