// SPDX-License-Identifier: MIT
// In-process throughput of the conversion on memory streams, beside a plain
// copy of the same bytes through the same kind of streams: the ratio of the
// two is the cost of the conversion itself, whatever the machine's speed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "support/streams.hpp"
#include "support/wav.hpp"

namespace {

using molvane::testing::Bytes;
using molvane::testing::FilePtr;

// An output stream that counts what it is given and keeps none of it.
FilePtr open_discarding_output(std::size_t& count) {
  const cookie_io_functions_t io{nullptr,
                                 [](void* c, const char*, std::size_t n) -> ssize_t {
                                   *static_cast<std::size_t*>(c) += n;
                                   return static_cast<ssize_t>(n);
                                 },
                                 nullptr, nullptr};
  return FilePtr{::fopencookie(&count, "wb", io)};
}

Bytes recording(std::size_t samples) { return molvane::testing::canonical({}, Bytes(samples, 0x5A)); }

void BM_Convert(benchmark::State& state) {
  const Bytes input = recording(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::size_t written = 0;
    FilePtr in = molvane::testing::open_input(input);
    FilePtr out = open_discarding_output(written);
    const auto outcome = molvane::convert(in.get(), out.get());
    out.reset();
    if (outcome.result != molvane::Result::kSuccess || written != input.size() + 42) {
      state.SkipWithError("conversion failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

// The reference: the same bytes moved by fread/fwrite in blocks of the size
// the conversion uses.
void BM_PlainCopy(benchmark::State& state) {
  const Bytes input = recording(static_cast<std::size_t>(state.range(0)));
  std::vector<char> buffer(128 * 1024);
  for (auto _ : state) {
    std::size_t written = 0;
    FilePtr in = molvane::testing::open_input(input);
    FilePtr out = open_discarding_output(written);
    for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0;) {
      std::fwrite(buffer.data(), 1, n, out.get());
    }
    out.reset();
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

// Many small chunks before the data: the cost of the chunk scan.
void BM_ScanManyChunks(benchmark::State& state) {
  using namespace molvane::testing;
  Bytes input = text("RIFF") + le32(0) + text("WAVE") + format_chunk();
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    input += chunk(i % 2 == 0 ? "LIST" : "rcvr", counting(static_cast<std::size_t>(i % 61)));
  }
  input += chunk("data", counting(16));
  for (auto _ : state) {
    std::size_t written = 0;
    FilePtr in = open_input(input);
    FilePtr out = open_discarding_output(written);
    benchmark::DoNotOptimize(molvane::convert(in.get(), out.get()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

BENCHMARK(BM_Convert)->Arg(1 << 10)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_PlainCopy)->Arg(1 << 10)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_ScanManyChunks)->Arg(1000)->Arg(100'000);

}  // namespace

BENCHMARK_MAIN();
