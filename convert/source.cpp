// SPDX-License-Identifier: MIT
#include "source.hpp"

#include <algorithm>
#include <cstring>

namespace molvane {

Source::Source(Input& in) : in_(in) {
  if (const auto held = in.held()) {
    in_place_ = true;
    data_ = held->data();
    end_ = held->size();
  } else {
    data_ = storage_.allocate(kScratchSize);
  }
}

bool Source::refill() {
  if (in_place_) {
    return false;  // all there is was there from the start
  }
  pos_ = 0;
  const std::span<std::uint8_t> room{storage_.data(), read_size(read_so_far_)};
  const auto got = in_.read(room);
  // An input that failed, or says it read more than it was given room for
  // (which would have the conversion take bytes from outside what it read),
  // has ended here: the header walk refuses the field it was reading.
  const bool read = got && *got <= room.size();
  end_ = read ? *got : 0;
  read_so_far_ += end_;
  return end_ != 0;
}

std::span<const std::uint8_t> Source::take(std::size_t max) {
  if (pos_ == end_ && !refill()) {
    return {};
  }
  const std::size_t n = std::min(max, end_ - pos_);
  const std::span<const std::uint8_t> out{data_ + pos_, n};
  pos_ += n;
  return out;
}

std::size_t Source::read(std::span<std::uint8_t> dst) {
  std::size_t got = 0;
  while (got < dst.size()) {
    const auto piece = take(dst.size() - got);
    if (piece.empty()) {
      break;
    }
    std::memcpy(dst.data() + got, piece.data(), piece.size());
    got += piece.size();
  }
  return got;
}

std::uint64_t Source::skip(std::uint64_t count) {
  std::uint64_t done = 0;
  while (done < count) {
    const auto piece = take(static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kBufferSize)));
    if (piece.empty()) {
      break;
    }
    done += piece.size();
  }
  return done;
}

Handover Source::hand_over() {
  const Handover rest{
      .header = {},
      .pending = {data_ + pos_, end_ - pos_},
      .scratch = {storage_.data(), in_place_ ? 0 : kScratchSize},
      .read_so_far = read_so_far_,
  };
  pos_ = end_;
  return rest;
}

int Source::peek() {
  if (pos_ == end_ && !refill()) {
    return -1;
  }
  return data_[pos_];
}

}  // namespace molvane
