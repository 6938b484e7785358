// SPDX-License-Identifier: MIT
#include "source.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace molvane {
namespace {

std::uint8_t* allocate_scratch() {
  void* data = nullptr;
  return ::posix_memalign(&data, kPageSize, kScratchSize) == 0 ? static_cast<std::uint8_t*>(data) : nullptr;
}

// The buffer a thread keeps, in its thread-specific slot (POSIX: no part of
// the C++ runtime, which the library does without).
struct ThreadScratch {
  std::uint8_t* data;
  bool in_use;
};

void free_thread_scratch(void* slot) {
  auto* scratch = static_cast<ThreadScratch*>(slot);
  std::free(scratch->data);
  std::free(scratch);
}

pthread_key_t scratch_key;
bool scratch_key_made = false;
pthread_once_t scratch_key_once = PTHREAD_ONCE_INIT;

void make_scratch_key() { scratch_key_made = ::pthread_key_create(&scratch_key, free_thread_scratch) == 0; }

ThreadScratch* thread_scratch() {
  if (::pthread_once(&scratch_key_once, make_scratch_key) != 0 || !scratch_key_made) {
    return nullptr;
  }
  auto* scratch = static_cast<ThreadScratch*>(::pthread_getspecific(scratch_key));
  if (scratch != nullptr) {
    return scratch;
  }
  scratch = static_cast<ThreadScratch*>(std::malloc(sizeof(ThreadScratch)));
  if (scratch == nullptr) {
    return nullptr;
  }
  *scratch = {allocate_scratch(), false};
  if (scratch->data == nullptr || ::pthread_setspecific(scratch_key, scratch) != 0) {
    free_thread_scratch(scratch);
    return nullptr;
  }
  return scratch;
}

}  // namespace

std::uint8_t* Source::Block::allocate() {
  ThreadScratch* scratch = thread_scratch();
  if (scratch != nullptr && !scratch->in_use) {
    scratch->in_use = true;
    in_use_ = &scratch->in_use;
    data_ = scratch->data;
  } else {
    data_ = allocate_scratch();
  }
  return data_;
}

Source::Block::~Block() {
  if (in_use_ != nullptr) {
    *in_use_ = false;
  } else {
    std::free(data_);
  }
}

Source::Source(Input& in) : in_(in) {
  if (const auto held = in.held()) {
    in_place_ = true;
    data_ = held->data();
    end_ = held->size();
  } else {
    data_ = storage_.allocate();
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
  failed_ = !read;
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
