// Windows games out of a hand-made build folder: install with its shortcut and uninstall entry,
// the launcher's export, the portable folder, and how they fail.
#include "builder/install.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <functional>
#include <memory>
#include <vector>

#include "builder/platform.hpp"
#include "support/built_game.hpp"
#include "support/test_support.hpp"

namespace {

using namespace testing_support;

// The group name of the uninstall entry. In the ini file its backslashes are written
// percent-encoded, which is why ini_names matches "Uninstall%5Cskarnbolt-rally".
const QString kKey =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\skarnbolt-rally";

struct World : ::testing::Environment {
  void SetUp() override {
    static int argc = 1;
    static char arg0[] = "builder_install_test";
    static char* argv[] = {arg0, nullptr};
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  // Only the application is needed here; each test makes its own temporary folder.
  void TearDown() override { app.reset(); }
  std::unique_ptr<QCoreApplication> app;
};
// Registered from a namespace-scope initialiser so it is set up before any test. gtest owns the
// World.
[[maybe_unused]] auto* const g_world = ::testing::AddGlobalTestEnvironment(new World);

// Every test gets its own home, XDG folders and LOCALAPPDATA.
class InstallTest : public ::testing::Test {
 protected:
  // XDG_DATA_HOME decides where desktop_file lands and XDG_CONFIG_HOME where ini_file lands, so
  // both stay inside this test's folder.
  void SetUp() override {
    base = QString::fromStdString(temp.path().string());
    home = base + "/home";
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    qputenv("LOCALAPPDATA", (base + "/local").toUtf8());
  }

  // The install folder as derived from LOCALAPPDATA.
  QString installed() const { return base + "/local/Programs/skarnbolt-port/rally"; }
  QString desktop_file() const {
    return home + "/.local/share/applications/Rally Champions.desktop";
  }
  // On this platform the uninstall entries live in this ini file rather than in a registry.
  QString ini_file() const { return home + "/.config/skarnbolt-uninstall.ini"; }

  TempDir temp;
  QString base;
  QString home;
};

// A desktop entry's string value as its readers see it.
QString unescape(const QString& value) {
  // A backslash followed by s, n, t or r gives a space, newline, tab or carriage return. Any other
  // escaped character stands for itself, so a doubled backslash gives one backslash. A trailing
  // lone backslash is kept as it is.
  QString out;
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const QChar c = value[++i];
    out += c == 's'   ? QChar(' ')
           : c == 'n' ? QChar('\n')
           : c == 't' ? QChar('\t')
           : c == 'r' ? QChar('\r')
                      : c;
  }
  return out;
}

// The keys of the [Desktop Entry] group, values unescaped.
QMap<QString, QString> desktop_entry(const QString& path) {
  QMap<QString, QString> keys;
  const QStringList lines = QString::fromUtf8(file_bytes(path)).split('\n');
  // A file that does not start with the group header gives an empty map, so every value lookup in
  // the tests comes back empty.
  if (lines.value(0) != "[Desktop Entry]") return keys;
  for (const QString& line : lines.mid(1)) {
    const qsizetype equals = line.indexOf('=');
    // The line is split at its first '=', so values may contain '='. Lines with no '=' or with an
    // empty key are skipped.
    if (equals > 0) keys[line.left(equals)] = unescape(line.mid(equals + 1));
  }
  return keys;
}

// Runs an Exec line the way a desktop's launcher does (its quoting is the shell's double
// quoting); what the program printed.
QByteArray run_exec(QString exec) {
  // Exec writes a literal percent sign as %%, so it is reduced before the shell sees it. This
  // matters for the folder ending in 100%.
  exec.replace("%%", "%");
  QProcess shell;
  shell.start("sh", {"-c", exec});
  // Waits at most 10 seconds, then reads whatever has been printed by then.
  shell.waitForFinished(10000);
  return shell.readAllStandardOutput();
}

// The value names of the uninstall group, sorted.
QStringList ini_names(const QString& path) {
  QStringList names;
  bool inside = false;
  // Each header line decides whether the following lines belong to the uninstall group. Only names
  // are kept; values are dropped.
  for (const QString& line : QString::fromUtf8(file_bytes(path)).split('\n')) {
    if (line.startsWith('['))
      inside = line.contains("Uninstall%5Cskarnbolt-rally");
    else if (inside && line.contains('='))
      names << line.section('=', 0, 0);
  }
  names.sort();
  return names;
}

bool executable_by_all(const QString& path) {
  const auto want = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
  // All three execute bits must be set; a single missing bit makes this false.
  return (QFileInfo(path).permissions() & want) == want;
}

// install returns the install folder on success and overwrites an existing desktop entry. Running
// the entry's Exec line must print the executable's version, which proves the command and its
// quoting work.
TEST_F(InstallTest, InstallsTheGameWithShortcutAndUninstallEntry) {
  const builder::BuiltGame game = make_build(base + "/build", rally_game());
  put_file(desktop_file(), "an older entry");
  QString error;
  const QString dir = builder::install(game, error);
  ASSERT_EQ(dir, installed()) << error.toStdString();

  EXPECT_EQ(file_bytes(dir + "/skarnbolt-rally"), exe_script("v1"));
  EXPECT_TRUE(executable_by_all(dir + "/skarnbolt-rally"));
  EXPECT_EQ(file_bytes(dir + "/libEGL.dll"), "libEGL.dll v1");
  EXPECT_EQ(file_bytes(dir + "/libGLESv2.dll"), "libGLESv2.dll v1");
  EXPECT_EQ(files_below(dir + "/game"), game_files());
  EXPECT_EQ(file_bytes(dir + "/game/lib/mods/.hidden/turbo.bin"), "turbo v1");

  EXPECT_EQ(builder::platform::shortcut_path("Rally Champions"), desktop_file());
  const auto entry = desktop_entry(desktop_file());
  EXPECT_EQ(entry.value("Type"), "Application");
  EXPECT_EQ(entry.value("Name"), "Rally Champions");
  EXPECT_EQ(entry.value("Icon"), dir + "/game/icon.png");
  EXPECT_EQ(entry.value("Path"), dir);
  EXPECT_EQ(run_exec(entry.value("Exec")), "v1\n");

  EXPECT_EQ(builder::platform::uninstall_entries_path(), ini_file());
  // Exactly these eight value names are expected, with no extras.
  EXPECT_EQ(ini_names(ini_file()),
            (QStringList{"DisplayIcon", "DisplayName", "DisplayVersion", "InstallLocation",
                         "NoModify", "NoRepair", "Publisher", "UninstallString"}));
  QSettings ini(ini_file(), QSettings::IniFormat);
  ini.beginGroup(kKey);
  EXPECT_EQ(ini.value("DisplayName").toString(), "Rally Champions");
  EXPECT_EQ(ini.value("DisplayVersion").toString(), "1.2.3");
  EXPECT_EQ(ini.value("DisplayIcon").toString(), dir + "/skarnbolt-rally");
  EXPECT_EQ(ini.value("Publisher").toString(), "skarnbolt-port");
  EXPECT_EQ(ini.value("InstallLocation").toString(), dir);
  EXPECT_EQ(ini.value("NoModify").toInt(), 1);
  EXPECT_EQ(ini.value("NoRepair").toInt(), 1);
  // The command deletes only what install wrote: the executable, both DLLs and the game folder.
  // rmdir without /s then removes the install folder only if nothing else is left in it, and
  // finally the shortcut and the registry key are deleted.
  EXPECT_EQ(ini.value("UninstallString").toString(),
            "cmd.exe /c del /q \"" + dir + "\\skarnbolt-rally\" \"" + dir + "\\libEGL.dll\" \"" +
                dir + "\\libGLESv2.dll\" & rmdir /s /q \"" + dir + "\\game\" & rmdir \"" + dir +
                "\" & del /q \"" + desktop_file() +
                "\" & reg delete \"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
                "\\skarnbolt-rally\" /f");
}

// A reinstall replaces the executable, DLLs and game data. It drops stale files under game/ but
// keeps files the user put beside them, such as saves.dat.
TEST_F(InstallTest, ReinstallReplacesExecutableDllsAndGameData) {
  const QString build = base + "/build";
  QString error;
  ASSERT_FALSE(builder::install(make_build(build, rally_game(), "v1"), error).isEmpty());
  put_file(installed() + "/saves.dat", "progress");
  put_file(installed() + "/game/assets/stale.trk", "gone after the reinstall");

  builder::Game newer = rally_game();
  newer.version = "1.3 beta";
  ASSERT_FALSE(builder::install(make_build(build, newer, "v2"), error).isEmpty())
      << error.toStdString();
  EXPECT_EQ(file_bytes(installed() + "/skarnbolt-rally"), exe_script("v2"));
  EXPECT_TRUE(executable_by_all(installed() + "/skarnbolt-rally"));
  EXPECT_EQ(file_bytes(installed() + "/libGLESv2.dll"), "libGLESv2.dll v2");
  EXPECT_EQ(files_below(installed() + "/game"), game_files());
  EXPECT_EQ(file_bytes(installed() + "/game/assets/tracks/alps.trk"), "alps v2");
  EXPECT_EQ(file_bytes(installed() + "/saves.dat"), "progress");
  EXPECT_EQ(run_exec(desktop_entry(desktop_file()).value("Exec")), "v2\n");
  QSettings ini(ini_file(), QSettings::IniFormat);
  // DisplayVersion keeps only "1.3" of "1.3 beta".
  EXPECT_EQ(ini.value(kKey + "/DisplayVersion").toString(), "1.3");
}

// The fourth make_build argument set to false leaves the DLLs out of the build, and install does
// not create them.
TEST_F(InstallTest, InstallsWithoutTheGraphicsDlls) {
  QString error;
  const QString dir =
      builder::install(make_build(base + "/build", rally_game(), "v1", false), error);
  ASSERT_EQ(dir, installed()) << error.toStdString();
  EXPECT_TRUE(QFileInfo::exists(dir + "/skarnbolt-rally"));
  EXPECT_FALSE(QFileInfo::exists(dir + "/libEGL.dll"));
  EXPECT_FALSE(QFileInfo::exists(dir + "/libGLESv2.dll"));
}

TEST_F(InstallTest, ShortcutThatCannotBeMadeIsNoFailure) {
  // The applications folder would have to be made below a file.
  put_file(base + "/data-file", "");
  // XDG_DATA_HOME names a plain file, so the applications folder cannot be made. Install still
  // succeeds with an empty error and still writes the uninstall entry.
  qputenv("XDG_DATA_HOME", (base + "/data-file").toUtf8());
  QString error;
  EXPECT_EQ(builder::install(make_build(base + "/build", rally_game()), error), installed());
  EXPECT_TRUE(error.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(base + "/data-file/applications"));
  QSettings ini(ini_file(), QSettings::IniFormat);
  EXPECT_EQ(ini.value(kKey + "/DisplayName").toString(), "Rally Champions");
}

TEST_F(InstallTest, ShortcutStartsTheGameFromAFolderWithShellCharacters) {
  // The folder contains $, backticks, both kinds of quotes, a backslash and a percent sign. Exec
  // must quote the path so that sh runs the game from it unchanged.
  const QString local = base + "/odd folder $HOME `x` \"q\" 'a' \\b 100%";
  qputenv("LOCALAPPDATA", local.toUtf8());
  QString error;
  const QString dir = builder::install(make_build(base + "/build", rally_game()), error);
  ASSERT_EQ(dir, local + "/Programs/skarnbolt-port/rally") << error.toStdString();
  const auto entry = desktop_entry(desktop_file());
  EXPECT_EQ(run_exec(entry.value("Exec")), "v1\n") << entry.value("Exec").toStdString();
  EXPECT_EQ(entry.value("Icon"), dir + "/game/icon.png");
}

TEST_F(InstallTest, EmptyLocalAppDataInstallsBelowHome) {
  // An empty LOCALAPPDATA falls back to home, the same as when it is unset.
  qputenv("LOCALAPPDATA", "");
  QString error;
  EXPECT_EQ(builder::install(make_build(base + "/build", rally_game()), error),
            home + "/Programs/skarnbolt-port/rally");
}

// export_folder writes into the given folder. export_portable makes "Rally Champions" inside the
// given parent and returns that path. Both get the same files, with or without the DLLs.
TEST_F(InstallTest, ExportsWriteTheGameFolder) {
  for (const bool dlls : {true, false}) {
    SCOPED_TRACE(dlls ? "with DLLs" : "without DLLs");
    const builder::BuiltGame game = make_build(base + "/build", rally_game(), "v1", dlls);
    const QString out = base + (dlls ? "/out-dlls" : "/out-plain");
    QString error;
    ASSERT_TRUE(builder::export_folder(game, out + "/folder", error)) << error.toStdString();
    EXPECT_EQ(builder::export_portable(game, out + "/parent", error),
              out + "/parent/Rally Champions");
    for (const QString& dir : {out + "/folder", out + "/parent/Rally Champions"}) {
      QStringList expected = {"skarnbolt-rally"};
      if (dlls)
        expected << "libEGL.dll"
                 << "libGLESv2.dll";
      for (const QString& file : game_files()) expected << "game/" + file;
      expected.sort();
      EXPECT_EQ(files_below(dir), expected);
      EXPECT_TRUE(executable_by_all(dir + "/skarnbolt-rally"));
    }
  }
  // Neither export touches the user's Start menu or uninstall entries.
  EXPECT_FALSE(QFileInfo::exists(desktop_file()));
  EXPECT_FALSE(QFileInfo::exists(ini_file()));
}

TEST_F(InstallTest, GameDataCopiesAsFoundAndDropsStaleFiles) {
  builder::BuiltGame game = make_build(base + "/build", rally_game());
  const QString out = base + "/out";
  put_file(out + "/game/lib/old.bin", "from an earlier export");
  put_file(out + "/game/unknown/file", "from an earlier export");
  put_file(out + "/notes.txt", "the user's");

  // No assets folder, an empty lib folder and no icon: empty folders stand in for all three.
  QDir(game.data_dir + "/assets").removeRecursively();
  QDir(game.data_dir + "/lib").removeRecursively();
  // Deleting lib and recreating it leaves the build with an empty lib folder.
  QDir().mkpath(game.data_dir + "/lib");
  QFile::remove(game.data_dir + "/icon.png");
  QString error;
  ASSERT_TRUE(builder::export_folder(game, out, error)) << error.toStdString();
  // files_below lists files only, so the empty game folders do not show here. notes.txt beside the
  // game survives, and game/lib/old.bin is gone.
  EXPECT_EQ(files_below(out),
            (QStringList{"libEGL.dll", "libGLESv2.dll", "notes.txt", "skarnbolt-rally"}));
  for (const char* folder : {"/game/lib", "/game/assets", "/game/icon.png"})
    EXPECT_TRUE(QFileInfo(out + folder).isDir()) << folder;
  EXPECT_FALSE(QFileInfo::exists(out + "/game/unknown"));

  // The next export puts the icon file where that folder stood.
  game = make_build(base + "/build", rally_game(), "v2");
  // The rebuilt v2 data has icon.png again, and the export replaces the folder of that name with
  // the file.
  ASSERT_TRUE(builder::export_folder(game, out, error)) << error.toStdString();
  EXPECT_EQ(file_bytes(out + "/game/icon.png"), "png v2");
}

TEST_F(InstallTest, FailuresNameTheFolder) {
  const QString build = base + "/build";
  put_file(base + "/file", "");
  struct Case {
    const char* name;
    std::function<void()> spoil;
    QString destination;
    QString error;
  };
  // The "no destination" case shows the error is built from the empty path, leaving nothing after
  // "into ".
  const std::vector<Case> cases = {
      {"destination below a file",
       {},
       base + "/file/out",
       "Cannot make the folder " + base + "/file/out: Not a directory"},
      {"destination is a file",
       {},
       base + "/file",
       "Cannot make the folder " + base + "/file: a file of that name is in the way"},
      {"no executable", [&] { QFile::remove(build + "/bin/skarnbolt-rally"); }, base + "/a",
       "Cannot copy the game into " + base + "/a"},
      {"a DLL blocked by a folder", [&] { put_file(base + "/c/libGLESv2.dll/inside", ""); },
       base + "/c", "Cannot copy libGLESv2.dll into " + base + "/c"},
      {"no destination", {}, "", "Cannot copy the game into "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const builder::BuiltGame game = make_build(build, rally_game());
    // spoil runs after make_build has written this case's build, so the deleted executable or the
    // blocking folder is still there when the export runs.
    if (c.spoil) c.spoil();
    QString error;
    EXPECT_FALSE(builder::export_folder(game, c.destination, error));
    EXPECT_EQ(error, c.error);
  }

  QString error;
  const builder::BuiltGame game = make_build(build, rally_game());
  // An empty parent joins to "/Rally Champions" at the filesystem root. The export fails and
  // nothing is left there.
  EXPECT_EQ(builder::export_portable(game, "", error), QString());
  EXPECT_EQ(error, "Cannot copy the game into /Rally Champions");
  EXPECT_FALSE(QFileInfo::exists("/Rally Champions"));
  // With LOCALAPPDATA naming a file, making the install folder fails, and neither the shortcut nor
  // the uninstall entry is written.
  qputenv("LOCALAPPDATA", (base + "/file").toUtf8());
  EXPECT_EQ(builder::install(game, error), QString());
  EXPECT_EQ(error, "Cannot make the folder " + base +
                       "/file/Programs/skarnbolt-port/rally: Not a directory");
  EXPECT_FALSE(QFileInfo::exists(desktop_file()));
  EXPECT_FALSE(QFileInfo::exists(ini_file()));
}

}  // namespace
