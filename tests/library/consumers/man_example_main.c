/* SPDX-License-Identifier: MIT */
/* Runs convert_recording(), the example of molvane(3), which the test puts
 * in front of this file as the page prints it:
 *
 *   man-example IN OUT */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (in == NULL || fseek(in, 0, SEEK_END) != 0) {
    return 2;
  }
  long size = ftell(in);
  rewind(in);
  unsigned char* data = malloc((size_t)size);
  unsigned char* out = malloc((size_t)size + 43);
  size_t out_size = 0;
  if (data == NULL || out == NULL || fread(data, 1, (size_t)size, in) != (size_t)size) {
    return 2;
  }
  fclose(in);
  if (convert_recording(data, (size_t)size, out, &out_size) != 0) {
    return 1;
  }
  FILE* f = fopen(argv[2], "wb");
  if (f == NULL || fwrite(out, 1, out_size, f) != out_size || fclose(f) != 0) {
    return 2;
  }
  free(data);
  free(out);
  return 0;
}
