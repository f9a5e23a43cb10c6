// UUID text both ways over a spread of ids (a full sync formats and parses several per record).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "runtime/Uuid.h"

namespace Havlo {
namespace {

constexpr int kIds = 4096;

// Unsigned multiplication wraps modulo 2^64, so the odd multiplier scatters the high halves while
// the low halves count up by one; i = 0 gives 0x4000 and 0x8000000020000000.
std::vector<std::string> Texts() {
  std::vector<std::string> out;
  for (int i = 0; i < kIds; ++i)
    out.push_back(UuidText(0x0000000000004000ull + static_cast<uint64_t>(i) * 0x9e3779b97f4a7c15ull,
                           0x8000000020000000ull + static_cast<uint64_t>(i)));
  return out;
}

void BM_UuidText(benchmark::State& state) {
  uint64_t i = 0;
  for (auto _ : state) {
    // A new id each iteration keeps the loop from timing one constant input.
    std::string text = UuidText(i * 0x9e3779b97f4a7c15ull, 0x8000000020000000ull + i);
    benchmark::DoNotOptimize(text);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UuidText);

void BM_ParseUuidText(benchmark::State& state) {
  // Built ahead of the timed loop, so formatting does not count as parse time.
  const std::vector<std::string> texts = Texts();
  size_t i = 0;
  uint64_t hi = 0, lo = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParseUuidText(texts[i], hi, lo));
    benchmark::DoNotOptimize(hi);
    benchmark::DoNotOptimize(lo);
    // Goes from 4095 back to 0, so any iteration count stays within the table.
    i = (i + 1) % texts.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseUuidText);

}  // namespace
}  // namespace Havlo

BENCHMARK_MAIN();
