// Builds that share a data folder take turns, and a build ended from outside by a signal ends
// every tool it started: the command-line build and prepare, run as scripts and launchers run
// them, building the test port for real.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QDateTime>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>
#include <csignal>
#include <memory>

#include "builder/build_lock.hpp"
#include "builder/devkitpro.hpp"
#include "builder/downloads.hpp"
#include "builder/file_lock.hpp"
#include "support/https_peer.hpp"
#include "support/job_runner.hpp"
#include "support/other_user.hpp"
#include "support/program.hpp"
#include "support/running.hpp"
#include "support/test_support.hpp"
#include "support/tool_cache.hpp"

namespace {

using builder::platform::FileLock;
using testing_support::describe;
using testing_support::Family;
using testing_support::file_bytes;
using testing_support::Outcome;
using testing_support::Running;
using testing_support::Sandbox;
using testing_support::wait_for_hold;

const QByteArray kWaiting = "Waiting for another build to finish";

// The end of the line that names the lock file `name` a build waits for, held by this test
// process. (The cache may be reached through a short link, so its folder is left out.)
QByteArray waiting_for(const QString& name) {
  return "/" + name.toLocal8Bit() + " (held by process " +
         QByteArray::number(QCoreApplication::applicationPid()) + " on " +
         QSysInfo::machineHostName().toLocal8Bit() + ")\n";
}

// How long a tool's namespace may take to go once the program was killed: the program's own
// children are orphaned to the system's first process, which some systems reap only every
// second or two; one such step fits, two would not.
constexpr int kKilledEndsWithinMs = 3000;

// Nothing of a build that was ended is left in any state: not running, not stopped, not dying,
// not even a zombie; nor anything with `folder`, started after `family` was taken. A stopped
// tool would otherwise wait forever, and a held step for a minute. Waits `within_ms` at most.
void expect_nothing_left(const Family& family, const QString& folder, int within_ms = 20000) {
  EXPECT_GT(family.size(), 0) << "the build had started no tool";
  const QByteArray left = testing_support::leftovers(family, folder, within_ms);
  EXPECT_TRUE(left.isEmpty()) << "processes of the ended build are left:\n" << left.data();
}

// Sends `signo` to `run` and waits for its end, which nothing of it may outlast by more than
// `within_ms`; what it ended with.
Outcome end_with(Running& run, int signo, const QString& folder, int within_ms = 20000) {
  const Family family(run.pid());
  run.send(signo);
  const Outcome outcome = run.finish();
  expect_nothing_left(family, folder, within_ms);
  return outcome;
}

// The two ways a tool's processes are held on this system: its own PID namespace, and the
// fallback without one (a process group of its own, walked until empty).
struct Road {
  const char* name;
  bool namespaces;
};
const Road kRoads[] = {{"namespace", true}, {"process group", false}};

// Why this system cannot give a tool a PID namespace, or empty.
QString no_namespaces() {
  QStringList args = {"--pid", "--fork", "true"};
  if (geteuid() != 0) args.prepend("--user");
  QProcess probe;
  probe.start("unshare", args);
  if (probe.waitForFinished(testing_support::kHangMs) &&
      probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
    return {};
  return "this system gives no PID namespaces here";
}

class SharedData : public testing::Test {
 protected:
  SharedData()
      : sandbox(QString::fromStdString(dir.path().string())),
        portable(sandbox.portable_data()),
        data(sandbox.root + "/data") {
    EXPECT_TRUE(testing_support::make_apk(sandbox.cwd + "/pinball.apk", "pinball"));
    EXPECT_TRUE(testing_support::make_apk(sandbox.cwd + "/rally.apk", "rallydust"));
    EXPECT_TRUE(
        testing_support::seed_tool_cache((portable + "/cache").toStdString(), false, false));
    EXPECT_TRUE(testing_support::seed_tool_cache((data + "/cache").toStdString(), false, false));
  }

  QStringList prepare_args() const {
    return {"--prepare", "--data=" + data, "--apk=pinball.apk", "--apk=rally.apk"};
  }

  testing_support::TempDir dir;
  Sandbox sandbox;
  QString portable;  // the command-line build's data folder
  QString data;      // the launcher's data folder
};

// A whole log of one build that saved the game: one header, and the message last.
void expect_whole_log(const QString& path) {
  const QByteArray text = file_bytes(path);
  EXPECT_EQ(text.count(" parallel jobs\n"), 1) << text.data();
  const qsizetype message = text.lastIndexOf("\nThe game was saved:\n");
  EXPECT_GT(message, 0) << text.data();
  EXPECT_EQ(text.indexOf('\n', message + 22), text.size() - 1) << text.data();
}

TEST_F(SharedData, TwoCommandLineBuildsStartedTogetherBothSucceed) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Running first(sandbox, {"--build", "pinball.apk", "--only", "one"});
    Running second(sandbox, {"--build", "pinball.apk", "--only", "two"});
    const Outcome a = first.finish();
    const Outcome b = second.finish();
    ASSERT_EQ(a.code, 0) << describe(a);
    ASSERT_EQ(b.code, 0) << describe(b);
    EXPECT_TRUE(QFileInfo::exists(sandbox.cwd + "/one/Pinball Nights/skarnbolt-pinball"));
    EXPECT_TRUE(QFileInfo::exists(sandbox.cwd + "/two/Pinball Nights/skarnbolt-pinball"));
    expect_whole_log(portable + "/logs/last-build.log");
  }
}

TEST_F(SharedData, TwoPreparesStartedTogetherBothSucceedAndTheLaterFindsTheGamesBuilt) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    QFile::remove(data + "/games/pinball/build.txt");
    QFile::remove(data + "/games/rally/build.txt");
    Running first(sandbox, prepare_args());
    Running second(sandbox, prepare_args());
    const Outcome a = first.finish();
    const Outcome b = second.finish();
    ASSERT_EQ(a.code, 0) << describe(a);
    ASSERT_EQ(b.code, 0) << describe(b);
    // One of them built both games; the other waited and found them built.
    const QByteArray built =
        "progress 0.500 Pinball Nights is already built\n"
        "progress 1.000 Rally Dust is already built\n"
        "progress 1.000 Done\n";
    EXPECT_TRUE(a.out.endsWith(built) != b.out.endsWith(built)) << a.out.data() << b.out.data();
    EXPECT_EQ(file_bytes(data + "/games/prepared.txt"), "pinball\nrally\n");
    EXPECT_TRUE(file_bytes(data + "/games/pinball/build.txt").startsWith("v1.3.2\n"));
    EXPECT_TRUE(file_bytes(data + "/games/rally/build.txt").startsWith("v1.3.2\n"));
    expect_whole_log(data + "/logs/last-build.log");
  }
}

TEST_F(SharedData, ABuildWaitsForTheCacheAndLeavesTheOtherBuildsLogAlone) {
  const QString log = portable + "/logs/last-build.log";
  testing_support::write_file(log, "the other build's log\n");
  FileLock other(portable + "/cache/build.lock");
  ASSERT_EQ(other.try_lock(builder::lock_holder()), FileLock::State::Taken);

  Running build(sandbox, {"--build", "pinball.apk", "--only", "out"});
  ASSERT_TRUE(build.wait_for_output("  0 %  " + kWaiting + "\n"));
  // Said once it has found the cache held, and before it ever looks again.
  ASSERT_TRUE(build.wait_for_error(waiting_for("build.lock")));
  EXPECT_EQ(file_bytes(log), "the other build's log\n");
  other.release();
  const Outcome outcome = build.finish();
  ASSERT_EQ(outcome.code, 0) << describe(outcome);
  expect_whole_log(log);
}

TEST_F(SharedData, APrepareWaitsForTheOtherPrepareAndCanBeEndedWhileItWaits) {
  QDir().mkpath(data);
  FileLock other(data + "/prepare.lock");
  ASSERT_EQ(other.try_lock(builder::lock_holder()), FileLock::State::Taken);

  {
    Running prepare(sandbox, prepare_args());
    ASSERT_TRUE(prepare.wait_for_output("progress 0.000 " + kWaiting + "\n"));
    prepare.send(SIGTERM);
    const Outcome outcome = prepare.finish();
    EXPECT_EQ(outcome.code, 128 + SIGTERM) << describe(outcome);
    EXPECT_FALSE(QFileInfo::exists(data + "/games/pinball"));
  }

  Running prepare(sandbox, prepare_args());
  ASSERT_TRUE(prepare.wait_for_output("progress 0.000 " + kWaiting + "\n"));
  ASSERT_TRUE(
      prepare.wait_for_error("Waiting for " + data.toLocal8Bit() + waiting_for("prepare.lock")));
  other.release();
  const Outcome outcome = prepare.finish();
  ASSERT_EQ(outcome.code, 0) << describe(outcome);
  EXPECT_TRUE(outcome.out.endsWith("progress 1.000 Done\n"));
}

// Lock files that no running build holds, as a power cut in a build's first second, an older
// program or a data folder carried over from another computer leave them: none of them keeps
// a build or a prepare waiting.
TEST_F(SharedData, ALockFileThatNoRunningBuildHoldsKeepsNoOneWaiting) {
  const QList<QByteArray> contents = {"", "\x01 not a lock \xff\n\n",
                                      "4242\nskarnbolt-builder\nanother-computer.invalid\n"};
  const QList<QStringList> runs = {{"--build", "pinball.apk", "--only", "out"},
                                   {"--prepare", "--data=" + data, "--apk=pinball.apk"}};
  for (const QByteArray& content : contents) {
    SCOPED_TRACE(content.toStdString());
    for (const QString& lock :
         {portable + "/cache/build.lock", data + "/prepare.lock", data + "/cache/build.lock"})
      ASSERT_TRUE(testing_support::write_file(lock, content));
    QFile::remove(data + "/games/pinball/build.txt");
    for (const QStringList& args : runs) {
      SCOPED_TRACE(args.first().toStdString());
      Running run(sandbox, args);
      const bool waited = run.wait_for_output(kWaiting);
      if (waited) run.send(SIGKILL);
      const Outcome outcome = run.finish();
      EXPECT_FALSE(waited) << describe(outcome);
      EXPECT_EQ(outcome.code, 0) << describe(outcome);
    }
  }
}

// A build holds the cache for as long as it runs, often far longer than the age after which
// lock files are commonly taken for stale: however old its lock file, the next build waits.
TEST_F(SharedData, ABuildThatHoldsTheCacheLongKeepsTheNextOneWaiting) {
  const QProcessEnvironment plain = sandbox.env;
  sandbox.env.insert("SKARNBOLT_TEST_PORT_FAULT", "compile-hold");
  Running first(sandbox, {"--build", "pinball.apk", "--only", "one"});
  ASSERT_TRUE(wait_for_hold(first.pid(), sandbox.root));
  {
    // As if the first build had run for a day.
    QFile lock(portable + "/cache/build.lock");
    ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
    ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTime().addDays(-1),
                                 QFileDevice::FileModificationTime));
  }
  sandbox.env = plain;
  Running second(sandbox, {"--build", "pinball.apk", "--only", "two"});
  ASSERT_TRUE(second.wait_for_output("  0 %  " + kWaiting + "\n"));
  ASSERT_TRUE(
      second.wait_for_error(" (held by process " + QByteArray::number(first.pid()) + " on "));
  ASSERT_TRUE(testing_support::write_file(portable + "/cache/build/windows/release-hold", ""));
  const Outcome held = first.finish();
  EXPECT_EQ(held.code, 1) << describe(held);
  EXPECT_TRUE(held.out.contains("\nThe build failed.\n")) << describe(held);
  const Outcome next = second.finish();
  ASSERT_EQ(next.code, 0) << describe(next);
  EXPECT_TRUE(QFileInfo::exists(sandbox.cwd + "/two/Pinball Nights/skarnbolt-pinball"));
}

// A build killed outright at any of its steps leaves nothing that stops the next one, started
// at once: none of its tools is left to write into the build folder, and the next one ends with
// exit 0 and a game that runs.
TEST_F(SharedData, ABuildKilledAtAnyStepLeavesTheNextOneWhole) {
  // Without a namespace nothing is left to end a killed program's tools.
  const bool kernel_ends_tools = no_namespaces().isEmpty();
  // As the command line shows them: one line per percent.
  const QList<QByteArray> steps = {"%  Preparing", "%  Building Pinball Nights",
                                   "%  Recompiling Pinball Nights",
                                   "%  Compiling the recompiled code"};
  for (const QByteArray& step : steps) {
    SCOPED_TRACE(step.toStdString());
    // From nothing built, so that the killed build passes every step.
    QDir(portable + "/cache/build/windows").removeRecursively();
    QDir(sandbox.cwd + "/out").removeRecursively();
    {
      Running killed(sandbox, {"--build", "pinball.apk", "--only", "out"});
      const bool reached = killed.wait_for_output(step);
      const Family family(killed.pid());
      killed.send(SIGKILL);
      const Outcome outcome = killed.finish();
      ASSERT_TRUE(reached) << describe(outcome);
      if (kernel_ends_tools) {
        const QByteArray left =
            testing_support::leftovers(family, sandbox.root, kKilledEndsWithinMs);
        ASSERT_TRUE(left.isEmpty()) << "processes of the killed build are left:\n" << left.data();
      }
    }
    const Outcome next = sandbox.run({"--build", "pinball.apk", "--only", "out"});
    ASSERT_EQ(next.code, 0) << describe(next);
    QProcess game;
    game.setWorkingDirectory(sandbox.cwd + "/out/Pinball Nights");
    game.start(sandbox.cwd + "/out/Pinball Nights/skarnbolt-pinball", QStringList());
    ASSERT_TRUE(game.waitForFinished(testing_support::kHangMs));
    EXPECT_EQ(game.exitCode(), 0);
    EXPECT_TRUE(game.readAllStandardOutput().startsWith("Pinball Nights on ")) << step.data();
  }
}

// A program killed outright while a tool runs (as kill -9, a crash or the system's memory
// killer end it) leaves nothing of its build: the kernel ends the tool's whole tree with it,
// also while the program is cancelling the build after a first signal.
TEST_F(SharedData, AKilledProgramTakesEveryToolOfItsBuildWithIt) {
  if (const QString missing = no_namespaces(); !missing.isEmpty())
    GTEST_SKIP() << qPrintable(missing);
  sandbox.env.insert("SKARNBOLT_TEST_PORT_FAULT", "compile-hold");
  for (const bool cancelling : {false, true}) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(testing::Message() << (cancelling ? "cancelling, round " : "round ") << round);
      Running build(sandbox, {"--build", "pinball.apk", "--only", "out"});
      ASSERT_TRUE(wait_for_hold(build.pid(), sandbox.root));
      const Family family(build.pid());
      if (cancelling) {
        build.send(SIGTERM);
        ASSERT_TRUE(build.wait_for_error("Cancelling the build"));
      }
      build.send(SIGKILL);
      build.finish();
      expect_nothing_left(family, sandbox.root, kKilledEndsWithinMs);
    }
  }
}

// The same for a user other than root, whose tools' PID namespace needs a user namespace of
// its own.
TEST_F(SharedData, AKilledProgramOfAnotherUserTakesEveryToolOfItsBuildWithIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  if (!testing_support::other_user_can({"unshare", "--user", "--pid", "--fork", "true"}))
    GTEST_SKIP() << "other users cannot make user namespaces here";
  // A copy the other user can reach wherever the build folder lies.
  sandbox.program = sandbox.root + "/" + QFileInfo(sandbox.program).fileName();
  ASSERT_TRUE(QFile::copy(testing_support::program_path(), sandbox.program));
  QProcess::execute("chown", {"-R", "-h", testing_support::kOtherOwner, sandbox.root});
  const QString hold =
      QString::fromStdString((testing_support::fixtures_dir() / "port/cmake/hold.cmake").string());
  if (!testing_support::other_user_can({"test", "-x", sandbox.program}) ||
      !testing_support::other_user_can({"test", "-w", portable}) ||
      !testing_support::other_user_can({"test", "-r", hold}))
    GTEST_SKIP() << "the other user cannot reach " << qPrintable(sandbox.root) << " or "
                 << qPrintable(hold);
  sandbox.wrapper = testing_support::other_user_command();
  sandbox.env.insert("SKARNBOLT_TEST_PORT_FAULT", "compile-hold");
  const QString own_users = QFileInfo("/proc/self/ns/user").symLinkTarget();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Running build(sandbox, {"--build", "pinball.apk", "--only", "out"});
    ASSERT_TRUE(wait_for_hold(build.pid(), sandbox.root)) << describe(build.finish());
    const Family family(build.pid());
    // The road under test: the tools run in a user namespace of their own.
    int in_own_users = 0;
    for (const int pid : testing_support::other_processes()) {
      if (!testing_support::is_below(pid, build.pid()) || pid == build.pid()) continue;
      const QString users = QFileInfo(QString("/proc/%1/ns/user").arg(pid)).symLinkTarget();
      if (!users.isEmpty() && users != own_users) ++in_own_users;
    }
    EXPECT_GT(in_own_users, 0) << "no tool runs in a user namespace of its own";
    build.send(SIGKILL);
    build.finish();
    expect_nothing_left(family, sandbox.root, kKilledEndsWithinMs);
  }
}

// A signal sent to the program's own process id (not its group) cancels the build: every tool
// it started ends, and the program exits with 128 + the signal's number.
TEST_F(SharedData, ASignalCancelsTheCommandLineBuildAndEndsItsTools) {
  sandbox.env.insert("SKARNBOLT_TEST_PORT_FAULT", "compile-hold");
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    if (!road.namespaces) sandbox.env.insert("SKARNBOLT_NO_TOOL_NAMESPACE", "1");
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(signo);
      Running build(sandbox, {"--build", "pinball.apk", "--only", "out"});
      ASSERT_TRUE(wait_for_hold(build.pid(), sandbox.root));
      // The cache may be reached through a short link beside it: all of the sandbox counts.
      const Outcome outcome = end_with(build, signo, sandbox.root);
      EXPECT_EQ(outcome.code, 128 + signo) << describe(outcome);
      EXPECT_TRUE(outcome.out.contains("\nCancelled\nlog: ")) << describe(outcome);
    }
  }
}

// A second signal does not wait for the cancel: the tools and the program end at once, the
// program with the number of that second signal, so that no tool of it can still write into
// the cache that the next build may already hold.
TEST_F(SharedData, ASecondSignalEndsTheBuildAndItsToolsAtOnce) {
  sandbox.env.insert("SKARNBOLT_TEST_PORT_FAULT", "compile-hold");
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    if (!road.namespaces) sandbox.env.insert("SKARNBOLT_NO_TOOL_NAMESPACE", "1");
    // The first signal's cancel ends the tools too, within a fifth of a second: a round in
    // which it got there before the second signal shows nothing of the second, and is taken
    // again. Every round, taken or not, leaves nothing.
    int seconds = 0;
    for (int round = 0; round < 4 && seconds < 2; ++round) {
      SCOPED_TRACE(round);
      Running build(sandbox, {"--build", "pinball.apk", "--only", "out"});
      ASSERT_TRUE(wait_for_hold(build.pid(), sandbox.root));
      const Family family(build.pid());
      build.send(SIGTERM);
      // Only once the first has arrived: two signals sent together may come in either order.
      ASSERT_TRUE(build.wait_for_error("Cancelling the build; a second signal ends it at once.\n"));
      build.send(SIGINT);
      const Outcome outcome = build.finish();
      expect_nothing_left(family, sandbox.root);
      if (outcome.code == 128 + SIGTERM && outcome.out.contains("\nCancelled\n")) continue;
      EXPECT_EQ(outcome.code, 128 + SIGINT) << describe(outcome);
      ++seconds;
    }
    EXPECT_GT(seconds, 0) << "in every round the cancel ended the build before the second "
                             "signal came";
  }
}

// How a test ends the program while it unpacks.
enum class Ending { SecondSignal, TermThenKill, Kill };

// A program ended while it unpacks a devkitPro package, however it is ended, leaves nothing of
// the unpacking: it is a tool like any other, and no unpacking may go on writing into the
// cache that the next build already holds.
TEST_F(SharedData, AProgramEndedWhileItUnpacksDevkitproLeavesNothingOfTheUnpacking) {
  if (!builder::devkitpro_available()) GTEST_SKIP() << builder::kSwitchUnavailable;
  ASSERT_TRUE(testing_support::seed_tool_cache((portable + "/cache").toStdString(), false, true));
  // Plain HTTP on loopback: the program does not trust the tests' throwaway certificate.
  testing_support::TempDir server_dir;
  testing_support::HttpsPeer server(QString::fromStdString(server_dir.path().string()));
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(
      testing_support::write_devkitpro_lists((server.root() + "/packages").toStdString(), true));
  sandbox.env.insert("SKARNBOLT_DEVKITPRO_SERVER", server.plain_url("packages/"));
  // The seeded CMake, but its unpacking of a package is the test port's held step, which runs
  // in the folder it unpacks into and starts a process every tenth of a second.
  const QString cmake = portable + "/cache/tools/" +
                        builder::download_for(builder::Tool::CMake)->folder + "/bin/cmake";
  const QString machine_cmake = QFileInfo(cmake).symLinkTarget();
  ASSERT_FALSE(machine_cmake.isEmpty()) << "the seeded CMake is no link";
  const std::string real = testing_support::shell_quote(machine_cmake.toStdString());
  const QString release = sandbox.root + "/release-unpacking";
  const std::string hold = testing_support::shell_quote(
      (testing_support::fixtures_dir() / "port/cmake/hold.cmake").string());
  QFile::remove(cmake);
  ASSERT_TRUE(testing_support::write_file(
      cmake, QByteArray::fromStdString(
                 "#!/bin/sh\nif [ \"$3\" = xf ]; then case \"$4\" in *.pkg.tar.*)\n  exec " + real +
                 " -DRELEASE=" + testing_support::shell_quote(release.toStdString()) + " -P " +
                 hold + ";;\nesac; fi\nexec " + real + " \"$@\"\n")));
  QFile::setPermissions(cmake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  struct Round {
    const char* name;
    Ending ending;
    int delay_ms;  // between SIGTERM and kill -9
  };
  const Round rounds[] = {{"second signal", Ending::SecondSignal, 0},
                          {"SIGTERM, kill -9 at once", Ending::TermThenKill, 0},
                          {"SIGTERM, kill -9 after 150 ms", Ending::TermThenKill, 150},
                          {"SIGTERM, kill -9 after 300 ms", Ending::TermThenKill, 300},
                          {"kill -9", Ending::Kill, 0}};
  const bool namespaces_here = no_namespaces().isEmpty();
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    if (!road.namespaces) sandbox.env.insert("SKARNBOLT_NO_TOOL_NAMESPACE", "1");
    for (const Round& round : rounds) {
      SCOPED_TRACE(round.name);
      QFile::remove(release);
      Running build(sandbox, {"--build", "pinball.apk", "--switch"});
      ASSERT_TRUE(wait_for_hold(build.pid(), sandbox.root)) << describe(build.finish());
      const Family family(build.pid());
      if (round.ending != Ending::Kill) build.send(SIGTERM);
      if (round.ending == Ending::SecondSignal) {
        // Only once the first has arrived: two signals sent together may come in either order.
        ASSERT_TRUE(
            build.wait_for_error("Cancelling the build; a second signal ends it at once.\n"));
        build.send(SIGINT);
      } else {
        // The delay is what is tried here: the kill at any moment of the cancel's own ending.
        if (round.delay_ms > 0) QThread::msleep(round.delay_ms);
        build.send(SIGKILL);
      }
      const Outcome outcome = build.finish();
      if (round.ending == Ending::SecondSignal) {
        // The cancel may have ended the build before the second signal came.
        EXPECT_TRUE(outcome.code == 128 + SIGINT || outcome.code == 128 + SIGTERM)
            << describe(outcome);
      }
      // Without a namespace a program killed outright leaves its tool's own children running;
      // the held step, told to stop, then ends them itself, and nothing is asserted of it.
      const bool asserted =
          round.ending == Ending::SecondSignal || (road.namespaces && namespaces_here);
      if (!asserted) {
        ASSERT_TRUE(testing_support::write_file(release, ""));
      }
      expect_nothing_left(family, sandbox.root, asserted ? kKilledEndsWithinMs : 20000);
      if (HasFailure()) {
        // What a failed round left ends now, not in the next round, half a minute later.
        ASSERT_TRUE(testing_support::write_file(release, ""));
        ASSERT_TRUE(testing_support::leftovers(family, sandbox.root).isEmpty());
      }
    }
  }
}

// On a warm cache every tool ends within a fraction of a second: a signal at a step's progress
// line is not lost. The exit code follows the last words, 128 + its number with "Cancelled"
// whenever it came before the game was saved; prepare builds no further game.
TEST_F(SharedData, ASignalOnAWarmCacheIsNeverLost) {
  const QStringList build_args = {"--build", "pinball.apk", "--only", "out"};
  ASSERT_EQ(sandbox.run(build_args).code, 0);
  ASSERT_EQ(sandbox.run({"--prepare", "--data=" + data, "--apk=pinball.apk"}).code, 0);
  const QString rally_stamp = data + "/games/rally/build.txt";
  struct Step {
    const char* cli;       // the end of the command-line build's progress line
    const char* launcher;  // the end of prepare's
  };
  const Step steps[] = {{"  Preparing the build  (~", " Preparing the build\n"},
                        {"  Building Pinball Nights  (~", " Building Pinball Nights\n"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.cli);
    int cancelled = 0;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      Running build(sandbox, build_args);
      ASSERT_TRUE(build.wait_for_output(step.cli)) << describe(build.finish());
      build.send(SIGTERM);
      Outcome outcome = build.finish();
      const QByteArray log = "\nlog: " + (portable + "/logs/last-build.log").toLocal8Bit() + "\n";
      if (outcome.code == 0) {
        // Only a signal that came once the game was saved.
        EXPECT_TRUE(outcome.out.endsWith(log) && outcome.out.contains("\nThe game was saved:\n"))
            << describe(outcome);
      } else {
        EXPECT_EQ(outcome.code, 128 + SIGTERM) << describe(outcome);
        EXPECT_TRUE(outcome.out.endsWith("\nCancelled" + log)) << describe(outcome);
        ++cancelled;
      }

      // The prepare of two games: the first is up to date after a build; the second is never
      // started.
      QFile::remove(data + "/games/pinball/build.txt");
      Running prepare(sandbox, prepare_args());
      ASSERT_TRUE(prepare.wait_for_output(step.launcher)) << describe(prepare.finish());
      prepare.send(SIGTERM);
      outcome = prepare.finish();
      EXPECT_EQ(outcome.code, 128 + SIGTERM) << describe(outcome);
      EXPECT_TRUE(outcome.out.contains("\nerror: Cancelled\n")) << describe(outcome);
      EXPECT_FALSE(outcome.out.contains("Rally Dust")) << describe(outcome);
      EXPECT_FALSE(QFileInfo::exists(rally_stamp));
    }
    EXPECT_GT(cancelled, 0) << "every signal came after the game was saved";
  }
}

// The environment variable `name` of the process whose command line names both `a` and `b`.
QByteArray variable_of(const QByteArray& a, const QByteArray& b, const QByteArray& name) {
  for (const int pid : testing_support::other_processes()) {
    const QString base = "/proc/" + QString::number(pid);
    const QByteArray command = file_bytes(base + "/cmdline");
    if (!command.contains(a) || !command.contains(b)) continue;
    for (const QByteArray& each : file_bytes(base + "/environ").split('\0'))
      if (each.startsWith(name + "=")) return each.mid(name.size() + 1);
  }
  return {};
}

// The tools of a build write their temporary files into a folder in the cache, which the next
// build empties: compilers ended by a cancel leave theirs there, not in the program's own.
TEST_F(SharedData, ACancelledCompileLeavesNothingInTheProgramsTemporaryFolder) {
  const QString own = sandbox.root + "/own-tmp";
  ASSERT_TRUE(QDir().mkpath(own));
  sandbox.env.insert("TMPDIR", own);
  const QString tools = portable + "/cache/build/tmp";
  const QStringList args = {"--build", "pinball.apk", "--only", "out"};
  {
    // Cancelled while many compilers run.
    Running build(sandbox, args);
    ASSERT_TRUE(build.wait_for_output("  Compiling the recompiled code"))
        << describe(build.finish());
    const Outcome outcome = end_with(build, SIGTERM, sandbox.root);
    EXPECT_EQ(outcome.code, 128 + SIGTERM) << describe(outcome);
    EXPECT_EQ(QDir(own).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
  }
  {
    // What the tools are given, seen in one that runs; a file left there is gone once the
    // next build has started.
    testing_support::write_file(tools + "/cc-left.s", "left by a killed compiler\n");
    sandbox.env.insert("SKARNBOLT_TEST_PORT_FAULT", "compile-hold");
    Running build(sandbox, args);
    ASSERT_TRUE(wait_for_hold(build.pid(), sandbox.root));
    // The cache may be reached through a short link beside it.
    const QString given =
        QString::fromLocal8Bit(variable_of("hold.cmake", sandbox.root.toLocal8Bit(), "TMPDIR"));
    EXPECT_EQ(QFileInfo(given).canonicalFilePath(), QFileInfo(tools).canonicalFilePath())
        << given.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tools + "/cc-left.s"));
    EXPECT_TRUE(QFileInfo(tools).isDir());
    const Outcome outcome = end_with(build, SIGTERM, sandbox.root);
    EXPECT_EQ(outcome.code, 128 + SIGTERM) << describe(outcome);
  }
  EXPECT_EQ(QDir(own).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
}

TEST_F(SharedData, ASignalCancelsPrepareAndEndsItsTools) {
  sandbox.env.insert("SKARNBOLT_TEST_PORT_FAULT", "compile-hold");
  Running prepare(sandbox, prepare_args());
  ASSERT_TRUE(wait_for_hold(prepare.pid(), sandbox.root));
  const Outcome outcome = end_with(prepare, SIGTERM, sandbox.root);
  EXPECT_EQ(outcome.code, 128 + SIGTERM) << describe(outcome);
  EXPECT_TRUE(outcome.out.contains("\nerror: Cancelled\nLog: ")) << describe(outcome);
  EXPECT_FALSE(QFileInfo::exists(data + "/games/pinball/build.txt"));
}

TEST_F(SharedData, ADataFolderThatCannotBeMadeIsNamedAndNoLogIs) {
  testing_support::write_file(sandbox.root + "/file", "not a folder\n");
  const Outcome outcome =
      sandbox.run({"--prepare", "--data=" + sandbox.root + "/file", "--apk=pinball.apk"});
  EXPECT_EQ(outcome.code, 1) << describe(outcome);
  EXPECT_EQ(outcome.out, "error: The data folder " + sandbox.root.toLocal8Bit() +
                             "/file cannot be made or written.\n");
}

// A log that cannot be opened is said at once; the build goes on, and no line names that log.
TEST_F(SharedData, ALogThatCannotBeWrittenIsSaidAndNotNamed) {
  const QString cli_log = portable + "/logs/last-build.log";
  QDir().mkpath(cli_log + "/in-the-way");
  Outcome outcome = sandbox.run({"--build", "pinball.apk", "--only", "out"});
  EXPECT_EQ(outcome.code, 0) << describe(outcome);
  EXPECT_EQ(outcome.err, "cannot write " + cli_log.toLocal8Bit() + "\n");
  EXPECT_FALSE(outcome.out.contains("log: ")) << outcome.out.data();

  const QString launcher_log = data + "/logs/last-build.log";
  QDir().mkpath(launcher_log + "/in-the-way");
  sandbox.env.insert("SKARNBOLT_TEST_PORT_FAULT", "compile-fail");
  outcome = sandbox.run({"--prepare", "--data=" + data, "--apk=pinball.apk"});
  EXPECT_EQ(outcome.code, 1) << describe(outcome);
  EXPECT_TRUE(outcome.out.contains("error: cannot write " + launcher_log.toLocal8Bit() + "\n"))
      << outcome.out.data();
  EXPECT_TRUE(outcome.out.endsWith("\nerror: The build failed.\n")) << outcome.out.data();
}

}  // namespace
