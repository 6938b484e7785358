/* SPDX-License-Identifier: MIT */
/*
 * molvane_convert_fd() as C programs call it: with the default action of
 * every signal, onto pipes and sockets whose reader has gone and under a
 * file-size limit (the process must live and hear a failure), with a
 * SIGPIPE of the caller's own pending (it must still be there), from and to
 * non-blocking descriptors that are not always ready, under a signal
 * handler installed without SA_RESTART, and with descriptors that cannot be
 * converted at all. Each row runs in a child process of its own, so that a
 * signal that ends one is seen as that row's failure.
 *
 *   callers [ROW]   runs every row, or the one named; prints
 *                   "N passed, N failed" and exits 1 when one failed
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "molvane/molvane.h"

#define MIB ((size_t)1 << 20)

static char dir[4096];

/* ---- fixtures ---------------------------------------------------------- */

/* A 16-bit stereo recording whose samples are `samples` counting bytes. */
static unsigned char* recording(size_t samples, size_t* size) {
  static const unsigned char head[36] = {'R',  'I',  'F', 'F', 0,  0,    0, 0, 'W', 'A', 'V', 'E',
                                         'f',  'm',  't', ' ', 16, 0,    0, 0, 1,   0,   2,   0,
                                         0x40, 0x1f, 0,   0,   0,  0x7d, 0, 0, 4,   0,   16,  0};
  unsigned char* bytes = malloc(44 + samples);
  size_t i;
  memcpy(bytes, head, sizeof head);
  memcpy(bytes + 36, "data", 4);
  for (i = 0; i < 4; ++i) {
    bytes[40 + i] = (unsigned char)(samples >> (8 * i));
  }
  for (i = 0; i < samples; ++i) {
    bytes[44 + i] = (unsigned char)(i % 251);
  }
  *size = 44 + samples;
  return bytes;
}

/* What the command writes for it: the receiver chunk with a zero payload
 * goes in between the format chunk and the data chunk. */
static unsigned char* converted(const unsigned char* in, size_t in_size, size_t* size) {
  static const unsigned char receiver[8] = {'r', 'c', 'v', 'r', 34, 0, 0, 0};
  unsigned char* out = calloc(in_size + 42, 1);
  memcpy(out, in, 36);
  memcpy(out + 36, receiver, sizeof receiver);
  memcpy(out + 36 + 42, in + 36, in_size - 36);
  *size = in_size + 42;
  return out;
}

/* A header error with bytes gathered before it (RIFF, WAVE, "fmt " and its
 * size), which go out only when the conversion ends: format tag 2. */
static const unsigned char refused[] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E',
                                        'f', 'm', 't', ' ', 16, 0, 0, 0, 2,   0,   2,   0};

static char* path(const char* name) {
  static char paths[4][4200];
  static int next;
  char* p = paths[next++ % 4];
  snprintf(p, sizeof paths[0], "%s/%s", dir, name);
  return p;
}

static int write_file(const char* name, const unsigned char* bytes, size_t size) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ssize_t n = fd < 0 ? -1 : write(fd, bytes, size);
  if (fd >= 0) {
    close(fd);
  }
  return n == (ssize_t)size ? 0 : -1;
}

static int open_recording(size_t samples) {
  size_t size;
  unsigned char* bytes = recording(samples, &size);
  int ok = write_file(path("in.wav"), bytes, size);
  free(bytes);
  return ok == 0 ? open(path("in.wav"), O_RDONLY) : -1;
}

/* True when the file holds exactly `size` bytes of `bytes`. */
static int holds(const char* name, const unsigned char* bytes, size_t size) {
  struct stat st;
  unsigned char* got;
  int fd = open(name, O_RDONLY);
  int same;
  if (fd < 0 || fstat(fd, &st) != 0 || (size_t)st.st_size != size) {
    if (fd >= 0) {
      close(fd);
    }
    return 0;
  }
  got = malloc(size + 1);
  same = read(fd, got, size + 1) == (ssize_t)size && memcmp(got, bytes, size) == 0;
  free(got);
  close(fd);
  return same;
}

static void pause_for(long microseconds) {
  struct timespec t;
  t.tv_sec = 0;
  t.tv_nsec = microseconds * 1000;
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

/* A child that writes `bytes` into `fd` in pieces of `piece` bytes with a
 * pause after each, then exits; every other descriptor in `close_fd` is
 * closed first. */
static pid_t writer(int fd, int close_fd, const unsigned char* bytes, size_t size, size_t piece, long pause) {
  pid_t pid = fork();
  if (pid == 0) {
    size_t done = 0;
    close(close_fd);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    while (done < size) {
      size_t n = size - done < piece ? size - done : piece;
      ssize_t put = write(fd, bytes + done, n);
      if (put <= 0) {
        _exit(1);
      }
      done += (size_t)put;
      pause_for(pause);
    }
    _exit(0);
  }
  return pid;
}

/* A child that reads `fd` to its end into the file `name`, `piece` bytes at
 * a time with a pause after each. */
static pid_t reader(int fd, int close_fd, const char* name, size_t piece, long pause) {
  pid_t pid = fork();
  if (pid == 0) {
    char* buffer = malloc(piece);
    int out = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ssize_t n;
    close(close_fd);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    while ((n = read(fd, buffer, piece)) > 0) {
      if (write(out, buffer, (size_t)n) != n) {
        _exit(1);
      }
      pause_for(pause);
    }
    _exit(n == 0 && close(out) == 0 ? 0 : 1);
  }
  return pid;
}

static int exited_well(pid_t pid) {
  int status;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#define CHECK(condition)                                        \
  do {                                                          \
    if (!(condition)) {                                         \
      printf("  line %d: %s is false\n", __LINE__, #condition); \
      return 1;                                                 \
    }                                                           \
  } while (0)

/* ---- writes that would raise a signal ---------------------------------- */

/* The output ends that refuse writes: a pipe whose reader has gone, a
 * socket whose peer has closed, and a file under a file-size limit. */
enum end { PIPE_WITHOUT_READER, CLOSED_SOCKET, SIZE_LIMIT };

static int gone_end(enum end end, rlim_t limit) {
  int fds[2];
  if (end == SIZE_LIMIT) {
    struct rlimit fsize;
    fsize.rlim_cur = limit;
    fsize.rlim_max = RLIM_INFINITY;
    getrlimit(RLIMIT_FSIZE, &fsize);
    fsize.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) {
      return -1;
    }
    return open(path("out.wav"), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if ((end == PIPE_WITHOUT_READER ? pipe(fds) : socketpair(AF_UNIX, SOCK_STREAM, 0, fds)) != 0) {
    return -1;
  }
  close(fds[0]);
  return fds[1];
}

/* Converts `in_fd` onto the end, and checks the result, that the thread's
 * signal mask is as it was and that no signal is left pending. */
static int convert_onto(enum end end, rlim_t limit, int in_fd, molvane_result expected) {
  sigset_t before, after, pending;
  int out_fd = gone_end(end, limit);
  molvane_result result;
  CHECK(in_fd >= 0 && out_fd >= 0);
  sigprocmask(SIG_SETMASK, NULL, &before);
  result = molvane_convert_fd(in_fd, out_fd, NULL);
  sigprocmask(SIG_SETMASK, NULL, &after);
  sigpending(&pending);
  CHECK(result == expected);
  CHECK(sigismember(&after, SIGPIPE) == sigismember(&before, SIGPIPE));
  CHECK(sigismember(&after, SIGXFSZ) == sigismember(&before, SIGXFSZ));
  CHECK(!sigismember(&pending, SIGPIPE) && !sigismember(&pending, SIGXFSZ));
  return 0;
}

static int refused_input(void) {
  return write_file(path("refused.wav"), refused, sizeof refused) == 0 ? open(path("refused.wav"), O_RDONLY) : -1;
}

/* The block copy: from a pipe, fed by a writer of its own. */
static int piped_recording(size_t samples) {
  int fds[2];
  size_t size;
  unsigned char* bytes = recording(samples, &size);
  if (pipe(fds) != 0) {
    return -1;
  }
  writer(fds[1], fds[0], bytes, size, MIB, 0);
  close(fds[1]);
  free(bytes);
  return fds[0];
}

static int pipe_header_error(void) {
  return convert_onto(PIPE_WITHOUT_READER, 0, refused_input(), MOLVANE_HEADER_ERROR);
}
static int pipe_block_copy(void) {
  return convert_onto(PIPE_WITHOUT_READER, 0, open_recording(3 * MIB), MOLVANE_WRITE_FAILURE);
}
static int socket_header_error(void) { return convert_onto(CLOSED_SOCKET, 0, refused_input(), MOLVANE_HEADER_ERROR); }
static int socket_block_copy(void) {
  return convert_onto(CLOSED_SOCKET, 0, open_recording(3 * MIB), MOLVANE_WRITE_FAILURE);
}
static int limit_header_error(void) { return convert_onto(SIZE_LIMIT, 16, refused_input(), MOLVANE_HEADER_ERROR); }
/* Between two regular files the samples go through the kernel copy. */
static int limit_kernel_copy(void) {
  return convert_onto(SIZE_LIMIT, 2 * MIB, open_recording(5 * MIB), MOLVANE_WRITE_FAILURE);
}
static int limit_block_copy(void) {
  return convert_onto(SIZE_LIMIT, 2 * MIB, piped_recording(5 * MIB), MOLVANE_WRITE_FAILURE);
}

/* A program that blocks SIGPIPE and collects it later (sigwait, signalfd)
 * keeps a SIGPIPE of its own that was pending before a conversion, whether
 * the conversion's writes went well or one hit a pipe without a reader:
 * after each, the signal is pending still, once. */
static int own_pending_sigpipe(void) {
  static const struct {
    int onto_pipe_without_reader; /* else onto a file */
    molvane_result expected;
  } rounds[] = {{0, MOLVANE_SUCCESS}, {1, MOLVANE_WRITE_FAILURE}};
  sigset_t pipe_only, pending;
  size_t i;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  CHECK(sigprocmask(SIG_BLOCK, &pipe_only, NULL) == 0);
  for (i = 0; i < sizeof rounds / sizeof rounds[0]; ++i) {
    int in_fd = open_recording(100 * 1000);
    int out_fd = rounds[i].onto_pipe_without_reader ? gone_end(PIPE_WITHOUT_READER, 0)
                                                    : open(path("out.wav"), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int signal = 0;
    CHECK(in_fd >= 0 && out_fd >= 0);
    CHECK(raise(SIGPIPE) == 0);
    CHECK(molvane_convert_fd(in_fd, out_fd, NULL) == rounds[i].expected);
    CHECK(sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1);
    CHECK(sigwait(&pipe_only, &signal) == 0 && signal == SIGPIPE);
    CHECK(sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 0);
    close(in_fd);
    close(out_fd);
  }
  return 0;
}

/* ---- descriptors that are not always ready ----------------------------- */

static volatile sig_atomic_t ticks;
static void tick(int signal) {
  (void)signal;
  ++ticks;
}

/* A recording fed through a pipe, converted onto a pipe that is drained
 * into a file: one side slow (the writer pausing after each small piece, or
 * the reader after each), so that the conversion waits on that side. Either
 * end may be non-blocking, and a timer may interrupt every call. The file
 * must hold the command's bytes. */
enum slow { SLOW_INPUT, SLOW_OUTPUT };

static int paced(enum slow slow, int nonblocking, int interrupted) {
  int in[2], out[2];
  size_t in_size, out_size;
  unsigned char* bytes = recording(300 * 1000 + 7, &in_size);
  unsigned char* expected = converted(bytes, in_size, &out_size);
  long in_pause = slow == SLOW_INPUT ? 200 : 0;
  long out_pause = slow == SLOW_OUTPUT ? 200 : 0;
  pid_t feed, drain;
  molvane_result result;
  /* Each child holds no end that would keep the other's pipe open. */
  CHECK(pipe(in) == 0);
  feed = writer(in[1], in[0], bytes, in_size, slow == SLOW_INPUT ? 1000 : MIB, in_pause);
  close(in[1]);
  CHECK(pipe(out) == 0);
  drain = reader(out[0], out[1], path("paced.wav"), slow == SLOW_OUTPUT ? 1000 : MIB, out_pause);
  close(out[0]);
  if (nonblocking) {
    CHECK(fcntl(in[0], F_SETFL, O_NONBLOCK) == 0 && fcntl(out[1], F_SETFL, O_NONBLOCK) == 0);
  }
  if (interrupted) {
    struct sigaction action;
    struct itimerval every;
    memset(&action, 0, sizeof action);
    action.sa_handler = tick; /* no SA_RESTART: blocked calls fail with EINTR */
    sigemptyset(&action.sa_mask);
    CHECK(sigaction(SIGALRM, &action, NULL) == 0);
    every.it_interval.tv_sec = 0;
    every.it_interval.tv_usec = 500;
    every.it_value = every.it_interval;
    CHECK(setitimer(ITIMER_REAL, &every, NULL) == 0);
  }
  result = molvane_convert_fd(in[0], out[1], NULL);
  if (interrupted) {
    struct itimerval off;
    memset(&off, 0, sizeof off);
    setitimer(ITIMER_REAL, &off, NULL);
  }
  close(out[1]);
  CHECK(result == MOLVANE_SUCCESS);
  CHECK(!interrupted || ticks > 10);
  CHECK(exited_well(feed) && exited_well(drain));
  CHECK(holds(path("paced.wav"), expected, out_size));
  free(bytes);
  free(expected);
  return 0;
}

static int nonblocking_slow_input(void) { return paced(SLOW_INPUT, 1, 0); }
static int nonblocking_slow_output(void) { return paced(SLOW_OUTPUT, 1, 0); }
static int interrupted_slow_input(void) { return paced(SLOW_INPUT, 0, 1); }
static int interrupted_slow_output(void) { return paced(SLOW_OUTPUT, 0, 1); }
static int nonblocking_interrupted(void) { return paced(SLOW_INPUT, 1, 1); }

/* ---- descriptors that cannot be converted ------------------------------ */

/* The same file both ways is refused before anything is written: one
 * O_RDWR descriptor, a dup of it, and the file opened again to append. */
static int same_file(void) {
  size_t size;
  unsigned char* bytes = recording(2 * MIB, &size);
  int fd, again;
  struct rlimit fsize;
  /* Were it not refused, the conversion would feed itself until the disk is
   * full: the limit stops it. */
  CHECK(getrlimit(RLIMIT_FSIZE, &fsize) == 0);
  fsize.rlim_cur = 64 * MIB;
  CHECK(setrlimit(RLIMIT_FSIZE, &fsize) == 0);
  CHECK(write_file(path("both.wav"), bytes, size) == 0);
  fd = open(path("both.wav"), O_RDWR);
  again = open(path("both.wav"), O_WRONLY | O_APPEND);
  CHECK(fd >= 0 && again >= 0);
  CHECK(molvane_convert_fd(fd, fd, NULL) == MOLVANE_SAME_FILE);
  CHECK(molvane_convert_fd(fd, dup(fd), NULL) == MOLVANE_SAME_FILE);
  CHECK(molvane_convert_fd(fd, again, NULL) == MOLVANE_SAME_FILE);
  CHECK(holds(path("both.wav"), bytes, size));
  free(bytes);
  return 0;
}

/* Both ends of one pipe: the conversion would read its own output. */
static int one_pipe_both_ways(void) {
  int fds[2];
  CHECK(pipe(fds) == 0);
  CHECK(molvane_convert_fd(fds[0], fds[1], NULL) == MOLVANE_SAME_FILE);
  return 0;
}

/* One socket is read and written by a service answering its peer: that is
 * no same file. The peer sends the recording and reads the answer. */
static int one_socket_both_ways(void) {
  int fds[2];
  size_t in_size, out_size;
  unsigned char* bytes = recording(100 * 1000, &in_size);
  unsigned char* expected = converted(bytes, in_size, &out_size);
  pid_t peer;
  CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
  peer = fork();
  if (peer == 0) {
    pid_t drain;
    close(fds[0]);
    drain = reader(fds[1], -1, path("answer.wav"), 65536, 0);
    if (write(fds[1], bytes, in_size) != (ssize_t)in_size || shutdown(fds[1], SHUT_WR) != 0) {
      _exit(1);
    }
    _exit(exited_well(drain) ? 0 : 1);
  }
  close(fds[1]);
  CHECK(molvane_convert_fd(fds[0], fds[0], NULL) == MOLVANE_SUCCESS);
  close(fds[0]);
  CHECK(exited_well(peer));
  CHECK(holds(path("answer.wav"), expected, out_size));
  free(bytes);
  free(expected);
  return 0;
}

/* An input that cannot be read at all is no header error, and nothing is
 * written. */
static int unreadable_inputs(void) {
  int out = open(path("untouched.wav"), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int write_only = open(path("untouched.wav"), O_WRONLY);
  int folder = open(dir, O_RDONLY);
  int closed = dup(out);
  int code = -1;
  CHECK(out >= 0 && write_only >= 0 && folder >= 0 && closed >= 0 && close(closed) == 0);
  CHECK(molvane_convert_fd(-1, out, &code) == MOLVANE_BAD_INPUT);
  CHECK(molvane_convert_fd(closed, out, &code) == MOLVANE_BAD_INPUT);
  CHECK(molvane_convert_fd(write_only, out, &code) == MOLVANE_BAD_INPUT);
  CHECK(molvane_convert_fd(folder, out, &code) == MOLVANE_BAD_INPUT);
  CHECK(code == -1);
  CHECK(holds(path("untouched.wav"), (const unsigned char*)"", 0));
  return 0;
}

/* With too little memory for its buffer, a descriptor conversion says so
 * and writes nothing. Where the limit does not hold (an emulator may not
 * pass it on, a sanitizer's runtime needs more) there is nothing to see. */
#if defined(__SANITIZE_ADDRESS__)
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZED 1
#endif
#endif

static int no_memory(void) {
  int in = open_recording(1000);
  int out = open(path("out.wav"), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  struct rlimit as;
  long pages = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  void* probe;
#ifdef SANITIZED
  printf("  (not with the address sanitizer, whose runtime needs the address space)\n");
  return 0;
#endif
  CHECK(in >= 0 && out >= 0 && statm != NULL && fscanf(statm, "%ld", &pages) == 1);
  fclose(statm);
  CHECK(getrlimit(RLIMIT_AS, &as) == 0);
  as.rlim_cur = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + 256 * 1024;
  CHECK(setrlimit(RLIMIT_AS, &as) == 0);
  probe = malloc(MIB);
  if (probe != NULL) {
    free(probe);
    printf("  (the address-space limit does not hold here)\n");
    return 0;
  }
  CHECK(molvane_convert_fd(in, out, NULL) == MOLVANE_NO_MEMORY);
  CHECK(holds(path("out.wav"), (const unsigned char*)"", 0));
  return 0;
}

/* ---- the rows ---------------------------------------------------------- */

struct row {
  const char* name;
  int (*run)(void);
};

static const struct row rows[] = {
    {"pipe_without_reader/header_error", pipe_header_error},
    {"pipe_without_reader/block_copy", pipe_block_copy},
    {"socket_peer_closed/header_error", socket_header_error},
    {"socket_peer_closed/block_copy", socket_block_copy},
    {"file_size_limit/header_error", limit_header_error},
    {"file_size_limit/kernel_copy", limit_kernel_copy},
    {"file_size_limit/block_copy", limit_block_copy},
    {"own_pending_sigpipe", own_pending_sigpipe},
    {"nonblocking/slow_input", nonblocking_slow_input},
    {"nonblocking/slow_output", nonblocking_slow_output},
    {"interrupted/slow_input", interrupted_slow_input},
    {"interrupted/slow_output", interrupted_slow_output},
    {"nonblocking_and_interrupted", nonblocking_interrupted},
    {"same_file", same_file},
    {"one_pipe_both_ways", one_pipe_both_ways},
    {"one_socket_both_ways", one_socket_both_ways},
    {"unreadable_inputs", unreadable_inputs},
    {"no_memory", no_memory},
};

/* Runs a row in a child with every signal at its default action and none
 * blocked, as a program starts; a row still running after a minute hangs. */
static int passes(const struct row* row) {
  pid_t pid = fork();
  int status = 0;
  int waited;
  if (pid == 0) {
    sigset_t none;
    int signal;
    for (signal = 1; signal <= 64; ++signal) { /* beyond the last one, sigaction fails */
      struct sigaction action;
      memset(&action, 0, sizeof action);
      action.sa_handler = SIG_DFL;
      sigemptyset(&action.sa_mask);
      sigaction(signal, &action, NULL); /* refused for SIGKILL and SIGSTOP */
    }
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    fflush(stdout);
    _exit(row->run());
  }
  for (waited = 0; waited < 6000; ++waited) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      break;
    }
    pause_for(10 * 1000);
  }
  if (waited == 6000) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    printf("%s: still running after a minute\n", row->name);
    return 0;
  }
  if (WIFSIGNALED(status)) {
    printf("%s: ended by signal %d (%s)\n", row->name, WTERMSIG(status), strsignal(WTERMSIG(status)));
    return 0;
  }
  printf("%s: %s\n", row->name, WEXITSTATUS(status) == 0 ? "passed" : "FAILED");
  return WEXITSTATUS(status) == 0;
}

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  size_t i;
  int passed = 0, failed = 0;
  snprintf(dir, sizeof dir, "%s/molvane-callers-XXXXXX", tmp != NULL && access(tmp, W_OK) == 0 ? tmp : "/tmp");
  if (mkdtemp(dir) == NULL) {
    perror("mkdtemp");
    return 1;
  }
  setvbuf(stdout, NULL, _IONBF, 0);
  for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    if (argc > 1 && strcmp(argv[1], rows[i].name) != 0) {
      continue;
    }
    if (passes(&rows[i])) {
      ++passed;
    } else {
      ++failed;
    }
  }
  {
    char command[4200];
    snprintf(command, sizeof command, "rm -rf '%s'", dir);
    if (system(command) != 0) {
      printf("could not remove %s\n", dir);
    }
  }
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 && passed > 0 ? 0 : 1;
}
