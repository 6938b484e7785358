/* SPDX-License-Identifier: MIT */
/* A program of someone else's that converts with libmolvane:
 *
 *   consumer IN OUT    prints the library's version, converts IN into OUT
 *
 * and exits 0 when the conversion succeeded. */
#include <fcntl.h>
#include <molvane/molvane.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
    return 2;
  }
  printf("%s\n", molvane_version());
  int in = open(argv[1], O_RDONLY);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0) {
    perror("open");
    return 2;
  }
  int code = -1;
  molvane_result result = molvane_convert_fd(in, out, &code);
  close(in);
  if (close(out) != 0 && result == MOLVANE_SUCCESS) {
    result = MOLVANE_WRITE_FAILURE;
  }
  if (result != MOLVANE_SUCCESS) {
    fprintf(stderr, "molvane: result %d, header error %d\n", (int)result, code);
    return 1;
  }
  return 0;
}
