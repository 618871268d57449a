// Starting a child through host::Spawn: /bin/true started and waited for,
// under each child policy, from a process that holds `range(0)` MiB of
// touched heap (a copy of the address space costs by its size).
#include <string.h>

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "host/process.h"

namespace {

void SpawnTrue(benchmark::State& state, host::ChildPolicy policy) {
  size_t bytes = static_cast<size_t>(state.range(0)) << 20;
  std::unique_ptr<char[]> heap(new char[bytes + 1]);
  memset(heap.get(), 1, bytes + 1);
  benchmark::DoNotOptimize(heap.get());
  host::SetChildPolicy(policy);
  host::SpawnSpec spec;
  spec.path = "/bin/true";
  spec.argv = {"true"};
  std::string err;
  for (auto _ : state) {
    if (host::RunAndWait(spec, &err) != 0) state.SkipWithError(err.c_str());
  }
  host::SetChildPolicy({});
}

void BM_SpawnPlain(benchmark::State& state) { SpawnTrue(state, {}); }
void BM_SpawnOwnGroupDieWithParent(benchmark::State& state) {
  SpawnTrue(state, {.own_group = true, .die_with_parent = true});
}

BENCHMARK(BM_SpawnPlain)->Arg(4)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpawnOwnGroupDieWithParent)->Arg(4)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
