// The scale benchmarks: each app's full sync and one change at three sizes a factor of ten
// apart. A benchmark states per run its size (the figure the three sizes step by) and the
// objects its time per iteration is divided by (1 for one change). The binaries link
// ScaleMain.cc, which prints after each run of the console table the line
//   scale <benchmark> size=<size> objects=<objects> ns=<ns per iteration> ns_per_object=<ns>
// that scripts/bench gathers: per benchmark, the cost per object at the largest size divided by
// the cost at the smallest.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "runtime/Logger.h"

namespace Havlo::bench {

// A log sink that drops every line: records are formatted as in the daemon, not written.
struct DroppingLogSink : Logger::Sink {
  void Syslog(int, const std::string&) override {}
  void Console(const std::string&) override {}
};

// The fixture of one size, built on first use and kept for the rest of the run: Google
// Benchmark calls a benchmark several times while it settles the iteration count, and the
// benchmarks of one binary share their fixtures of equal size. Only for fixtures whose state is
// their own: one that resets a process-wide model (a device) would see another size's state.
// Never destroyed (the process ends with them).
template <class Fixture>
Fixture& SharedFixture(int64_t size) {
  static auto* fixtures = new std::map<int64_t, std::unique_ptr<Fixture>>();
  std::unique_ptr<Fixture>& fixture = (*fixtures)[size];
  if (!fixture) fixture = std::make_unique<Fixture>(size);
  return *fixture;
}

inline void SetScale(benchmark::State& state, double size, double objects) {
  state.counters["size"] = size;
  state.counters["objects"] = objects;
}

}  // namespace Havlo::bench
