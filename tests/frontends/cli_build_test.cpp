// The command-line build running real builds of the test port with a seeded tool cache.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "support/https_peer.hpp"
#include "support/program.hpp"
#include "support/test_support.hpp"
#include "support/tool_cache.hpp"

namespace {

using testing_support::file_bytes;
using testing_support::Outcome;
using testing_support::Sandbox;

class CliBuild : public testing::Test {
 protected:
  // The sandbox is built from dir's path, so dir must be declared before sandbox, as it is below,
  // because members start in declaration order. Each test then begins with pinball.apk in the
  // sandbox's current folder.
  CliBuild() : sandbox(QString::fromStdString(dir.path().string())) {
    EXPECT_TRUE(testing_support::make_apk(sandbox.cwd + "/pinball.apk", "pinball"));
  }

  // Fills the tool cache under the sandbox's portable data folder; only the Switch test passes
  // true for switch_.
  bool seed(bool switch_ = false) {
    return testing_support::seed_tool_cache((sandbox.portable_data() + "/cache").toStdString(),
                                            false, switch_);
  }

  QString log_path() const { return sandbox.portable_data() + "/logs/last-build.log"; }

  // The arguments of the last configure step in the build log.
  QStringList configure_arguments() const {
    const QStringList lines = QString::fromUtf8(file_bytes(log_path())).split('\n');
    // Walks from the last line back, so a log holding several configure runs yields the latest
    // one.
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
      if (lines[i].startsWith("$ ") && lines[i].contains(" -G Ninja")) return lines[i].split(' ');
    // Empty when no "$ " line holds " -G Ninja", so every contains check on the result fails.
    return {};
  }

  testing_support::TempDir dir;
  Sandbox sandbox;
};

TEST_F(CliBuild, AWindowsBuildPrintsRisingPercentagesThenTheMessageAndTheLog) {
  ASSERT_TRUE(seed());
  const Outcome outcome = sandbox.run({"--build", "pinball.apk"});
  ASSERT_EQ(outcome.code, 0) << testing_support::describe(outcome);
  EXPECT_EQ(outcome.err, "");
  ASSERT_TRUE(
      outcome.out.endsWith("\nPinball Nights is installed: find it in the Start menu.\nlog: " +
                           log_path().toLocal8Bit() + "\n"))
      << testing_support::describe(outcome);
  QStringList lines = QString::fromLocal8Bit(outcome.out).split('\n');
  // The output ends in a newline, so the split leaves an empty last piece; dropping three removes
  // the message, the log line and that piece, leaving only progress lines.
  lines.resize(lines.size() - 3);
  ASSERT_GE(lines.size(), 3);
  // The percent is right-aligned in three characters, as in "  7 %  step" or " 42 %  step  (~12 s
  // left)"; the remaining-time part is optional.
  static const QRegularExpression progress(R"(^([ \d]{2}\d) %  (.+?)(  \(~\d+ s left\))?$)");
  int last = -1;
  for (const QString& line : lines) {
    const QRegularExpressionMatch match = progress.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    const int percent = match.captured(1).trimmed().toInt();
    // Strictly greater, so a percentage printed twice fails the test.
    EXPECT_GT(percent, last) << line.toStdString();
    last = percent;
  }
  // The first progress line must start at exactly "  0 %".
  EXPECT_EQ(lines.first().left(5), "  0 %");
  EXPECT_LE(last, 100);
}

TEST_F(CliBuild, OnlyModsAndExtraDataReachTheBuildAsGiven) {
  ASSERT_TRUE(seed());
  Outcome outcome = sandbox.run({"--build", "pinball.apk", "--only", "out", "--mods", "none"});
  ASSERT_EQ(outcome.code, 0) << testing_support::describe(outcome);
  QStringList args = configure_arguments();
  EXPECT_TRUE(args.contains("-DSKARNBOLT_DEFAULT_MODS=none"));
  EXPECT_TRUE(outcome.out.contains("\nThe game was saved:\n" + sandbox.cwd.toLocal8Bit() +
                                   "/out/Pinball Nights\nlog: "));
  EXPECT_TRUE(QFileInfo::exists(sandbox.cwd + "/out/Pinball Nights/skarnbolt-pinball"));

  // Empty pieces are dropped; a later "none" keeps the list; the extra data of another game is
  // ignored; the later --only wins.
  outcome = sandbox.run({"--build", "pinball.apk", "--only", "out", "--mods", "camera,,framerate",
                         "--starwars2-assets=nowhere", "--only", "out2", "--mods", "none"});
  ASSERT_EQ(outcome.code, 0) << testing_support::describe(outcome);
  args = configure_arguments();
  // "camera,,framerate" loses its empty piece and is joined with ';'; the later "--mods none"
  // leaves this list in place.
  EXPECT_TRUE(args.contains("-DSKARNBOLT_DEFAULT_MODS=camera;framerate"));
  // The other game's extra data reaches configure as an empty value, not as "nowhere".
  EXPECT_TRUE(args.contains("-DGAME_EXTRA_starwars2="));
  // Only the last --only counts, so the game lands in out2 rather than out.
  EXPECT_TRUE(QFileInfo::exists(sandbox.cwd + "/out2/Pinball Nights/skarnbolt-pinball"));
}

TEST_F(CliBuild, TheSwitchBuildSavesTheNroInTheCurrentFolderByDefault) {
  ASSERT_TRUE(seed(true));
  // Plain HTTP on loopback: the program is a process of its own and does not trust the tests'
  // throwaway certificate.
  testing_support::TempDir server_dir;
  testing_support::HttpsPeer server(QString::fromStdString(server_dir.path().string()));
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(
      testing_support::write_devkitpro_lists((server.root() + "/packages").toStdString(), false));
  // Sends the program's package lists requests to the loopback server over plain HTTP.
  sandbox.env.insert("SKARNBOLT_DEVKITPRO_SERVER", server.plain_url("packages/"));

  const Outcome outcome = sandbox.run({"--build", "pinball.apk", "--switch"});
  ASSERT_EQ(outcome.code, 0) << testing_support::describe(outcome);
  // Without --only, the Switch build saves the .nro straight into the current folder.
  const QString nro = sandbox.cwd + "/skarnbolt-pinball.nro";
  EXPECT_TRUE(QFileInfo::exists(nro));
  EXPECT_TRUE(outcome.out.contains("\nThe Nintendo Switch homebrew was saved:\n" +
                                   nro.toLocal8Bit() + "\n"))
      << testing_support::describe(outcome);
}

}  // namespace
