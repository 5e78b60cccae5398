// The program laid out by CMake's install step, run from there as an installed program runs.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>

#include "support/program.hpp"
#include "support/test_support.hpp"
#include "support/tool_cache.hpp"

namespace {

using testing_support::file_bytes;
using testing_support::Outcome;
using testing_support::Sandbox;

// Runs the install rules of the program's folder into `prefix`, as `cmake --install` does, but
// without the list of installed files that it writes into the build folder; its output when it
// failed.
std::string install_into(const QString& prefix) {
  QProcess install;
  install.setProcessChannelMode(QProcess::MergedChannels);
  install.start(QString::fromUtf8(SKARNBOLT_CMAKE), {"-DCMAKE_INSTALL_PREFIX=" + prefix, "-P",
                                                     QString::fromUtf8(SKARNBOLT_INSTALL_SCRIPT)});
  if (!install.waitForFinished(testing_support::kHangMs)) {
    install.kill();
    install.waitForFinished(10000);
    return "the install step did not finish";
  }
  const QByteArray output = install.readAll();
  if (install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0) return {};
  return "the install step failed:\n" + output.toStdString();
}

TEST(Install, TheInstalledProgramBuildsFromTheSourcesInstalledBesideIt) {
  testing_support::TempDir dir;
  const QString root = QString::fromStdString(dir.path().string());
  const QString prefix = root + "/prefix";
  const std::string failure = install_into(prefix);
  ASSERT_EQ(failure, "");

  const QString program = prefix + "/bin/skarnbolt-builder";
  const QString sources = prefix + "/share/skarnbolt-builder/source";
  ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
  ASSERT_TRUE(QFileInfo::exists(sources + "/CMakeLists.txt"));
  ASSERT_TRUE(QFileInfo::exists(sources + "/tools"));

  // A title that only the installed catalogue holds: the saved folder shows which sources the
  // program read, for the build tree's own port has the same games.
  const QString catalog_entry = sources + "/games/pinball/game.json";
  QByteArray entry = file_bytes(catalog_entry);
  ASSERT_TRUE(entry.contains("\"Pinball Nights\"")) << entry.toStdString();
  entry.replace("\"Pinball Nights\"", "\"Installed Pinball\"");
  ASSERT_TRUE(testing_support::write_file(catalog_entry, entry));

  Sandbox sandbox(root + "/user");
  sandbox.program = program;
  ASSERT_TRUE(testing_support::seed_tool_cache((sandbox.portable_data() + "/cache").toStdString(),
                                               false, false));
  sandbox.apk("pinball.apk", "pinball");
  const Outcome outcome = sandbox.run({"--build", "pinball.apk", "--only", "out"});
  ASSERT_EQ(outcome.code, 0) << testing_support::describe(outcome);
  EXPECT_TRUE(outcome.out.contains("\nThe game was saved:\n" + sandbox.cwd.toLocal8Bit() +
                                   "/out/Installed Pinball\nlog: "))
      << testing_support::describe(outcome);
  EXPECT_TRUE(QFileInfo(sandbox.cwd + "/out/Installed Pinball/skarnbolt-pinball").isExecutable());
}

}  // namespace
