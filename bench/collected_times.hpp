#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace quorvalen::bench {

// Runs the benchmarks the command line selects, reporting to the console as usual, and returns
// each one's adjusted real time (in its own time unit) by name, for ratios between them.
inline std::map<std::string, double> run_and_collect_times(int& argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    struct Collector : benchmark::ConsoleReporter {
        std::map<std::string, double> times;
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const auto& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
            ConsoleReporter::ReportRuns(runs);
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return reporter.times;
}

}  // namespace quorvalen::bench
