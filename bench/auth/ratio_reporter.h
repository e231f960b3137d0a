// Console output plus one line per kit/reference pair: the kit's time as a
// multiple of the reference's (lower is better) and the kit's speed as a
// fraction of the reference's (higher is better; 1.0 is parity).
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qavbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [kit, reference] : pairs_) {
      auto k = times_.find(kit), r = times_.find(reference);
      if (k == times_.end() || r == times_.end() || r->second <= 0) continue;
      std::printf("%-28s vs %-32s time x%.2f, speed x%.2f\n", kit.c_str(), reference.c_str(), k->second / r->second,
                  r->second / k->second);
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> times_;
};

inline int RunWithRatios(int argc, char** argv, std::vector<std::pair<std::string, std::string>> pairs) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace qavbench
