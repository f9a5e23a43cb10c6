// The main of the scale benchmarks: the console table, and after each run that states its size
// and objects (ScaleReport.h) its "scale" line.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <vector>

namespace {

class ScaleReporter : public benchmark::ConsoleReporter {
 public:
  // Colours on a terminal only, as the library's own main chooses by default.
  ScaleReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      const auto size = run.counters.find("size");
      const auto objects = run.counters.find("objects");
      if (size == run.counters.end() || objects == run.counters.end() || objects->second.value <= 0) continue;
      const double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      char line[512];
      std::snprintf(line, sizeof line, "scale %s size=%.0f objects=%.0f ns=%.0f ns_per_object=%.3f\n",
                    run.run_name.function_name.c_str(), size->second.value, objects->second.value, ns,
                    ns / objects->second.value);
      GetOutputStream() << line << std::flush;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ScaleReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
