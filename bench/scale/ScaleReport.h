// The scale benchmarks: each app's full sync and one change at three sizes a factor of ten
// apart. A benchmark states per run its size (the figure the three sizes step by) and the
// objects its time per iteration is divided by (1 for one change). The binaries link
// ScaleMain.cc, which prints after each run of the console table the line
//   scale <benchmark> size=<size> objects=<objects> ns=<ns per iteration> ns_per_object=<ns>
// that scripts/bench gathers: per benchmark, the cost per object at the largest size divided by
// the cost at the smallest.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "runtime/Logger.h"

namespace Havlo::bench {

// A log sink that drops every line: records are formatted as in the daemon, not written.
struct DroppingLogSink : Logger::Sink {
  void Syslog(int, const std::string&) override {}
  void Console(const std::string&) override {}
};

inline void SetScale(benchmark::State& state, double size, double objects) {
  state.counters["size"] = size;
  state.counters["objects"] = objects;
}

}  // namespace Havlo::bench
