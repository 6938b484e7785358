// SPDX-License-Identifier: MIT
#include "tail_copy.hpp"

#include <cstring>

namespace molvane {
namespace {

constexpr std::size_t kPage = Source::kPageSize;

// The block copy, one read(2) per block into the source's buffer. Every write
// but the last ends on a page boundary of the output file: the format moves
// the samples 42 bytes off the input's page boundaries, and a write that ends
// inside a page, for the next write to finish, costs more than the copy
// itself (measured through a FIFO: 1.2 to 1.4 times as long as cat, against
// cat's time with whole pages). The few bytes past the last boundary wait in
// the buffer for the next read, but never while the input has nothing ready:
// before a read that would wait, everything read is written, so a run stopped
// while it waits for a recorder has in its output all it was given.
class PageCopy {
 public:
  PageCopy(Source& src, Sink& out) : in_(src.input()), out_(out.output()) {
    // The buffer's byte i goes to an output offset that is i past a page
    // boundary: the reads land where their writes end on page boundaries.
    // An output without an offset (a pipe, memory) counts from where it is.
    const Descriptor to = out_.descriptor();
    begin_ = to.offset > 0 ? static_cast<std::size_t>(to.offset) % kPage : 0;
    const Source::Handover rest = src.hand_over();
    const std::span<const std::uint8_t> gathered = out.hand_over();
    buffer_ = rest.scratch;
    // The unconsumed bytes lie in the same buffer: moved first, then the
    // gathered ones (outside it) go in front of them.
    std::memmove(buffer_.data() + begin_ + gathered.size(), rest.pending.data(), rest.pending.size());
    std::memcpy(buffer_.data() + begin_, gathered.data(), gathered.size());
    end_ = begin_ + gathered.size() + rest.pending.size();
    failed_ = src.failed();
  }

  TailCopy run() {
    while (!failed_) {
      if (!write_whole_pages()) {
        return TailCopy::kWriteFailure;
      }
      if (end_ > begin_ && in_.would_wait() && !write_rest()) {
        return TailCopy::kWriteFailure;
      }
      const auto got = in_.read(buffer_.subspan(end_));
      // An input that says it read more than it was given room for failed.
      failed_ = !got || *got > buffer_.size() - end_;
      if (!failed_ && *got == 0) {
        break;
      }
      end_ += failed_ ? 0 : *got;
    }
    if (!write_rest()) {
      return TailCopy::kWriteFailure;
    }
    return failed_ ? TailCopy::kReadFailure : TailCopy::kDone;
  }

 private:
  // Writes up to the last page boundary in the buffer, and moves what is past
  // it to the front. Afterwards less than a page is held, so that every read
  // has room for more than the source's buffer size.
  bool write_whole_pages() {
    const std::size_t whole = end_ - end_ % kPage;
    if (whole <= begin_) {
      return true;
    }
    if (!out_.write(buffer_.subspan(begin_, whole - begin_))) {
      return false;
    }
    std::memmove(buffer_.data(), buffer_.data() + whole, end_ - whole);
    end_ -= whole;
    begin_ = 0;
    return true;
  }

  bool write_rest() {
    if (end_ == begin_) {
      return true;
    }
    const bool written = out_.write(buffer_.subspan(begin_, end_ - begin_));
    begin_ = end_;
    return written;
  }

  Input& in_;
  Output& out_;
  std::span<std::uint8_t> buffer_;
  std::size_t begin_ = 0;  // the first byte not written yet
  std::size_t end_ = 0;    // past the last byte read
  bool failed_ = false;
};

}  // namespace

TailCopy copy_tail(Source& src, Sink& out, const KernelCalls* calls) {
  if (const auto copied = copy_in_kernel(src, out, calls)) {
    return *copied;
  }
  return PageCopy(src, out).run();
}

}  // namespace molvane
