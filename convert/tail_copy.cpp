// SPDX-License-Identifier: MIT
#include "tail_copy.hpp"

#include <cstring>
#include <initializer_list>

namespace molvane {
namespace {

constexpr std::size_t kPage = kPageSize;

// The block copy, one read per block into the handed-over buffer, for every
// input the kernel copy does not take. Its writes:
//  - from a regular file, as they were read: there, writes that end on page
//    boundaries made batches slower (bench/README.md);
//  - from anything else (a pipe, a FIFO, a terminal, callbacks), every write
//    but the last ends on a page boundary of the output file. The format
//    moves the samples 42 bytes off the input's page boundaries, and a write
//    that ends inside a page, for the next write to finish, costs more than
//    the copy itself through a FIFO (bench/README.md). The few bytes past the
//    last boundary wait in the buffer for the next read, but never while the
//    input has nothing ready: before a read that would wait, everything read
//    is written, so a run stopped while it waits for a recorder has in its
//    output all it was given.
class BlockCopy {
 public:
  enum class Writes : std::uint8_t { kAsRead, kWholePages };

  BlockCopy(Input& in, Output& out, const Descriptor& to, const Handover& rest, Writes writes)
      : in_(in), out_(out), buffer_(rest.scratch), read_so_far_(rest.read_so_far), writes_(writes) {
    // Where in its page the next byte written lands. An output without an
    // offset (a pipe, memory) counts from where it is.
    const std::size_t next = to.offset > 0 ? static_cast<std::size_t>(to.offset) % kPage : 0;
    begin_ = static_cast<std::size_t>(rest.pending.data() - buffer_.data());
    end_ = begin_ + rest.pending.size();
    // The header goes in front of the pending bytes where the buffer has
    // room for it there, or where those are few enough to move on cheaply,
    // and out on its own otherwise: moving many bytes a few places on costs
    // more than that write (a move by a short distance is several times
    // slower than a copy).
    const std::span<const std::uint8_t> header = rest.header;
    if (header.size() > begin_ && rest.pending.size() <= kPage) {
      std::memmove(buffer_.data() + header.size(), rest.pending.data(), rest.pending.size());
      begin_ = header.size();
      end_ = begin_ + rest.pending.size();
    }
    std::size_t first = next;  // where in its page the byte at begin_ goes
    if (header.size() <= begin_) {
      begin_ -= header.size();
      std::memcpy(buffer_.data() + begin_, header.data(), header.size());
    } else {
      write_failed_ = !header.empty() && !out_.write(header);
      first = (next + header.size()) % kPage;
    }
    phase_ = (first + kPage - begin_ % kPage) % kPage;
  }

  Result run() {
    while (!write_failed_) {
      if (writes_ == Writes::kAsRead) {
        write_rest();
        begin_ = end_ = 0;  // each read from the buffer's start
      } else {
        write_whole_pages();
        if (!write_failed_ && end_ > begin_ && in_.would_wait()) {
          write_rest();
        }
      }
      if (write_failed_) {
        break;
      }
      const std::span<std::uint8_t> room = buffer_.subspan(end_, read_size(read_so_far_));
      const auto got = in_.read(room);
      // An input that says it read more than it was given room for failed.
      if (!got || *got > room.size()) {
        write_rest();
        return write_failed_ ? Result::kWriteFailure : Result::kReadFailure;
      }
      if (*got == 0) {
        break;
      }
      end_ += *got;
      read_so_far_ += *got;
    }
    write_rest();
    return write_failed_ ? Result::kWriteFailure : Result::kSuccess;
  }

 private:
  // Writes up to the last page boundary of the output in the buffer. What is
  // left, less than a page, goes to the buffer's first page, each byte at its
  // place in its page of the output: the next read has room for a whole block
  // right after it, and the writes from there on start on a page boundary of
  // both the buffer and the output.
  void write_whole_pages() {
    const std::size_t past = (end_ + phase_) % kPage;  // bytes past the last boundary
    const std::size_t whole = end_ >= past ? end_ - past : 0;
    if (whole > begin_) {
      write_failed_ = !out_.write(buffer_.subspan(begin_, whole - begin_));
      begin_ = whole;
    }
    if (begin_ >= kPage) {
      const std::size_t to = (begin_ + phase_) % kPage;
      std::memmove(buffer_.data() + to, buffer_.data() + begin_, end_ - begin_);
      end_ = to + (end_ - begin_);
      begin_ = to;
      phase_ = 0;
    }
  }

  void write_rest() {
    if (!write_failed_ && end_ > begin_) {
      write_failed_ = !out_.write(buffer_.subspan(begin_, end_ - begin_));
    }
    begin_ = end_;
  }

  Input& in_;
  Output& out_;
  std::span<std::uint8_t> buffer_;
  std::uint64_t read_so_far_;
  Writes writes_;
  std::size_t begin_ = 0;  // the first byte not written yet
  std::size_t end_ = 0;    // past the last byte read
  std::size_t phase_ = 0;  // the byte at i goes (i + phase_) % kPage into its page
  bool write_failed_ = false;
};

}  // namespace

bool write_front(Output& out, const Handover& rest) {
  for (const std::span<const std::uint8_t> bytes : {rest.header, rest.pending}) {
    if (!bytes.empty() && !out.write(bytes)) {
      return false;
    }
  }
  return true;
}

Result copy_tail(Input& in, Output& out, const Handover& rest, const KernelCalls* calls) {
  const Descriptor from = in.descriptor();
  const Descriptor to = out.descriptor();
  if (const auto copied = try_kernel_copy(from, to, out, rest, calls)) {
    return *copied;
  }
  // An input read in place has nothing more to read: its bytes are written
  // from where they lie.
  if (rest.scratch.empty()) {
    return write_front(out, rest) ? Result::kSuccess : Result::kWriteFailure;
  }
  const auto writes =
      from.type == Descriptor::Type::kRegular ? BlockCopy::Writes::kAsRead : BlockCopy::Writes::kWholePages;
  return BlockCopy(in, out, to, rest, writes).run();
}

}  // namespace molvane
