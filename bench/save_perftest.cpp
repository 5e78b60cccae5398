// Saving a game with many assets: a rebuild of the test port's pinball through the build job
// with nothing changed (mirror, configure, build, save the game folder), beside the same steps
// by hand in the same build folder and the same run: CMake's configure, `cmake --build`, and
// `cp -r` of the game into a fresh folder. The argument is the number of 4 KiB asset files in
// the APK.
//
// Counters: "ratio" is the job's time over the time by hand (target: at most 1.5 with 2,000
// assets); "ratio_no_configure" leaves the configure out of the time by hand, though the job
// runs it; "syncs" counts this process's calls that force data to the disk during one job,
// which must not grow with the number of files.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <QElapsedTimer>
#include <atomic>

#include "bench/manual_build.hpp"

namespace {

std::atomic<long> g_syncs{0};

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Counted on their way to the C library, whoever calls them in this process (Qt included).
extern "C" int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  ++g_syncs;
  return real(fd);
}
extern "C" int fdatasync(int fd) {
  static const auto real = next<int (*)(int)>("fdatasync");
  ++g_syncs;
  return real(fd);
}
extern "C" int syncfs(int fd) {
  static const auto real = next<int (*)(int)>("syncfs");
  ++g_syncs;
  return real(fd);
}
extern "C" void sync() {
  static const auto real = next<void (*)()>("sync");
  ++g_syncs;
  real();
}

namespace {

using namespace testing_support;
using bench_support::q;
using bench_support::run_program;

// Adds `count` assets of 4 KiB, each different, to the APK at `apk`.
bool add_assets(const fs::path& apk, int count) {
  const std::string script =
      "import sys, zipfile, random\n"
      "r = random.Random(7)\n"
      "with zipfile.ZipFile(sys.argv[1], 'a', zipfile.ZIP_STORED) as z:\n"
      "    for i in range(int(sys.argv[2])):\n"
      "        z.writestr('assets/level%02d/a%05d.bin' % (i % 40, i),\n"
      "                   r.randbytes(4096))\n";
  const fs::path file = apk.parent_path() / "assets.py";
  write_text(file, script);
  return run("python3 " + shell_quote(file.string()) + " " + shell_quote(apk.string()) + " " +
             std::to_string(count)) == 0;
}

void BM_SaveRebuildAgainstCopy(benchmark::State& state) {
  const int assets = int(state.range(0));
  JobWorkspace ws;
  if (!add_assets(ws.apk("pinball"), assets)) {
    state.SkipWithError("cannot add the assets to the APK");
    return;
  }
  builder::Request request;
  request.apk = q(ws.apk("pinball"));
  request.game = port_game("pinball");
  request.install = false;
  request.output = q(ws.root() / "saved");
  const JobResult first = run_job(request);  // the first build, not measured
  const fs::path build = ws.build("windows");
  if (!first.ok) {
    state.SkipWithError(("the first build failed: " + first.message.toStdString()).c_str());
    return;
  }

  const bench_support::ManualBuild manual = bench_support::manual_build(ws, request);
  // The same game folder as the job's: the executable, and the data below game/.
  const QString by_hand = q(ws.root() / "by-hand");
  const QString data = q(build / "games/pinball");
  const QStringList copy = {"-c",
                            "rm -rf \"$1\" && mkdir -p \"$1/game\" && cp \"$2\" \"$1/\" && "
                            "cp -r \"$3/lib\" \"$3/assets\" \"$3/icon.png\" \"$1/game/\"",
                            "sh",
                            by_hand,
                            q(build / "bin/skarnbolt-pinball"),
                            data};

  double job_seconds = 0, build_seconds = 0, configure_seconds = 0, copy_seconds = 0;
  long syncs = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const long syncs_before = g_syncs.load();
    const JobResult result = run_job(request);
    syncs = g_syncs.load() - syncs_before;
    const double job = timer.nsecsElapsed() / 1e9;
    if (!result.ok) {
      state.SkipWithError(("the job's rebuild failed: " + result.message.toStdString()).c_str());
      return;
    }
    timer.restart();
    if (!run_program(manual.cmake, manual.configure)) {
      state.SkipWithError("the manual configure failed");
      return;
    }
    configure_seconds += timer.nsecsElapsed() / 1e9;
    timer.restart();
    if (!run_program(manual.cmake, manual.compile)) {
      state.SkipWithError("the manual build failed");
      return;
    }
    build_seconds += timer.nsecsElapsed() / 1e9;
    timer.restart();
    if (!run_program("sh", copy)) {
      state.SkipWithError("cp -r failed");
      return;
    }
    copy_seconds += timer.nsecsElapsed() / 1e9;
    job_seconds += job;
    state.SetIterationTime(job);
  }
  const auto average = [](double value) {
    return benchmark::Counter(value, benchmark::Counter::kAvgIterations);
  };
  state.counters["job_s"] = average(job_seconds);
  state.counters["build_s"] = average(build_seconds);
  state.counters["configure_s"] = average(configure_seconds);
  state.counters["cp_s"] = average(copy_seconds);
  state.counters["syncs"] = double(syncs);
  const double by_hand_seconds = configure_seconds + build_seconds + copy_seconds;
  state.counters["ratio"] = by_hand_seconds > 0 ? job_seconds / by_hand_seconds : 0;
  state.counters["ratio_no_configure"] = job_seconds / (build_seconds + copy_seconds);
}
BENCHMARK(BM_SaveRebuildAgainstCopy)
    ->Arg(200)
    ->Arg(2000)
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);

}  // namespace
