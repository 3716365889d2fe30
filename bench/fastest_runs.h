/* The console reporter of the benchmarks that print a summary: it keeps,
 * per benchmark and argument, the fastest repetition (the "min" statistic
 * each registers): its time, its processor time and its counters. At the
 * end it prints the console report, the summary's heading, and then the
 * summary that each benchmark program writes. */
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

class FastestRunsReporter : public benchmark::ConsoleReporter {
 public:
  explicit FastestRunsReporter(int repetitions) : repetitions_(repetitions) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "min") continue;
      const std::string& name = run.run_name.function_name;
      const int arg = std::atoi(run.run_name.args.c_str());
      ms_[name][arg] = run.GetAdjustedRealTime();
      cpuMs_[name][arg] = run.GetAdjustedCPUTime();
      for (const auto& [key, counter] : run.counters) counters_[name][arg][key] = counter.value;
    }
  }
  void Finalize() final {
    ConsoleReporter::Finalize();
    printf("\nFastest of %d repetitions (processor time)\n", repetitions_);
    summary();
  }

 protected:
  /* The program's own summary, printed after the heading. */
  virtual void summary() = 0;
  /* "1.23x", the ratio of now to before; "-" without a before. */
  static std::string stepText(double before, double now) {
    if (before <= 0) return "-";
    char step[16];
    snprintf(step, sizeof step, "%.2fx", now / before);
    return step;
  }
  /* Per benchmark name and argument: the fastest repetition's time (the
   * manual time where the benchmark sets one), its processor time, and
   * its counters. */
  std::map<std::string, std::map<int, double>> ms_;
  std::map<std::string, std::map<int, double>> cpuMs_;
  std::map<std::string, std::map<int, std::map<std::string, double>>> counters_;

 private:
  int repetitions_;
};
