// SearchFiles over a directory of 100,000 entries against a bare readdir
// loop over the same directory, and the ratio of the two (the goal is at most
// 1.5). The directory is made under $TMPDIR (or /tmp) and removed at the end.
//
//   search_bench [--entries=N] [google benchmark flags]
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "converter/finder/search.h"

namespace {

// A quarter each of *.ARC, *.arc, *.ZIP and *.TXT names.
bool MakeDirectory(const std::string& dir, int entries) {
  static const char* const kForms[] = {"GAME%06d.ARC", "game%06d.arc", "GAME%06d.ZIP",
                                       "NOTE%06d.TXT"};
  for (int i = 0; i < entries; ++i) {
    char name[64];
    snprintf(name, sizeof name, kForms[i % 4], i);
    std::string path = dir + "/" + name;
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) {
      fprintf(stderr, "cannot create '%s': %s\n", path.c_str(), strerror(errno));
      return false;
    }
    ::close(fd);
  }
  return true;
}

void BM_BareReaddir(benchmark::State& state) {
  for (auto _ : state) {
    DIR* dir = ::opendir(".");
    size_t n = 0;
    while (const dirent* entry = ::readdir(dir)) {
      benchmark::DoNotOptimize(entry->d_name);
      ++n;
    }
    ::closedir(dir);
    benchmark::DoNotOptimize(n);
  }
}

void BM_SearchFiles(benchmark::State& state, const char* pattern) {
  packrat::FoundList list;
  int found = 0;
  for (auto _ : state) {
    found = packrat::SearchFiles(pattern, &list);
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["found"] = found;
}

BENCHMARK(BM_BareReaddir)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchFiles, half_match, "*.arc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchFiles, all_match, "*.*")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchFiles, no_match, "NONE.PAK")->Unit(benchmark::kMillisecond);

// The console report, and the real time of each run kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  const std::map<std::string, double>& times() const { return times_; }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  int entries = 100000;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--entries=", 10) == 0) entries = atoi(argv[i] + 10);
  }
  benchmark::Initialize(&argc, argv);

  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/search_bench.XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    fprintf(stderr, "cannot make '%s': %s\n", tmpl.c_str(), strerror(errno));
    return 1;
  }
  const std::string dir = tmpl;
  std::error_code ec;
  int rc = 1;
  if (MakeDirectory(dir, entries) && ::chdir(dir.c_str()) == 0) {
    printf("directory: %s, %d entries\n", dir.c_str(), entries);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto bare = reporter.times().find("BM_BareReaddir");
    if (bare != reporter.times().end() && bare->second > 0) {
      for (const auto& [name, time] : reporter.times()) {
        if (name != bare->first)
          printf("ratio %-30s %.2fx the bare readdir loop (goal <= 1.5x)\n", name.c_str(),
                 time / bare->second);
      }
    }
    rc = 0;
    if (::chdir("/") != 0) rc = 1;
  }
  std::filesystem::remove_all(dir, ec);
  return rc;
}
