// SPDX-License-Identifier: MIT
// In-process throughput of the conversion on memory ends, beside a plain
// copy of the same bytes through the same kind of ends: the ratio of the
// two is the cost of the conversion itself, whatever the machine's speed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "support/streams.hpp"
#include "support/wav.hpp"

namespace {

using molvane::testing::Bytes;
using molvane::testing::MemoryInput;

// An output that counts what it is given and keeps none of it.
class DiscardingOutput final : public molvane::Output {
 public:
  bool write(std::span<const std::uint8_t> bytes) override {
    written += bytes.size();
    return true;
  }
  std::size_t written = 0;
};

Bytes recording(std::size_t samples) { return molvane::testing::canonical({}, Bytes(samples, 0x5A)); }

void BM_Convert(benchmark::State& state) {
  const Bytes input = recording(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    MemoryInput in(input);
    DiscardingOutput out;
    const auto outcome = molvane::convert(in, out);
    if (outcome.result != molvane::Result::kSuccess || out.written != input.size() + 42) {
      state.SkipWithError("conversion failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

// The reference: the same bytes moved through the same ends in blocks of the
// size the conversion uses.
void BM_PlainCopy(benchmark::State& state) {
  const Bytes input = recording(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> buffer(std::size_t{1024} * 1024);
  for (auto _ : state) {
    MemoryInput in(input);
    DiscardingOutput out;
    for (;;) {
      const auto n = in.read(buffer);
      if (!n || *n == 0) {
        break;
      }
      out.write(std::span{buffer}.first(*n));
    }
    benchmark::DoNotOptimize(out.written);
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
    MemoryInput in(input);
    DiscardingOutput out;
    benchmark::DoNotOptimize(molvane::convert(in, out));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

BENCHMARK(BM_Convert)->Arg(1 << 10)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_PlainCopy)->Arg(1 << 10)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_ScanManyChunks)->Arg(1000)->Arg(100'000);

}  // namespace

BENCHMARK_MAIN();
