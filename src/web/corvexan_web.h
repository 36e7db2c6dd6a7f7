/* The WebAssembly module's interface to the web page: plain C functions over
 * the same C++ the command line runs (the cipher, the container's chunk
 * transforms, key preparation, the result's name and the texts), so the page
 * gets every byte, count and text from that code, never from a copy of it.
 *
 * Sizes above 2^32 travel as doubles (exact up to 2^53). Pointers are offsets
 * into the module's memory (Module.HEAPU8); the page allocates buffers with
 * _malloc and frees them with _free. A handle is a nonzero number; 0 means
 * refused. Nothing here prints. */
#ifndef CORVEXAN_WEB_H
#define CORVEXAN_WEB_H

#include <stdint.h>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#define CVX_EXPORT EMSCRIPTEN_KEEPALIVE
#else
#define CVX_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Starts a pass. to_or_from: 1 = encrypt, 0 = decrypt. phrase: the pass
 * phrase's bytes (UTF-8 as typed; the first 8 bytes count, as on the command
 * line). input_size: the whole input file's size; for encryption it becomes
 * the length field. Returns a handle, or 0 when refused: encryption of more
 * than 2147483647 bytes (the page shows cvx_text(0)), a phrase that is empty
 * or holds a NUL byte, a negative size, or too many open handles (64). */
CVX_EXPORT uint32_t cvx_begin(int to_or_from, const uint8_t* phrase, uint32_t phrase_len,
                              double input_size);

/* Makes a fresh handle (nothing fed yet) a worker for one range of the input,
 * for running a large file on several workers: the first byte fed is the
 * input's byte at input_offset. Encryption: a multiple of 8; the length field
 * is written only by the worker at offset 0 (announced_length is ignored).
 * Decryption: 4 + a multiple of 8, announced_length the container's length
 * field (cvx_announced_length of the worker at 0). Every range but the one
 * that ends the input is a multiple of 8 bytes long and is fed with last = 0
 * throughout (its output is complete once its bytes are fed; then cvx_end);
 * only the worker of the final range marks its last chunk, and only it has a
 * summary. The final range of a container that ends in a partial block must
 * hold at least one whole block before it. Returns 0, or -1 when the offset
 * is not allowed or bytes were fed already. */
CVX_EXPORT int32_t cvx_begin_range(uint32_t h, double input_offset, double announced_length);

/* The output capacity that always suffices for feeding n bytes. */
CVX_EXPORT uint32_t cvx_output_bound(uint32_t n);

/* Feeds the next n input bytes (any n, 0 included); last = 1 marks the end
 * of the input (or of the worker's range). Writes the output bytes they
 * complete, in order, to out and returns their count; -1 when out_capacity
 * < cvx_output_bound(n); -2 for an unknown handle or one already fed its
 * last chunk. in and out may be the same buffer. Encryption's first output
 * starts with the 4-byte length field; decryption reads the length field
 * from the first 4 bytes fed and writes exactly the announced bytes. */
CVX_EXPORT int32_t cvx_feed(uint32_t h, const uint8_t* in, uint32_t n, int last, uint8_t* out,
                            uint32_t out_capacity);

/* The progress dots the command line has printed once input_bytes_done bytes
 * of an input of input_size bytes went through its pass: counted over the
 * words of whole blocks done; finished = 1 gives the whole pass's count
 * (encryption: ceil(cipher bytes / 512); decryption: ceil(W / 256), W the
 * whole words after the length field). */
CVX_EXPORT double cvx_dots_after(int to_or_from, double input_bytes_done, double input_size,
                                 int finished);

/* The dots this handle's pass has printed so far, as the command line counts
 * them for the same bytes (a worker counts its range only). */
CVX_EXPORT double cvx_dots(uint32_t h);

/* Decryption: the length field, -1 before 4 bytes were fed (or for a worker
 * not at 0, the announced_length it was given). */
CVX_EXPORT double cvx_announced_length(uint32_t h);

/* Decryption, after the last chunk: 1 when the container is whole (its
 * verdict's form is CVX_WHOLE, the check of the command line's dw), else 0;
 * -1 before the last chunk or for an unknown handle. */
CVX_EXPORT int cvx_whole(uint32_t h);

/* Decryption, after the last chunk of a whole container: 1 when the fill
 * bytes after the announced length (in the last block) decrypted to zero, as
 * they do under the right pass phrase; 0 when not, or not whole; -1 before
 * the last chunk or for an unknown handle. */
CVX_EXPORT int cvx_fill_zero(uint32_t h);

/* Decryption, any handle (a worker's range too): 1 when the fill in the
 * container's last block was among the whole blocks fed and decrypted to
 * zero, 0 when it did not, -1 when that block was not among them (yet). */
CVX_EXPORT int cvx_fill(uint32_t h);

/* The forms cvx_container_verdict gives. */
#define CVX_NOT_A_CONTAINER 0 /* under 4 bytes, negative length, no whole block */
#define CVX_CUT 1             /* fewer bytes than the length announces */
#define CVX_WHOLE 2           /* exactly the announced blocks */
#define CVX_EXTRA_BYTES 3     /* the announced blocks, then bytes d ignores */

/* The verdict on a file of size bytes read as a container, the command
 * line's own (container_verdict): length is its length field (outside the
 * 32-bit signed range when the file is shorter than the field), fill what
 * cvx_fill gave for the handle that saw the last block (-1: not seen).
 * Returns the form, or -1 for a size that is not one, and writes to out[0..4]:
 * the container size the length announces, the bytes missing (cut), the
 * bytes after it (extra), the fill (1 zero, 0 not zero, -1 not checked: only
 * checked when the last block is there) and the fill's bytes (1 to 8: the
 * odds of a false zero are 1 in 2^(8 * that)). */
CVX_EXPORT int32_t cvx_container_verdict(double size, double length, int fill, double* out);

/* Ends a handle at any time (a finished run or a cancelled one): wipes its
 * key schedules and every byte it kept, and frees it. An unknown handle is
 * ignored. */
CVX_EXPORT void cvx_end(uint32_t h);

/* 1 when the command line prints its long-key notice for this phrase (more
 * than 8 bytes), else 0. */
CVX_EXPORT int cvx_long_phrase(const uint8_t* phrase, uint32_t n);

/* How many of a phrase's n bytes make the key: its first min(n, 8) bytes;
 * the rest are ignored. */
CVX_EXPORT uint32_t cvx_counted_phrase_bytes(uint32_t n);

/* The largest input encryption takes, the most the length field can announce
 * (2147483647); the page refuses a larger file before the run. */
CVX_EXPORT double cvx_max_plain_length(void);

/* The bytes of the container's length field at its start (4). */
CVX_EXPORT uint32_t cvx_length_field_bytes(void);

/* The length a container announces: its cvx_length_field_bytes() bytes at
 * field, little-endian, signed. */
CVX_EXPORT int32_t cvx_decode_length(const uint8_t* field);

/* The result's name for a bare file name (no folders), by the command line's
 * rule: report.txt gives report.enc (to_or_from 1) or report.dec (0). Writes
 * it NUL-terminated to out and returns its length in bytes; 0 when no name
 * can be derived (dots only); -1 when capacity is too small for it and its
 * NUL. */
CVX_EXPORT int32_t cvx_result_name(const char* name_utf8, int to_or_from, char* out,
                                   uint32_t capacity);

/* The command line's own texts, from the header it prints them from:
 * 0 = the too-large message (a printf format with one %s, the file name),
 * 1 = the long-key notice, 2 = the largest length encryption takes, in
 * decimal ("2147483647"), 3 = the reason no result name can be derived (a
 * printf format with one %s, the file name; the page refuses such a file).
 * NULL for another id. */
CVX_EXPORT const char* cvx_text(int id);

#ifdef __cplusplus
}
#endif

#endif /* CORVEXAN_WEB_H */
