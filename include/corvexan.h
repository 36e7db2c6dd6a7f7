/* corvexan: the IDEA container format of the corvexan command line, for
 * other programs.
 *
 * A container is a 4-byte little-endian signed length, then floor(length / 8)
 * + 1 IDEA blocks, each enciphered on its own, the last zero-filled. There is
 * no check of integrity or of the pass phrase: a wrong phrase decrypts to
 * noise. The verdict of a decryption says whether the fill decrypted to zero,
 * which under a wrong phrase happens by chance only.
 *
 * Every function returns what happened and prints nothing. A cvx_key may be
 * used by any number of threads at once; a cvx_stream by one thread at a
 * time. Buffers and streams never allocate per block.
 *
 * Link with: cc prog.c $(pkg-config --cflags --libs corvexan), or in CMake
 * find_package(corvexan 1 CONFIG) and target_link_libraries(prog corvexan::corvexan).
 */
#ifndef CORVEXAN_H
#define CORVEXAN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(CVX_STATIC)
#ifdef CVX_BUILDING_LIBRARY
#define CVX_API __declspec(dllexport)
#else
#define CVX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define CVX_API __attribute__((visibility("default")))
#else
#define CVX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version, as pkg-config --modversion corvexan gives it. */
#define CVX_VERSION_MAJOR 1
#define CVX_VERSION_MINOR 2
#define CVX_VERSION_PATCH 0

/* The version of the library the program runs with, "MAJOR.MINOR.PATCH"
 * (which may be newer than the header it was built with). Never NULL. */
CVX_API const char* cvx_version(void);

/* What a call did. The values keep their order from release to release. */
typedef enum cvx_status {
  CVX_OK = 0,         /* done */
  CVX_E_ARGUMENT,     /* a NULL pointer where one is needed, or a call out of order */
  CVX_E_PHRASE,       /* empty, holds a NUL byte, or a character the code page lacks */
  CVX_E_TOO_LARGE,    /* more than 2147483647 plain bytes */
  CVX_E_OUTPUT_SPACE, /* out_capacity too small; nothing was written or consumed */
  CVX_E_NO_MEMORY,    /* an allocation failed */
  CVX_E_EXISTS,       /* the result's name is taken; nothing was written */
  CVX_E_REFUSED,      /* refused before anything was touched (a link, a lock...) */
  CVX_E_NOT_WHOLE,    /* overwrite decryption of a container that is not whole */
  CVX_E_IO,           /* a system call failed: cvx_file_result.system_error */
  CVX_E_CANCELLED,    /* *cancel was set; the input is as it was, no file left */
  CVX_E_RESCUED       /* the result lost its name and was kept as a rescue */
} cvx_status;

/* The status's name, "CVX_E_EXISTS" for CVX_E_EXISTS; "CVX_E_UNKNOWN" for a
 * value not listed above. Never NULL. */
CVX_API const char* cvx_status_name(cvx_status s);

/* One English sentence saying what the status means, without a line end; a
 * fixed sentence for an unknown value. Never NULL. */
CVX_API const char* cvx_status_text(cvx_status s);

/* How the phrase's bytes are keyed. */
typedef enum cvx_encoding {
  CVX_ENCODING_UTF8 = 0, /* the bytes as given, valid UTF-8 or not */
  CVX_ENCODING_CP437,    /* UTF-8 text, keyed with code page 437's bytes (the IBM PC's) */
  CVX_ENCODING_CP850     /* UTF-8 text, keyed with code page 850's bytes (Western Europe) */
} cvx_encoding;

/* A pass phrase made into the cipher's key schedules. */
typedef struct cvx_key cvx_key;

/* Makes *key from the phrase's `length` bytes, exactly as
 * `corvexan FILE e PHRASE` keys the same bytes: only the first 8 bytes (in
 * the chosen encoding) count. The phrase is not kept.
 * CVX_E_ARGUMENT: phrase (with length > 0) or key is NULL, or an unknown
 * encoding. CVX_E_PHRASE: empty, holds a NUL byte, is not UTF-8 where a code
 * page is asked, or holds a character the code page lacks. CVX_E_NO_MEMORY.
 * On failure *key is set to NULL. */
CVX_API cvx_status cvx_key_new(const char* phrase, size_t length, cvx_encoding encoding,
                               cvx_key** key);

/* Wipes and frees the key. NULL is allowed. Streams made with it keep
 * working: each holds its own copy of the schedule. */
CVX_API void cvx_key_free(cvx_key* key);

/* The size of the container of plain_length bytes: 4 + 8 * (plain_length / 8
 * + 1). */
CVX_API uint64_t cvx_container_size(uint64_t plain_length);

/* Writes to out the container of in's in_length bytes, exactly the bytes
 * `corvexan FILE e KEY` writes for them, and its size to *out_length. in and
 * out may be the same buffer (out_capacity at least the container's size);
 * otherwise they must not overlap. in may be NULL when in_length is 0.
 * CVX_E_ARGUMENT: key, out or out_length is NULL. CVX_E_TOO_LARGE: in_length
 * > 2147483647. CVX_E_OUTPUT_SPACE: out_capacity < cvx_container_size(in_length).
 * Nothing is written on failure. */
CVX_API cvx_status cvx_encrypt(const cvx_key* key, const void* in, size_t in_length, void* out,
                               size_t out_capacity, size_t* out_length);

/* What an input is, read as a container. */
typedef enum cvx_form {
  CVX_NOT_A_CONTAINER = 0, /* under 4 bytes, a negative length, or no whole block */
  CVX_CUT,                 /* fewer bytes than the length announces */
  CVX_WHOLE,               /* exactly the announced blocks */
  CVX_EXTRA_BYTES          /* the announced blocks, then bytes decryption ignores */
} cvx_form;

/* The judgement on a decrypted input, as `corvexan-batch check` gives it. */
typedef struct cvx_verdict {
  cvx_form form;
  int64_t length;   /* the length field, signed; INT64_MIN with fewer than 4 bytes */
  uint64_t missing; /* CVX_CUT: the bytes the length announces beyond the end */
  uint64_t extra;   /* CVX_EXTRA_BYTES: the bytes after the announced blocks */
  int fill;         /* 1: the last block's fill decrypted to zero; 0: it did not; -1: not checked
                       (the last block is not in the input) */
} cvx_verdict;

/* Writes to out exactly the bytes `corvexan FILE d KEY` leaves in FILE.dec
 * for the same input, whatever it is (whole, cut, with extra bytes, not a
 * container, or under a wrong phrase), and their count to *out_length; fills
 * *verdict when it is not NULL. Returns CVX_OK for any input: the verdict
 * tells what it was. out_capacity >= in_length always suffices. in and out
 * may be the same buffer; otherwise they must not overlap.
 * CVX_E_ARGUMENT: key, out_length, or in (with in_length > 0) or out (with
 * out_capacity > 0) is NULL. CVX_E_OUTPUT_SPACE: out_capacity is less than
 * the bytes the input decrypts to. Nothing is written on failure. */
CVX_API cvx_status cvx_decrypt(const cvx_key* key, const void* in, size_t in_length, void* out,
                               size_t out_capacity, size_t* out_length, cvx_verdict* verdict);

/* An encryption or decryption fed in pieces of any size. */
typedef struct cvx_stream cvx_stream;

/* Starts an encryption of exactly plain_length bytes (the length field comes
 * first in the output, so the length is needed up front). The stream copies
 * the key's schedule: the key may be freed at any time after.
 * CVX_E_ARGUMENT: key or stream is NULL. CVX_E_TOO_LARGE: plain_length >
 * 2147483647. CVX_E_NO_MEMORY. On failure *stream is set to NULL. */
CVX_API cvx_status cvx_encrypt_stream_new(const cvx_key* key, uint64_t plain_length,
                                          cvx_stream** stream);

/* Starts a decryption, as cvx_decrypt over everything fed, with the same
 * errors as cvx_encrypt_stream_new but for the length. */
CVX_API cvx_status cvx_decrypt_stream_new(const cvx_key* key, cvx_stream** stream);

/* An out_capacity that always suffices for one cvx_stream_feed of in_length
 * bytes; cvx_stream_bound(0) for cvx_stream_finish. SIZE_MAX when the sum
 * does not fit in a size_t. */
CVX_API size_t cvx_stream_bound(size_t in_length);

/* Feeds the next in_length bytes (0 is allowed) and writes the output they
 * complete to out, its size to *out_length (0 while a block is incomplete).
 * in and out may be the same buffer; otherwise they must not overlap. For
 * every way of cutting an input into feeds, the outputs of the feeds and the
 * finish, one after the other, are exactly what cvx_encrypt or cvx_decrypt
 * gives for the whole input.
 * CVX_E_ARGUMENT: stream or out_length is NULL, in (with in_length > 0) is
 * NULL, the stream was finished, or an encryption is fed more bytes than it
 * announced. CVX_E_OUTPUT_SPACE: out_capacity < cvx_stream_bound(in_length).
 * On failure nothing is consumed or written, and the stream is as it was. */
CVX_API cvx_status cvx_stream_feed(cvx_stream* stream, const void* in, size_t in_length, void* out,
                                   size_t out_capacity, size_t* out_length);

/* Ends the input: writes the last output to out (at most cvx_stream_bound(0)
 * bytes), its size to *out_length, and for a decryption fills *verdict when it
 * is not NULL (for an encryption it is left alone). The stream takes no more
 * feeds after it; free it with cvx_stream_free.
 * CVX_E_ARGUMENT: stream or out_length is NULL, the stream was finished, or an
 * encryption was fed fewer bytes than it announced. CVX_E_OUTPUT_SPACE:
 * out_capacity < cvx_stream_bound(0). On failure the stream is as it was. */
CVX_API cvx_status cvx_stream_finish(cvx_stream* stream, void* out, size_t out_capacity,
                                     size_t* out_length, cvx_verdict* verdict);

/* Wipes (its key schedule and any input bytes it holds) and frees the
 * stream, finished or not. NULL is allowed. */
CVX_API void cvx_stream_free(cvx_stream* stream);

/* How a file call runs. Zero it, set size to sizeof(cvx_file_options), then
 * the fields wanted; a zeroed field takes the default. */
typedef struct cvx_file_options {
  size_t size;        /* sizeof(cvx_file_options), so that the struct may grow */
  int overwrite;      /* nonzero: the result takes the input's name and the old file is wiped,
                         as corvexan's ew/dw */
  const char* output; /* NULL: the name corvexan derives, beside the input; else this path
                         (not with overwrite) */
  unsigned threads;   /* cipher threads; 0: every core */
  void (*progress)(void* user, uint64_t done, uint64_t total); /* input bytes; may be NULL */
  void* user;                                                  /* given to progress */
  const volatile int* cancel;                                  /* may be NULL */
} cvx_file_options;

/* What a file call left, filled whatever it returns. */
typedef struct cvx_file_result {
  int system_error;    /* CVX_E_IO: errno (GetLastError on Windows); else 0 */
  cvx_verdict verdict; /* decryption: the input's verdict */
  char path[4096];     /* where the result is: `output` as given, or the input's path with its
                          last component replaced by the derived name; with CVX_E_RESCUED, the
                          rescue's; empty when no result was made */
} cvx_file_result;

/* Encrypts the file at path into the bytes `corvexan FILE e KEY` writes,
 * keeping its mode, access list and modification time (not on Windows,
 * where the result has a time of its own). The result is written under a
 * private temporary name in the result's directory, synced, and only then
 * given its name, so no name ever shows a partial result. Without overwrite an
 * existing result name gives CVX_E_EXISTS before anything is written; with
 * it, the result takes the input's name and the old file is wiped with '0'
 * bytes only once no name leads to it.
 * progress, when given, is called on the calling thread at least once per
 * MiB of input and once with done == total. *cancel, when given, is read
 * between chunks and once more before the result takes its name: nonzero
 * gives CVX_E_CANCELLED with the input as it was and no file left.
 * CVX_E_ARGUMENT: key or path is NULL, options->size too small, or output
 * given with overwrite. CVX_E_TOO_LARGE. CVX_E_EXISTS. CVX_E_REFUSED: a
 * symbolic link, not a regular file, other hard links or a lock on the input
 * (overwrite), or a rename the file system would not do safely; nothing was
 * touched. CVX_E_NO_MEMORY. CVX_E_IO with result->system_error: the input
 * is as it was.
 * CVX_E_RESCUED: the result could not take its name and is kept at
 * result->path (with overwrite, where the result was changed by another
 * program once it had the input's name, the old file, not wiped, is kept
 * there instead). Prints nothing and leaves the process's signals alone.
 * options and result may be NULL. */
CVX_API cvx_status cvx_encrypt_file(const cvx_key* key, const char* path,
                                    const cvx_file_options* options, cvx_file_result* result);

/* Decrypts the file at path into the bytes `corvexan FILE d KEY` writes, as
 * cvx_encrypt_file does, and fills result->verdict. With overwrite, a
 * container that is not whole gives CVX_E_NOT_WHOLE and nothing is touched,
 * as corvexan's dw refuses it. */
CVX_API cvx_status cvx_decrypt_file(const cvx_key* key, const char* path,
                                    const cvx_file_options* options, cvx_file_result* result);

#ifdef __cplusplus
}
#endif

#endif /* CORVEXAN_H */
