/* SPDX-License-Identifier: MIT */
/*
 * libmolvane: converts a RIFF/WAVE recording to the Molvane layout.
 *
 * The output is the input's RIFF header and "fmt " chunk unchanged, a
 * "rcvr" receiver chunk with a 34-byte payload (the input's own, or zeros),
 * then the input's "data" chunk header and every byte after it. The input
 * is read once, front to back, in a fixed amount of memory whatever its
 * size; nothing is printed and the process is never ended.
 *
 * The functions keep no state between calls and share none: any number of
 * conversions may run at once on different threads, each with its own
 * input and output. See molvane(3).
 */
#ifndef MOLVANE_MOLVANE_H
#define MOLVANE_MOLVANE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How a conversion ended. */
typedef enum molvane_result {
  MOLVANE_SUCCESS = 0,       /* the whole output was written */
  MOLVANE_HEADER_ERROR = 1,  /* the input was refused; see header_error */
  MOLVANE_WRITE_FAILURE = 2, /* the output did not take a write */
  MOLVANE_READ_FAILURE = 3,  /* the input failed (not merely ended) while the samples were copied */
  MOLVANE_NO_MEMORY = 4      /* the conversion's one buffer (1 MiB and 8 KiB) could not be had; nothing was read */
} molvane_result;

/*
 * Reads at most `size` bytes (never 0) into `buffer`. Returns how many were
 * read, 0 at the end of the input, or -1 when the input failed. Fewer bytes
 * than asked is not the end.
 */
typedef ptrdiff_t (*molvane_read_fn)(void* context, void* buffer, size_t size);

/*
 * Writes all `size` bytes (never 0) of `data`. Returns 0 when all of them
 * were taken, anything else when the output failed; the conversion then
 * writes nothing more.
 */
typedef int (*molvane_write_fn)(void* context, const void* data, size_t size);

/*
 * Converts the recording read from `in_fd`, from its current offset, onto
 * `out_fd` at its current offset. Between two regular files the samples
 * may be copied inside the kernel; the bytes are the same either way.
 * Neither descriptor is closed, and `in_fd`'s offset afterwards is
 * unspecified. Check close(2) of `out_fd`: a file system may report a
 * failed write only there.
 *
 * When the result is MOLVANE_HEADER_ERROR and `header_error` is not NULL,
 * it receives the header error code as the command prints it ("Error in
 * .wav file header [N]"), else it is left alone.
 */
molvane_result molvane_convert_fd(int in_fd, int out_fd, int* header_error);

/*
 * The same with the input and the output given as callbacks: memory to
 * memory, a socket to a buffer, and so on. Each callback gets its own
 * context pointer back; neither callback may be NULL.
 */
molvane_result molvane_convert_io(molvane_read_fn read, void* read_context, molvane_write_fn write, void* write_context,
                                  int* header_error);

/* The library's version, as "MAJOR.MINOR.PATCH". */
const char* molvane_version(void);

#ifdef __cplusplus
}
#endif

#endif /* MOLVANE_MOLVANE_H */
