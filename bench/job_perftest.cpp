// A rebuild of the test port through the build job with nothing changed (mirror, configure,
// build, finish) against the same configure and build run by hand with CMake, in the same
// build folder and the same run. The counter "ratio" is the job's time over the manual time.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <thread>

#include "bench/manual_build.hpp"

namespace {

using namespace testing_support;
using bench_support::q;
using bench_support::run_program;

void BM_JobRebuildAgainstManual(benchmark::State& state) {
  JobWorkspace ws;
  builder::Request request;
  request.apk = q(ws.apk("pinball"));
  request.game = port_game("pinball");
  request.install = false;
  request.output = q(ws.root() / "saved");
  // The first build, not measured; the finishing step may still be missing.
  const JobResult first = run_job(request);
  const fs::path build = ws.build("windows");
  if (!fs::exists(build / "bin/skarnbolt-pinball")) {
    state.SkipWithError("the first build failed");
    return;
  }

  const bench_support::ManualBuild manual = bench_support::manual_build(ws, request);

  double job_seconds = 0, manual_seconds = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const JobResult result = run_job(request);
    const double job = timer.nsecsElapsed() / 1e9;
    if (!result.ok && result.message != first.message) {
      state.SkipWithError("the job's rebuild failed");
      return;
    }
    timer.restart();
    if (!run_program(manual.cmake, manual.configure) ||
        !run_program(manual.cmake, manual.compile)) {
      state.SkipWithError("the manual rebuild failed");
      return;
    }
    const double manual = timer.nsecsElapsed() / 1e9;
    job_seconds += job;
    manual_seconds += manual;
    state.SetIterationTime(job);
  }
  state.counters["job_s"] = benchmark::Counter(job_seconds, benchmark::Counter::kAvgIterations);
  state.counters["manual_s"] =
      benchmark::Counter(manual_seconds, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = manual_seconds > 0 ? job_seconds / manual_seconds : 0;
}
BENCHMARK(BM_JobRebuildAgainstManual)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
