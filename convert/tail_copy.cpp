// SPDX-License-Identifier: MIT
#include "tail_copy.hpp"

#include <cstring>
#include <limits>

namespace molvane {
namespace {

constexpr std::size_t kPage = Source::kPageSize;

// The block copy from anything but a regular file (a pipe, a FIFO, a
// terminal, memory, callbacks), one read per block into the source's buffer.
// Every write but the last ends on a page boundary of the output file (the
// header may go out on its own before them): the format moves the samples 42
// bytes off the input's page boundaries, and a write that ends inside a page,
// for the next write to finish, costs more than the copy itself (measured
// through a FIFO: 1.2 to 1.4 times as long as cat, against cat's time with
// whole pages). The few bytes past the last boundary wait in the buffer for
// the next read, but never while the input has nothing ready: before a read
// that would wait, everything read is written, so a run stopped while it
// waits for a recorder has in its output all it was given.
class PageCopy {
 public:
  PageCopy(Source& src, Sink& out) : in_(src.input()), out_(out.output()) {
    // Where in its page the next byte written lands. An output without an
    // offset (a pipe, memory) counts from where it is.
    const Descriptor to = out_.descriptor();
    const std::size_t next = to.offset > 0 ? static_cast<std::size_t>(to.offset) % kPage : 0;
    const Source::Handover rest = src.hand_over();
    const std::span<const std::uint8_t> gathered = out.hand_over();
    buffer_ = rest.scratch;
    read_so_far_ = rest.read_so_far;
    begin_ = static_cast<std::size_t>(rest.pending.data() - buffer_.data());
    end_ = begin_ + rest.pending.size();
    // The gathered bytes go in front of the unconsumed ones where the buffer
    // has room for them there, and out on their own otherwise: moving the
    // unconsumed bytes a few places on would cost more than that write
    // (a move by a short distance is several times slower than a copy).
    std::size_t first = next;  // where in its page the byte at begin_ goes
    if (gathered.size() <= begin_) {
      begin_ -= gathered.size();
      std::memcpy(buffer_.data() + begin_, gathered.data(), gathered.size());
    } else {
      write_failed_ = !gathered.empty() && !out_.write(gathered);
      first = (next + gathered.size()) % kPage;
    }
    phase_ = (first + kPage - begin_ % kPage) % kPage;
    failed_ = src.failed();
  }

  TailCopy run() {
    while (!failed_ && !write_failed_) {
      write_whole_pages();
      if (!write_failed_ && end_ > begin_ && in_.would_wait()) {
        write_rest();
      }
      if (write_failed_) {
        break;
      }
      // As many bytes as the source would read next.
      const std::span<std::uint8_t> room = buffer_.subspan(end_, Source::read_size(read_so_far_));
      const auto got = in_.read(room);
      // An input that says it read more than it was given room for failed.
      failed_ = !got || *got > room.size();
      if (!failed_ && *got == 0) {
        break;
      }
      end_ += failed_ ? 0 : *got;
      read_so_far_ += failed_ ? 0 : *got;
    }
    write_rest();
    if (write_failed_) {
      return TailCopy::kWriteFailure;
    }
    return failed_ ? TailCopy::kReadFailure : TailCopy::kDone;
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
  std::size_t begin_ = 0;  // the first byte not written yet
  std::size_t end_ = 0;    // past the last byte read
  std::size_t phase_ = 0;  // the byte at i goes (i + phase_) % kPage into its page
  std::uint64_t read_so_far_ = 0;
  bool failed_ = false;
  bool write_failed_ = false;
};

}  // namespace

TailCopy copy_tail(Source& src, Sink& out, const KernelCalls* calls) {
  const Descriptor from = src.input().descriptor();
  if (const auto copied = copy_in_kernel(from, src, out, calls)) {
    return *copied;
  }
  if (from.type != Descriptor::Type::kRegular && !src.in_place()) {
    return PageCopy(src, out).run();
  }
  // From a regular file the blocks go out as they were read: writes that end
  // on page boundaries made a batch of 4 MiB files 1.2 times as slow (the
  // kernel's copy into the output took twice as long), where through a pipe
  // they are what makes the copy as fast as cat. An input in memory is
  // written from where it lies.
  std::uint64_t to_the_end = std::numeric_limits<std::uint64_t>::max();
  if (!src.copy_to(out, to_the_end)) {
    return TailCopy::kWriteFailure;
  }
  if (src.failed()) {
    return TailCopy::kReadFailure;
  }
  return out.flush() ? TailCopy::kDone : TailCopy::kWriteFailure;
}

}  // namespace molvane
