// Folders that a red team, a shared machine or an odd name leave in the program's way: lock
// files that are links, data folders whose path a build cannot carry, and a place to save into
// that cannot be made. Each is refused or passed by before anything is built, with a message
// that names it, and nothing outside the program's own files is ever written.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/program.hpp"
#include "support/test_support.hpp"

namespace {

using testing_support::describe;
using testing_support::file_bytes;
using testing_support::Outcome;
using testing_support::Sandbox;

class OddFolders : public testing::Test {
 protected:
  OddFolders() : sandbox(QString::fromStdString(dir.path().string())) {
    EXPECT_TRUE(testing_support::make_apk(sandbox.cwd + "/pinball.apk", "pinball"));
    EXPECT_TRUE(testing_support::write_file(notes, "my notes\n"));
  }

  testing_support::TempDir dir;
  Sandbox sandbox;
  const QString data = sandbox.root + "/data";
  const QString notes = sandbox.root + "/notes.txt";
  const QString nowhere = sandbox.root + "/nowhere.txt";
};

// A lock file replaced by a link to someone's file, or to a file not there yet: the build and
// the prepare that would take it stop at once with its name, and write nothing through it.
TEST_F(OddFolders, ALockFileThatIsALinkIsNeverWrittenThrough) {
  const struct {
    QStringList args;
    QString lock;
    QByteArray said;  // how the failure is printed
  } runs[] = {
      {{"--build", "pinball.apk", "--only", "out"},
       sandbox.portable_data() + "/cache/build.lock",
       ""},
      {{"--prepare", "--data=" + data, "--apk=pinball.apk"}, data + "/prepare.lock", "error: "},
      {{"--prepare", "--data=" + data, "--apk=pinball.apk"}, data + "/cache/build.lock", "error: "},
  };
  for (const auto& run : runs) {
    for (const QString& target : {notes, nowhere}) {
      SCOPED_TRACE((run.lock + " -> " + target).toStdString());
      QDir().mkpath(QFileInfo(run.lock).path());
      QFile::remove(run.lock);
      ASSERT_TRUE(QFile::link(target, run.lock));
      const Outcome outcome = sandbox.run(run.args);
      EXPECT_EQ(outcome.code, 1) << describe(outcome);
      const QByteArray line = run.said + "Cannot use the lock file ";
      const QByteArray reason =
          QFileInfo(run.lock).fileName().toLocal8Bit() + ": it is a link, not a file of its own.\n";
      EXPECT_TRUE(outcome.out.contains(line) && outcome.out.endsWith(reason)) << describe(outcome);
      EXPECT_EQ(file_bytes(notes), "my notes\n");
      EXPECT_FALSE(QFileInfo::exists(nowhere));
      EXPECT_TRUE(QFileInfo(run.lock).isSymLink());
      QFile::remove(run.lock);
    }
  }
}

// A lock file that is a folder: the message names the lock file and why, not a folder that
// can be written.
TEST_F(OddFolders, ALockFileThatIsAFolderIsNamed) {
  const QString build_lock = sandbox.portable_data() + "/cache/build.lock";
  ASSERT_TRUE(QDir().mkpath(build_lock));
  Outcome outcome = sandbox.run({"--build", "pinball.apk", "--only", "out"});
  EXPECT_EQ(outcome.code, 1) << describe(outcome);
  EXPECT_TRUE(outcome.out.startsWith("Cannot use the lock file ") &&
              outcome.out.endsWith("/build.lock: it is a folder.\n"))
      << describe(outcome);

  ASSERT_TRUE(QDir().mkpath(data + "/prepare.lock"));
  outcome = sandbox.run({"--prepare", "--data=" + data, "--apk=pinball.apk"});
  EXPECT_EQ(outcome.code, 1) << describe(outcome);
  EXPECT_EQ(outcome.out, "error: Cannot use the lock file " + data.toLocal8Bit() +
                             "/prepare.lock: it is a folder.\n");
}

// ";", "#", quotes, backslashes and line breaks in the data folder's path break CMake's first
// configure: such a folder is refused by name before anything is made in it, whether it is
// the launcher's --data= or the portable folder of SKARNBOLT_BUILDER_HOME.
TEST_F(OddFolders, ADataFolderThatABuildCannotCarryIsRefusedBeforeAnythingIsMade) {
  const struct {
    const char* in_name;
    const char* said;
  } cases[] = {
      {";", "“;”"},
      {"#", "“#”"},
      {"\"", "“\"”"},
      {"\\", "“\\”"},
      {"\n", "line breaks or other control characters"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.in_name);
    const QString odd = sandbox.root + "/odd" + QString::fromUtf8(each.in_name) + "name";
    const auto refusal = [&](const QString& folder) {
      return ("The data folder " + folder +
              " cannot be used for builds: its path must not contain " +
              QString::fromUtf8(each.said) + ". Please rename its folder or use another one.\n")
          .toLocal8Bit();
    };
    ASSERT_TRUE(QDir().mkpath(odd));
    Sandbox home = sandbox;
    home.env.insert("SKARNBOLT_BUILDER_HOME", odd);
    Outcome outcome = home.run({"--build", "pinball.apk", "--only", "out"});
    EXPECT_EQ(outcome.code, 2) << describe(outcome);
    EXPECT_EQ(outcome.err, refusal(odd + "/skarnbolt-builder-data")) << describe(outcome);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(QDir(odd).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

    outcome = sandbox.run({"--prepare", "--data=" + odd + "/data", "--apk=pinball.apk"});
    EXPECT_EQ(outcome.code, 2) << describe(outcome);
    EXPECT_EQ(outcome.out, "error: " + refusal(odd + "/data")) << describe(outcome);
    EXPECT_TRUE(QDir(odd).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    QDir(odd).removeRecursively();
  }
}

// The command-line build of `args` that must stop before it builds, saying only `said`.
void expect_stopped_before_the_build(const Sandbox& sandbox, const QStringList& args,
                                     const QString& said) {
  SCOPED_TRACE(args.join(' ').toStdString());
  const Outcome outcome = sandbox.run(QStringList{"--build", "pinball.apk"} + args);
  EXPECT_EQ(outcome.code, 1) << describe(outcome);
  EXPECT_EQ(outcome.out, (said + "\n").toLocal8Bit()) << describe(outcome);
  EXPECT_FALSE(QFileInfo::exists(sandbox.portable_data() + "/cache/source"));
  EXPECT_FALSE(QFileInfo::exists(sandbox.portable_data() + "/logs/last-build.log"));
}

// A place to save into that cannot be made is named with the reason before the build starts,
// for every target; the build does not run.
TEST_F(OddFolders, AnOnlyFolderThatCannotBeMadeIsNamedBeforeTheBuild) {
  const QString file = sandbox.root + "/file";
  ASSERT_TRUE(testing_support::write_file(file, "not a folder\n"));
  const struct {
    QStringList args;
    QString said;
  } cases[] = {
      {{"--only", file + "/out"},
       "Cannot make the folder " + file + "/out/Pinball Nights: Not a directory"},
      {{"--switch", "--only", file + "/game.nro"},
       "Cannot make the folder " + file + ": a file of that name is in the way"},
      {{"--android", "--only", file + "/apks/game.apk"},
       "Cannot make the folder " + file + "/apks: Not a directory"},
  };
  for (const auto& each : cases) expect_stopped_before_the_build(sandbox, each.args, each.said);
}

TEST_F(OddFolders, AnOnlyFolderBelowAReadOnlyFolderIsNamedBeforeTheBuild) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  const QString read_only = sandbox.root + "/read-only";
  ASSERT_TRUE(QDir().mkpath(read_only));
  ASSERT_TRUE(QFile::setPermissions(read_only, QFile::ReadOwner | QFile::ExeOwner));
  expect_stopped_before_the_build(
      sandbox, {"--only", read_only + "/out"},
      "Cannot make the folder " + read_only + "/out/Pinball Nights: Permission denied");
  QFile::setPermissions(read_only, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace
