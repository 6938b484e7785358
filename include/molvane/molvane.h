/* SPDX-License-Identifier: MIT */
/*
 * libmolvane: converts a RIFF/WAVE recording to the Molvane layout.
 *
 * The output is the input's RIFF header and "fmt " chunk unchanged, a
 * "rcvr" receiver chunk with a 34-byte payload (the input's own, or zeros),
 * then the input's "data" chunk header and every byte after it. The input
 * is read once, front to back, in a fixed amount of memory whatever its
 * size. Nothing is printed, and the calling process is never ended: a write
 * to a pipe or socket without a reader, or past the file-size limit, is a
 * MOLVANE_WRITE_FAILURE and raises no SIGPIPE or SIGXFSZ, whatever the
 * caller's signal dispositions (which are left as they are).
 *
 * The functions keep no state between calls and share none: any number of
 * conversions may run at once on different threads, each with its own
 * input and output. The interface is C89. See molvane(3).
 */
#ifndef MOLVANE_MOLVANE_H
#define MOLVANE_MOLVANE_H

#include <stddef.h>

/* The version of this header; molvane_version() gives the library's. */
#define MOLVANE_VERSION_MAJOR 1
#define MOLVANE_VERSION_MINOR 2
#define MOLVANE_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

/*
 * How a conversion ended. Later versions may add results (and functions,
 * at a new symbol version: a program built against an older header keeps
 * working): treat every value but MOLVANE_SUCCESS as a failure, and let
 * molvane_result_text() name it.
 */
typedef enum molvane_result {
  MOLVANE_SUCCESS = 0,       /* the whole output was written */
  MOLVANE_HEADER_ERROR = 1,  /* the input was refused; see header_error */
  MOLVANE_WRITE_FAILURE = 2, /* the output did not take a write */
  MOLVANE_READ_FAILURE = 3,  /* the input failed (not merely ended); since 1.2 in the header too */
  MOLVANE_NO_MEMORY = 4,     /* the conversion's buffer could not be had; nothing was read */
  /* Since 1.1: */
  MOLVANE_BAD_INPUT = 5,    /* in_fd cannot be read at all (not open, open for writing only, a folder) */
  MOLVANE_SAME_FILE = 6,    /* in_fd and out_fd are one file: the output would overwrite or feed the input */
  MOLVANE_BAD_ARGUMENT = 7, /* a callback, buffer, size pointer or path that may not be NULL is NULL */
  /* Since 1.2: */
  MOLVANE_CANNOT_OPEN_OUTPUT = 8, /* molvane_convert_file: the output could not be created or opened for writing */
  MOLVANE_STOPPED = 9             /* stop_fd became ready while the conversion waited: it ended there */
} molvane_result;

/*
 * Reads at most `size` bytes (never 0) into `buffer`. Returns how many were
 * read, 0 at the end of the input, or -1 when the input failed. Fewer bytes
 * than asked is not the end; more than asked is taken as a failure.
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
 * Any descriptor will do, blocking or not: a non-blocking one that is not
 * ready is waited for (poll(2)), and a read or write interrupted by a
 * signal handler is carried on. Before anything is read or written, an
 * `in_fd` that cannot be read is MOLVANE_BAD_INPUT, and the same regular
 * file (or pipe) on both sides is MOLVANE_SAME_FILE; one socket or terminal
 * may be both.
 *
 * When the result is MOLVANE_HEADER_ERROR and `header_error` is not NULL,
 * it receives the header error code as the command prints it ("Error in
 * .wav file header [N]"), else it is left alone.
 */
molvane_result molvane_convert_fd(int in_fd, int out_fd, int* header_error);

/*
 * Since 1.2. Converts the recording in the file `in_path` into the file
 * `out_path`, as the command does: the input is opened for reading (one
 * that does not open, or is a folder, is MOLVANE_BAD_INPUT, and nothing is
 * created); an `out_path` that leads to the input itself (a hard or a
 * symbolic link to it) is MOLVANE_SAME_FILE, before anything is created;
 * the output is created (mode 0666 less the umask) or truncated, one that
 * cannot be is MOLVANE_CANNOT_OPEN_OUTPUT; both are closed before the call
 * returns, and a failed close(2) of the output is MOLVANE_WRITE_FAILURE.
 * Both are opened close-on-exec. After a failure that comes from the
 * system (an open, a read, a write, a close), errno is what the failed call
 * set (EISDIR for a folder); after a failure part way the output holds what
 * was written before it. A NULL path is MOLVANE_BAD_ARGUMENT. `stop_fd`
 * stops it as it stops molvane_convert_fd_stoppable(); -1 for none.
 */
molvane_result molvane_convert_file(const char* in_path, const char* out_path, int stop_fd, int* header_error);

/*
 * Since 1.2. molvane_convert_fd() that can be stopped from outside: while
 * the conversion waits for its input (a pipe, a socket, a terminal that has
 * nothing yet) or for room in its output, and before each read and write, it
 * watches `stop_fd` as well; once that is readable or hung up (a byte
 * written to a pipe, or its other end closed, by another thread or a signal
 * handler; an eventfd signalled) it ends with MOLVANE_STOPPED, the output
 * holding what was read before. Nothing is read from `stop_fd`. A copy
 * between two regular files, which never waits, is not stopped part way.
 * With `stop_fd` -1 it is molvane_convert_fd().
 */
molvane_result molvane_convert_fd_stoppable(int in_fd, int out_fd, int stop_fd, int* header_error);

/*
 * The same with the input and the output given as callbacks: a socket to a
 * buffer, a compressed stream, and so on. Each callback gets its own
 * context pointer back; a NULL callback is MOLVANE_BAD_ARGUMENT.
 */
molvane_result molvane_convert_io(molvane_read_fn read, void* read_context, molvane_write_fn write, void* write_context,
                                  int* header_error);

/*
 * Since 1.1. Converts the `in_size` bytes at `in` into `out`, which has
 * room for `out_capacity` bytes, and sets `*out_size` to how many it holds
 * (after a failure, those written before it). No buffer is allocated: the
 * input is read where it lies. An `out_capacity` of
 * molvane_output_bound(in_size) always suffices; a smaller one that the
 * output outgrows is MOLVANE_WRITE_FAILURE, with the bytes that fit in
 * `out`. With `out` NULL and `out_capacity` 0 nothing is written and
 * `*out_size` is the size the output would have. `in` may be NULL only
 * when `in_size` is 0; `out_size` may not be NULL.
 */
molvane_result molvane_convert_memory(const void* in, size_t in_size, void* out, size_t out_capacity, size_t* out_size,
                                      int* header_error);

/* Since 1.1. The most bytes the output of an input of `in_size` bytes can
 * take (the receiver chunk and a pad byte more), or (size_t)-1 when that
 * does not fit in a size_t. */
size_t molvane_output_bound(size_t in_size);

/* Since 1.1. What a result means, as one line of text: for the failures of
 * the command, the text it prints ("Failed to write output file."). Never
 * NULL; a value this version does not know has a text saying so. */
const char* molvane_result_text(molvane_result result);

/* Since 1.1. What was wrong with an input refused with this header error
 * code, as one line of text (the README's table explains each code and
 * what to do about it). Never NULL. */
const char* molvane_header_error_text(int code);

/* The library's version, as "MAJOR.MINOR.PATCH". */
const char* molvane_version(void);

#ifdef __cplusplus
}
#endif

#endif /* MOLVANE_MOLVANE_H */
