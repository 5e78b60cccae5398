// The build job's arithmetic and its child processes: the target, job counts, the phase
// table, the time estimate, the Ninja status parser, the build estimate and run_process.
#include "builder/job.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "builder/paths.hpp"
#include "support/process_state.hpp"
#include "support/test_support.hpp"
#include "support/tool_cache.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using builder::Job;

// Built once and kept for the whole run, since QSignalSpy and the child processes need a Qt
// application object; argc and argv are static because QCoreApplication requires them to stay
// valid for its whole lifetime.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "job_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

// Turns a std::filesystem path into the QString the builder API takes, through the path's narrow
// string form.
QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

// googletest finds PrintTo by argument-dependent lookup, so it has to live in QString's own
// namespace, which these macros open when Qt is built inside one.
QT_BEGIN_NAMESPACE
// Readable failure messages for Qt strings.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// The title is "Game " plus the id, which is why the build texts below read "Building Game
// pinball"; android and nx set the request's two target flags.
builder::Request request_for(const QString& id, bool android = false, bool nx = false) {
  builder::Request request;
  request.game.id = id;
  request.game.title = "Game " + id;
  request.android = android;
  request.switch_ = nx;
  return request;
}

// Sets the standard five phases with these weights.
void lay_phases(Job& job, std::initializer_list<double> weights) {
  // Weights pair with these names in order, and every phase starts with nothing done.
  const char* names[] = {"Tools", "Build tools", "Configure", "Build", "Finish"};
  job.phases.clear();
  int i = 0;
  for (double weight : weights) job.phases.append({names[i++], weight, 0});
}

TEST(JobTarget, AndroidFirstThenTheSwitchElseThisComputer) {
  const struct {
    bool android, nx;
    builder::Target expected;
  } cases[] = {
      {false, false, builder::Target::Windows},
      {true, false, builder::Target::Android},
      {false, true, builder::Target::Switch},
      {true, true, builder::Target::Android},
  };
  // Each case builds a fresh request; with both flags set the result must still be Android, so
  // Android takes precedence over the Switch.
  for (const auto& c : cases) {
    EXPECT_EQ(builder::target_of(request_for("rally", c.android, c.nx)), c.expected)
        << "android " << c.android << ", switch " << c.nx;
  }
}

TEST(JobCount, ProcessorsCappedByFreeMemory) {
  constexpr quint64 MiB = 1 << 20;
  struct Case {
    unsigned threads;
    std::optional<quint64> bytes;
    int expected;
  };
  // Without a memory figure the cases check 8, 2 and 0 threads, where 0 must still give one job;
  // with memory they pin the edge near 2136 MiB (one byte short of the next MiB still gives 1),
  // the step to 2 by 2736 MiB, and that the smaller of the memory limit and the thread count wins:
  // 26 with 32 threads, 8 with 8.
  const Case cases[] = {
      {8, std::nullopt, 4}, {2, std::nullopt, 2},          {0, std::nullopt, 1},
      {32, 2135 * MiB, 1},  {32, 2135 * MiB + MiB - 1, 1}, {32, 2136 * MiB, 1},
      {32, 2736 * MiB, 2},  {32, 17136 * MiB, 26},         {8, 17136 * MiB, 8},
      {32, 100 * MiB, 1},   {0, 17136 * MiB, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(builder::job_count(c.threads, c.bytes), c.expected)
        << c.threads << " threads, " << (c.bytes ? *c.bytes / MiB : -1) << " MiB";
  }
  // The argument-free form reads this machine, so only its range can be checked: at least one job
  // and no more than the reported hardware threads, counting 0 as 1.
  const int jobs = builder::job_count();
  EXPECT_GE(jobs, 1);
  EXPECT_LE(jobs, int(std::max(1u, std::thread::hardware_concurrency())));
}

TEST(JobPhases, SetPhaseClampsAndOrders) {
  app();
  Job job(request_for("pinball"));
  job.set_phase(3, 0.5);  // an empty table stays empty
  EXPECT_TRUE(job.phases.isEmpty());
  lay_phases(job, {10, 20, 30, 40, 50});
  // A fraction above 1 is clamped: the earlier phases are filled to their weights (10 and 30
  // checked), phase 3 to its full 40, and phase 4 after it stays at 0.
  job.set_phase(3, 2.0);
  EXPECT_EQ(job.phases[0].done, 10);
  EXPECT_EQ(job.phases[2].done, 30);
  EXPECT_EQ(job.phases[3].done, 40);
  EXPECT_EQ(job.phases[4].done, 0);
  // A negative fraction clamps to 0 for phase 3, while the phases before it stay full.
  job.set_phase(3, -1);
  EXPECT_EQ(job.phases[2].done, 30);
  EXPECT_EQ(job.phases[3].done, 0);
  // Moving back to phase 1 sets it to 0.25 × 20 = 5 and empties phase 2, so every phase after the
  // current one is cleared.
  job.set_phase(1, 0.25);
  EXPECT_EQ(job.phases[0].done, 10);
  EXPECT_EQ(job.phases[1].done, 5);
  EXPECT_EQ(job.phases[2].done, 0);
}

TEST(JobReport, NoWeightGivesNoEstimateAndEmptyStatusKeepsTheLast) {
  app();
  Job job(request_for("pinball"));
  // The spy records each progress signal as a list of fraction, status text and estimated seconds
  // left.
  QSignalSpy spy(&job, &Job::progress);
  // This report runs with an empty phase table and the next with all weights zero: both must give
  // fraction 0 and -1, meaning no estimate.
  job.report("Preparing");
  lay_phases(job, {0, 0, 0, 0, 0});
  // An empty status keeps the last text, so both signals carry "Preparing".
  job.report(QString());
  ASSERT_EQ(spy.count(), 2);
  for (const QList<QVariant>& emitted : spy) {
    EXPECT_EQ(emitted[0].toDouble(), 0);
    EXPECT_EQ(emitted[1].toString(), "Preparing");
    EXPECT_EQ(emitted[2].toLongLong(), -1);
  }
}

TEST(JobReport, PlainWeightsFirstThenTheObservedRateWithinItsBounds) {
  app();
  Job job(request_for("pinball"));
  QSignalSpy spy(&job, &Job::progress);
  lay_phases(job, {1, 0, 150, 900, 5});
  // The timer has to be started, because the elapsed time feeds the later estimates.
  job.timer.start();
  // Done becomes 1 + 0 + 0.5 × 150 = 76 of the total 1056, leaving 980 seconds at one second per
  // weight unit.
  job.set_phase(2, 0.5);
  job.report("Configuring");
  // Within the first five seconds the weights themselves are the estimate.
  EXPECT_NEAR(spy.last()[0].toDouble(), 76.0 / 1056, 1e-9);
  EXPECT_EQ(spy.last()[2].toLongLong(), 980);

  // The observed pace counts once the build has run five seconds.
  while (job.timer.elapsed() <= 5000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  struct Case {
    std::initializer_list<double> weights;
    int phase;
    double fraction;
    double rate;  // seconds per expected second, or 0 for the observed pace within its bounds
  };
  // Traces with elapsed just over five seconds: 1 of 40 is 2.5 % done, so the pace is about 5 s
  // per unit over the 39 units left; 0.5 of 20 gives a pace above 10, clamped to 6, so 19.5 × 6 =
  // 117; 9000 of 10000 gives a pace near 0, raised to 0.25, so 1000 × 0.25 = 250; 10 of 1000 is 1
  // %, so the rate is 1 and 990 is expected.
  const Case cases[] = {
      {{40, 0, 0, 0, 0}, 0, 1.0 / 40, 0},   // 1 of 40 done: the observed pace
      {{20, 0, 0, 0, 0}, 0, 0.5 / 20, 6},   // slow, ten seconds or more each: at most 6
      {{10000, 0, 0, 0, 0}, 0, 0.9, 0.25},  // fast: at least 0.25
      {{1000, 0, 0, 0, 0}, 0, 0.01, 1},     // below 2 %: the plain weights
  };
  for (const Case& c : cases) {
    lay_phases(job, c.weights);
    job.set_phase(c.phase, c.fraction);
    // However long the report takes on a busy machine, the elapsed time it saw lies between
    // these two.
    const double before = job.timer.elapsed() / 1000.0;
    job.report(QString());
    const double after = job.timer.elapsed() / 1000.0;
    // Sums the table as the report sees it, so left is the weight not yet done.
    double weight = 0, done = 0;
    for (const Job::Phase& phase : job.phases) weight += phase.weight, done += phase.done;
    const double left = weight - done;
    // For the observed-pace cases the bounds use the clamped ratio of elapsed seconds to done
    // units, taken at each end of the report call.
    const double low = c.rate ? left * c.rate : left * std::clamp(before / done, 0.25, 6.0);
    const double high = c.rate ? left * c.rate : left * std::clamp(after / done, 0.25, 6.0);
    const qint64 reported = spy.last()[2].toLongLong();
    // One second of slack each way absorbs the truncation of the bounds and of the reported value
    // to whole seconds.
    EXPECT_GE(reported, qint64(low) - 1) << c.fraction;
    EXPECT_LE(reported, qint64(high) + 1) << c.fraction;
    // The empty status leaves "Configuring" from the first report in place.
    EXPECT_EQ(spy.last()[1].toString(), "Configuring");
  }
}

TEST(JobEstimate, CountsWhatIsLeftInTheBuildFolder) {
  app();
  TempDir dir;
  const fs::path build = dir / "build";
  Job windows(request_for("rally"));
  Job android(request_for("rally", true));
  // A missing folder counts as fresh: a recompile is needed, all 128 objects are missing at 14
  // seconds each, and 500 other steps remain; the Android job's recompile cost is 40 seconds
  // higher.
  Job::Estimate e = windows.estimate_build(q(build));
  EXPECT_TRUE(e.recompile);
  EXPECT_EQ(e.missing, 128);
  EXPECT_EQ(e.recompile_seconds, 135);
  EXPECT_EQ(e.missing_seconds, 128 * 14);
  EXPECT_EQ(e.other_steps, 500);
  EXPECT_EQ(android.estimate_build(q(build)).recompile_seconds, 175);

  // With build.ninja and the generated header present no recompile is needed, yet its cost only
  // drops to 15 seconds (55 for Android), and the other steps fall to 20.
  write_text(build / "build.ninja", "");
  write_text(build / "games/rally/generated/funcs.hpp", "");
  const fs::path objects = build / "games/CMakeFiles/recomp_game_code_rally.dir/rally/generated";
  char name[32];
  // Writes the 64 even-numbered objects funcs_000 to funcs_126, which leaves 64 missing.
  for (int i = 0; i < 128; i += 2) {
    std::snprintf(name, sizeof name, "funcs_%03d.cpp.o", i);
    write_text(objects / name, "");
  }
  write_text(objects / "funcs_1.cpp.o", "");  // not zero-padded: does not count
  e = windows.estimate_build(q(build));
  EXPECT_FALSE(e.recompile);
  EXPECT_EQ(e.missing, 64);
  EXPECT_EQ(e.recompile_seconds, 15);
  EXPECT_EQ(e.other_steps, 20);
  EXPECT_EQ(android.estimate_build(q(build)).recompile_seconds, 55);
  // The count belongs to the folder it is given: a sibling holding no files is fresh again.
  EXPECT_EQ(windows.estimate_build(q(build) + "/other").missing, 128);
}

// A stand-in for cmake's build mode that prints the given lines and exits with `code`.
QString fake_cmake(const fs::path& dir, const std::string& lines, int code = 0) {
  // The script prints its lines with printf, so callers pass \n escapes, written "\\n" in C++
  // source, and the lines must not contain a single quote.
  const fs::path script = dir / "cmake";
  write_text(script, "#!/bin/sh\nprintf '" + lines + "'\nexit " + std::to_string(code) + "\n");
  // owner_all replaces the permissions, leaving the owner read, write and execute.
  fs::permissions(script, fs::perms::owner_all);
  return q(script);
}

TEST(JobBuild, NinjaStatusLinesDriveCostsAndTexts) {
  app();
  TempDir dir;
  Job job(request_for("pinball"));
  job.jobs = 2;
  lay_phases(job, {1, 0, 150, 900, 5});
  // A fresh folder: recompile (135 s), 128 missing objects (1792 s), and Ninja says 132 steps,
  // so 132 - 128 - 1 - 1 = 2 other steps of 1.5 s: a total cost of 135 + 1795 = 1930 s.
  job.cmake =
      fake_cmake(dir.path(),
                 "noise before\\n"
                 "[1/132] Recompiling Game pinball (128 files)\\n"
                 "[2/132] Building CXX object games/x.dir/pinball/generated/funcs_000.cpp.o\\n"
                 "[3/132] Extracting the game data\\n"
                 "[4/132] Packaging skarnbolt-pinball.apk (release)\\n"
                 "[5/132] Linking CXX executable bin/skarnbolt-pinball\\n"
                 "[6/132] Linking CXX shared library libmain.so\\n"
                 "[7/132] Building CXX object runtime.cpp.o\\n"
                 "[x/132] Recompiling again\\n"
                 "[8/132] Generating something\\n");
  QSignalSpy spy(&job, &Job::progress);
  QString error;
  // The build folder does not exist, so the estimate starts from a fresh folder as in the estimate
  // test.
  ASSERT_TRUE(job.build(q(dir / "build"), {"skarnbolt-pinball"}, error)) << error.toStdString();
  // Two jobs halve the 1795 seconds of objects and other steps but not the 135-second recompile.
  EXPECT_EQ(job.phases[3].weight, 1795.0 / 2 + 135);
  // The nine reports are one at the start, with cost 0, and one per numbered status line; the
  // noise line and the "[x/132]" line add none, the packaging text loses its "(release)" suffix,
  // and linking and other lines fall back to the general build text.
  const char* texts[] = {"Building Game pinball",
                         "Recompiling Game pinball",
                         "Compiling the recompiled code",
                         "Extracting the game data",
                         "Packaging skarnbolt-pinball.apk",
                         "Building Game pinball",
                         "Building Game pinball",
                         "Building Game pinball",
                         "Building Game pinball"};
  // The cost credited with each report in order; together 227 of 1930 seconds, which the Build
  // phase's done fraction must match.
  const double costs[] = {0, 120, 14, 20, 40, 15, 15, 1.5, 1.5};
  ASSERT_EQ(spy.count(), 9);
  double done = 0;
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(spy[i][1].toString(), texts[i]) << i;
    done += costs[i];
  }
  EXPECT_NEAR(job.phases[3].done / job.phases[3].weight, done / 1930, 1e-9);
  // Once the build runs, the Configure phase is complete at its weight of 150.
  EXPECT_EQ(job.phases[2].done, 150);

  // A nonzero exit from cmake makes build return false with this fixed message.
  job.cmake = fake_cmake(dir.path(), "[1/3] Linking CXX executable bin/skarnbolt-pinball\\n", 1);
  EXPECT_FALSE(job.build(q(dir / "build"), {"skarnbolt-pinball"}, error));
  EXPECT_EQ(error, "The build failed.");
}

TEST(JobProcess, LinesAreSplitTrimmedAndTheLastOneKeptAsItIs) {
  app();
  TempDir dir;
  Job job(request_for("pinball"));
  QSignalSpy logged(&job, &Job::log_line);
  QStringList seen;
  // The output holds "  a\r\n", an empty line, and "b  " with no newline: complete lines lose
  // their spaces and carriage return, the unterminated last one is passed on untrimmed, and the
  // exit status 3 is returned.
  const int code = job.run_process("/bin/sh", {"-c", "printf '  a\\r\\n\\nb  '; exit 3"},
                                   [&](const QString& line) { seen << line; });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(seen, (QStringList{"a", "", "b  "}));
  // log_line carries the command first, then one signal per output line.
  ASSERT_EQ(logged.count(), 4);
  // The command is logged as "$ " followed by the program and its arguments joined by spaces,
  // without quoting.
  EXPECT_EQ(logged[0][0].toString(), "$ /bin/sh -c printf '  a\\r\\n\\nb  '; exit 3");

  logged.clear();
  // A program that cannot start gives -1 and logs the command, with a trailing space since the
  // argument list is empty, and then the reason.
  EXPECT_EQ(job.run_process(q(dir / "no-such-program"), {}), -1);
  ASSERT_EQ(logged.count(), 2);
  EXPECT_EQ(logged[0][0].toString(), "$ " + q(dir / "no-such-program") + " ");
  EXPECT_TRUE(
      logged[1][0].toString().startsWith("cannot start " + q(dir / "no-such-program") + ": "));

  // A child killed by a signal also gives -1 rather than an exit status.
  EXPECT_EQ(job.run_process("/bin/sh", {"-c", "kill -SEGV $$"}), -1);
}

TEST(JobProcess, CancelEndsTheChild) {
  app();
  Job job(request_for("pinball"));
  // The flag is set from another thread after 300 ms, while run_process is still waiting on the
  // child.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    job.cancel.store(true);
  });
  QStringList seen;
  const auto start = std::chrono::steady_clock::now();
  const int code = job.run_process("/bin/sh", {"-c", "echo started; exec sleep 60"},
                                   [&](const QString& line) { seen << line; });
  canceller.join();
  // A cancelled run returns -1, and the output produced before the cancel was still delivered.
  EXPECT_EQ(code, -1);
  EXPECT_EQ(seen, QStringList{"started"});
  // Far less than the child's own minute: the kill came from the poll.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(JobTools, CachedToolsAreTakenAsTheyAreAndSetTheChildEnvironment) {
  app();
  TempDir dir;
  const fs::path cache = dir / "cache";
  // The seeded cache already holds the tools, so prepare_tools has nothing to download.
  ASSERT_TRUE(seed_tool_cache(cache, true, false));
  // Points the builder at the seeded cache; it is set back to empty at the end so that later tests
  // do not inherit it.
  builder::set_cache_dir(q(cache));
  // The child's PATH must be the tool folders followed by this unchanged system PATH.
  const QString path_before = QProcessEnvironment::systemEnvironment().value("PATH");
  const QString tools = q(cache / "tools");
  struct Case {
    bool android;
    QStringList path_head;
    QString java_home;
  };
  // Both targets put cmake, ninja and llvm-mingw on PATH; only Android adds the JDK's bin folder,
  // JAVA_HOME and the SDK folder.
  const Case cases[] = {
      {false, {tools + "/cmake/bin", tools + "/ninja", tools + "/llvm-mingw/bin"}, {}},
      {true,
       {tools + "/cmake/bin", tools + "/ninja", tools + "/llvm-mingw/bin", tools + "/jdk/bin"},
       tools + "/jdk"},
  };
  for (const Case& c : cases) {
    Job job(request_for("rally", c.android));
    QSignalSpy spy(&job, &Job::progress);
    QString error;
    ASSERT_TRUE(job.prepare_tools(error)) << error.toStdString();
    EXPECT_EQ(spy.count(), 0);  // nothing to download, so no download status
    EXPECT_EQ(job.cmake, tools + "/cmake/bin/cmake");
    EXPECT_EQ(job.ninja, tools + "/ninja/ninja");
    EXPECT_TRUE(QFileInfo(job.ninja).isExecutable());
    // This NINJA_STATUS gives each status line the "[finished/total] " prefix that build parses.
    EXPECT_EQ(job.env.value("NINJA_STATUS"), "[%f/%t] ");
    EXPECT_EQ(job.env.value("PATH"), c.path_head.join(':') + ":" + path_before);
    EXPECT_EQ(job.env.contains("JAVA_HOME"), c.android);
    EXPECT_EQ(job.env.value("JAVA_HOME"), c.java_home);
    EXPECT_EQ(job.sdk, c.android ? tools + "/android-sdk" : QString());
  }
  builder::set_cache_dir(QString());
}

// True once `pid` has ended (gone, or a zombie waiting for its new parent).
bool ended(const std::string& pid) {
  // Polls for up to 100 × 50 ms = 5 s before deciding that the process still runs.
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    // A stat file that cannot be read means the process is gone.
    if (!std::getline(stat, line)) return true;
    // The state letter follows the command name's closing parenthesis and a space; rfind is used
    // because the name itself may contain ')'.
    if (line.substr(line.rfind(')') + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(JobProcess, CancelEndsWhatTheChildStarted) {
  app();
  Job job(request_for("pinball"));
  QStringList seen;
  // The tool started by the child (as CMake starts Ninja) must not outlive the cancel.
  const int code =
      job.run_process("/bin/sh", {"-c", "sleep 60 & echo $!; wait"}, [&](const QString& line) {
        // The shell tells the id in the namespace it runs in.
        seen << QString::number(testing_support::outer_pid(line.toInt(), QCoreApplication::applicationPid()));
        // Cancel is requested from inside the line callback, right after the id is known.
        job.cancel.store(true);
      });
  EXPECT_EQ(code, -1);
  ASSERT_EQ(seen.size(), 1);
  ASSERT_NE(seen[0], "0") << "the grandchild was not found";
  // A zombie also counts as ended, since a killed grandchild may linger unreaped by its new
  // parent.
  EXPECT_TRUE(ended(seen[0].toStdString())) << "the grandchild still runs";
}

}  // namespace
