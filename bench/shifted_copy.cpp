// SPDX-License-Identifier: MIT
// The physical job of the Molvane layout and nothing else, by each method
// Linux offers, for bench/compare.sh to time beside molvane: the first 36
// bytes of a canonical recording (RIFF header and a 16-byte "fmt "), a
// 42-byte receiver chunk, the 8-byte "data" header, then every byte from
// offset 44 to the end, which lands 42 bytes further on in the output than
// in the input. For a canonical recording without a receiver chunk the
// output is the one molvane writes. No check of the input is made.
//
//   shifted_copy METHOD IN OUT [SIZE]
//
//   readwrite  read(2)/write(2) through a page-aligned buffer of SIZE bytes (default 128 KiB); as
//              molvane's reads, those of the first MiB ask for at most 128 KiB
//   pages      the same, but every write except the last ends on a page boundary of the output
//   splice     splice(2) through a pipe of SIZE bytes (default 1 MiB)
//   mmap       write(2) from a read-only map of the input, SIZE bytes at a time (0: the whole file at once)
//   copy_file_range  copy_file_range(2), SIZE bytes a call (default 1 GiB)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

namespace {

constexpr off_t kHeadSize = 44;
constexpr std::size_t kKiB = 1024;

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

void write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) {
        continue;
      }
      die("write");
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// How much the next read asks for, once `read_so_far` bytes have come: at
// most 128 KiB until 1 MiB has, then `size`, as molvane reads.
std::size_t block(std::size_t read_so_far, std::size_t size) {
  return read_so_far < 1024 * kKiB ? std::min(size, 128 * kKiB) : size;
}

// One read(2), carried on when interrupted: how many bytes came, 0 at the end.
std::size_t read_some(int fd, std::uint8_t* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      die("read");
    }
  }
}

// The 86 bytes in front of the samples.
void write_header(int in, int out) {
  std::array<std::uint8_t, kHeadSize> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    const std::size_t n = read_some(in, head.data() + got, head.size() - got);
    if (n == 0) {
      die("read of the header");
    }
    got += n;
  }
  std::array<std::uint8_t, 86> header{};
  std::memcpy(header.data(), head.data(), 36);
  std::memcpy(header.data() + 36, "rcvr\x22\0\0\0", 8);  // 34 zero bytes of payload follow
  std::memcpy(header.data() + 78, head.data() + 36, 8);
  write_all(out, header.data(), header.size());
}

void read_write(int in, int out, std::size_t size) {
  void* memory = nullptr;
  if (::posix_memalign(&memory, 4096, size) != 0) {
    die("posix_memalign");
  }
  auto* buffer = static_cast<std::uint8_t*>(memory);
  std::size_t read_so_far = kHeadSize;
  while (const std::size_t n = read_some(in, buffer, block(read_so_far, size))) {
    write_all(out, buffer, n);
    read_so_far += n;
  }
  std::free(buffer);
}

void read_write_pages(int in, int out, std::size_t size) {
  constexpr std::size_t kPage = 4096;
  void* memory = nullptr;
  if (::posix_memalign(&memory, kPage, size + kPage) != 0) {
    die("posix_memalign");
  }
  auto* buffer = static_cast<std::uint8_t*>(memory);
  // buffer[i] goes i bytes past a page boundary of the output; the header
  // is in already.
  std::size_t begin = 86 % kPage;
  std::size_t end = begin;
  std::size_t read_so_far = kHeadSize;
  while (const std::size_t n = read_some(in, buffer + end, std::min(block(read_so_far, size), size + kPage - end))) {
    end += n;
    read_so_far += n;
    const std::size_t whole = end - end % kPage;
    if (whole > begin) {
      write_all(out, buffer + begin, whole - begin);
      std::memmove(buffer, buffer + whole, end - whole);
      end -= whole;
      begin = 0;
    }
  }
  write_all(out, buffer + begin, end - begin);
  std::free(buffer);
}

void splice_through_pipe(int in, int out, std::size_t size) {
  std::array<int, 2> pipe{};
  if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
    die("pipe2");
  }
  const int capacity = ::fcntl(pipe[1], F_SETPIPE_SZ, static_cast<int>(size));
  if (capacity < 0) {
    die("F_SETPIPE_SZ");
  }
  for (;;) {
    ssize_t in_pipe = ::splice(in, nullptr, pipe[1], nullptr, static_cast<std::size_t>(capacity), SPLICE_F_MOVE);
    if (in_pipe < 0) {
      die("splice from the input");
    }
    if (in_pipe == 0) {
      break;
    }
    while (in_pipe > 0) {
      const ssize_t n = ::splice(pipe[0], nullptr, out, nullptr, static_cast<std::size_t>(in_pipe), SPLICE_F_MOVE);
      if (n <= 0) {
        die("splice to the output");
      }
      in_pipe -= n;
    }
  }
}

void map_and_write(int in, int out, std::size_t window) {
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    die("fstat");
  }
  const auto end = static_cast<std::size_t>(st.st_size);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t pos = kHeadSize;
  while (pos < end) {
    // Windows start on a page; the first one holds the 44 header bytes too.
    const std::size_t start = pos - pos % page;
    const std::size_t length = window == 0 ? end - start : std::min(window, end - start);
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, in, static_cast<off_t>(start));
    if (map == MAP_FAILED) {
      die("mmap");
    }
    ::madvise(map, length, MADV_SEQUENTIAL);
    write_all(out, static_cast<const std::uint8_t*>(map) + (pos - start), length - (pos - start));
    ::munmap(map, length);
    pos = start + length;
  }
}

void copy_range(int in, int out, std::size_t size) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size, 0);
    if (n < 0) {
      die("copy_file_range");
    }
    if (n == 0) {
      break;
    }
  }
}

std::size_t size_argument(int argc, char** argv, std::size_t otherwise) {
  return argc > 4 ? static_cast<std::size_t>(std::strtoull(argv[4], nullptr, 0)) : otherwise;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: shifted_copy readwrite|pages|splice|mmap|copy_file_range IN OUT [SIZE]\n", stderr);
    return 2;
  }
  const std::string_view method = argv[1];
  // The input is opened first: a mistyped command line must not truncate it.
  const int in = ::open(argv[2], O_RDONLY);
  if (in < 0) {
    die(argv[2]);
  }
  const int out = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0) {
    die(argv[3]);
  }
  write_header(in, out);
  if (method == "readwrite") {
    read_write(in, out, size_argument(argc, argv, 128 * kKiB));
  } else if (method == "pages") {
    read_write_pages(in, out, size_argument(argc, argv, 128 * kKiB));
  } else if (method == "splice") {
    splice_through_pipe(in, out, size_argument(argc, argv, 1024 * kKiB));
  } else if (method == "mmap") {
    map_and_write(in, out, size_argument(argc, argv, 0));
  } else if (method == "copy_file_range") {
    copy_range(in, out, size_argument(argc, argv, 1024 * 1024 * kKiB));
  } else {
    std::fputs("shifted_copy: unknown method\n", stderr);
    return 2;
  }
  if (::close(out) != 0) {
    die("close");
  }
  return 0;
}
