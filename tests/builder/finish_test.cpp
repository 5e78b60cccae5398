// The last step of a build for every target, driven on a hand-made build folder: the Switch
// file, the Android package on a device (through an adb stand-in) or saved, and the Windows game
// installed, exported or saved portable.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "builder/job.hpp"
#include "builder/paths.hpp"
#include "support/adb_stub.hpp"
#include "support/built_game.hpp"
#include "support/test_support.hpp"

namespace {

using namespace testing_support;
using Devices = std::vector<std::pair<std::string, std::string>>;
using Calls = std::vector<std::vector<std::string>>;

struct World : ::testing::Environment {
  void SetUp() override {
    // QCoreApplication keeps references to argc and argv for as long as it lives, so they are
    // statics that outlive app.
    static int argc = 1;
    static char arg0[] = "builder_finish_test";
    static char* argv[] = {arg0, nullptr};
    app = std::make_unique<QCoreApplication>(argc, argv);
    temp = std::make_unique<TempDir>();
    // Points the builder's data root at the temporary folder, which stays in place until TearDown.
    builder::set_data_root(QString::fromStdString(temp->path().string()));
  }
  void TearDown() override {
    // The folder is released before the application, the reverse of the order SetUp made them in.
    temp.reset();
    app.reset();
  }
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<TempDir> temp;
};
// Registering the environment from a namespace-scope initialiser makes it run before
// RUN_ALL_TESTS; gtest takes ownership of the World, and the pointer is kept only to force that
// initialisation.
[[maybe_unused]] auto* const g_world = ::testing::AddGlobalTestEnvironment(new World);

// What one call of finish gave.
struct Outcome {
  // Holds finish's return value; message, result_path and error are filled through its
  // out-parameters.
  bool ok = false;
  QString message;
  QString result_path;
  QString error;
  QStringList statuses;  // of the progress signals, in order
  QStringList lines;     // of the log
};

// Every test gets its own home, download folder, LOCALAPPDATA and a build folder holding the
// outputs of all three targets.
class FinishTest : public ::testing::Test {
 protected:
  // The environment variables are set before anything runs, so every folder the builder derives
  // from HOME, XDG_* or LOCALAPPDATA falls inside this test's temporary folder. Making Downloads
  // also makes home.
  void SetUp() override {
    base = QString::fromStdString(temp.path().string());
    home = base + "/home";
    QDir().mkpath(downloads());
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    qputenv("LOCALAPPDATA", (base + "/local").toUtf8());
    make_build(build(), rally_game());
    // The APK and NRO outputs hold only their target's name as content, so file_bytes shows which
    // output was copied where.
    put_file(build() + "/bin/skarnbolt-rally.apk", "apk");
    put_file(build() + "/bin/skarnbolt-rally.nro", "nro");
  }

  QString build() const { return base + "/build"; }
  QString sdk() const { return base + "/sdk"; }
  // No file exists here until attach writes the stub, which AndroidWithoutAdbSaves relies on.
  QString adb() const { return sdk() + "/platform-tools/adb"; }
  QString apk() const { return build() + "/bin/skarnbolt-rally.apk"; }
  QString downloads() const { return home + "/Downloads"; }
  // The saved file is named after the game's display name, not after the build output.
  QString saved_apk() const { return downloads() + "/Rally Champions.apk"; }

  // An adb that lists `devices` and exits with `code` from install.
  void attach(const Devices& devices, int code = 0) {
    write_adb_stub(adb().toStdString(), adb_listing(devices), code);
  }
  // Reads back the argument lists the stub recorded, one list per call.
  Calls adb_calls() const { return testing_support::adb_calls(adb().toStdString()); }

  // An empty output selects the default destination: Downloads for an APK and LOCALAPPDATA for a
  // Windows install. For Switch it is an error.
  builder::Request request(bool android, bool switch_, bool install, const QString& output) {
    builder::Request r;
    r.apk = base + "/game.apk";
    r.game = rally_game();
    r.android = android;
    r.switch_ = switch_;
    r.install = install;
    r.output = output;
    return r;
  }

  // Both signals are connected before finish is called, so every status and log line emitted
  // during the call is collected. The lambdas capture outcome by reference, and job is destroyed
  // when this function returns.
  Outcome finish(builder::Request r) {
    builder::Job job(std::move(r));
    job.build_dir = build();
    job.sdk = sdk();
    Outcome outcome;
    // Only the status text is kept. The fraction and the qint64 argument are dropped.
    QObject::connect(&job, &builder::Job::progress,
                     [&](double, const QString& status, qint64) { outcome.statuses << status; });
    QObject::connect(&job, &builder::Job::log_line,
                     [&](const QString& line) { outcome.lines << line; });
    outcome.ok = job.finish(outcome.message, outcome.result_path, outcome.error);
    return outcome;
  }

  // temp is a member, built before SetUp runs, so each test starts in its own folder.
  TempDir temp;
  QString base;
  QString home;
};

// The older file at output is overwritten with the NRO bytes, and exactly one status is emitted.
TEST_F(FinishTest, SwitchCopiesTheHomebrewToOutput) {
  const QString output = base + "/sd/rally.nro";
  put_file(output, "an older build");
  const Outcome out = finish(request(false, true, false, output));
  ASSERT_TRUE(out.ok) << out.error.toStdString();
  EXPECT_EQ(file_bytes(output), "nro");
  EXPECT_EQ(out.result_path, output);
  EXPECT_EQ(out.message, "The Nintendo Switch homebrew was saved:\n" + output +
                             "\n\nCopy it into the folder switch on the SD card and start it "
                             "from the Homebrew Menu.");
  EXPECT_EQ(out.statuses, QStringList{"Saving"});
}

// An empty output and a path below an ordinary file both fail. The error is "Cannot write "
// followed by the path, which for the empty output leaves just "Cannot write ".
TEST_F(FinishTest, SwitchFailsWithoutAWritableOutput) {
  put_file(base + "/file", "");
  for (const QString& output : {QString(), base + "/file/rally.nro"}) {
    const Outcome out = finish(request(false, true, false, output));
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "Cannot write " + output);
    EXPECT_TRUE(out.result_path.isEmpty());
  }
}

// The device used is the first one in listing order whose state is "device"; "offline" and
// "unauthorized" entries are skipped. For example, in the last case ZY22 is picked after two
// skipped entries. With no usable device, the APK goes to output, or to Downloads when output is
// empty.
TEST_F(FinishTest, AndroidInstallsOnTheFirstAuthorizedDeviceOrSaves) {
  const QString installed = "Rally Champions is installed on the Android device.";
  const QString saved = "No Android device is connected, so the APK was saved:\n";
  struct Case {
    const char* name;
    Devices devices;
    QString output;
    std::string serial;  // the device installed on, or empty when the APK is saved
    QString saved_to;
  };
  const std::vector<Case> cases = {
      {"no device", {}, "", "", saved_apk()},
      {"one device", {{"emulator-5554", "device"}}, "", "emulator-5554", ""},
      {"two devices", {{"R58M20ABC", "device"}, {"emulator-5554", "device"}}, "", "R58M20ABC", ""},
      {"unauthorized", {{"R58M20ABC", "unauthorized"}}, "", "", saved_apk()},
      {"unauthorized, output",
       {{"R58M20ABC", "unauthorized"}},
       base + "/out/r.apk",
       "",
       base + "/out/r.apk"},
      {"offline and unauthorized before a device",
       {{"emulator-5554", "offline"}, {"R58M20ABC", "unauthorized"}, {"ZY22", "device"}},
       "",
       "ZY22",
       ""},
  };
  // Each case rewrites the stub and deletes the previous call log and saved APK, so one case
  // cannot see another's results.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    attach(c.devices);
    QFile::remove(QString::fromStdString(adb_calls_file(adb().toStdString()).string()));
    QFile::remove(saved_apk());
    // Gives the "unauthorized, output" case an existing parent folder for its output.
    QDir().mkpath(base + "/out");
    const Outcome out = finish(request(true, false, true, c.output));
    ASSERT_TRUE(out.ok) << out.error.toStdString();
    QStringList statuses = {"Finishing the Android package"};
    if (!c.serial.empty()) {
      // Exactly one recorded call: install with -r on the built APK from build/bin, addressed to
      // the chosen serial with -s.
      EXPECT_EQ(adb_calls(), (Calls{{"-s", c.serial, "install", "-r", apk().toStdString()}}));
      EXPECT_EQ(out.message, installed);
      EXPECT_TRUE(out.result_path.isEmpty());
      EXPECT_FALSE(QFileInfo::exists(saved_apk()));
      // A successful install adds a second status that names the serial.
      statuses << "Installing on " + QString::fromStdString(c.serial);
    } else {
      // When the APK is saved, no install call is made and result_path names the saved file.
      EXPECT_EQ(adb_calls(), Calls{});
      EXPECT_EQ(file_bytes(c.saved_to), "apk");
      EXPECT_EQ(out.result_path, c.saved_to);
      EXPECT_EQ(out.message, saved + c.saved_to);
    }
    EXPECT_EQ(out.statuses, statuses);
  }
}

// Without an adb file under sdk, finish saves the APK with the same message as when no device is
// connected.
TEST_F(FinishTest, AndroidWithoutAdbSaves) {
  const Outcome out = finish(request(true, false, true, ""));
  ASSERT_TRUE(out.ok) << out.error.toStdString();
  EXPECT_EQ(out.message, "No Android device is connected, so the APK was saved:\n" + saved_apk());
  EXPECT_EQ(file_bytes(saved_apk()), "apk");
}

// Downloads is removed entirely, and saving has to recreate it.
TEST_F(FinishTest, AndroidSaveMakesAMissingDownloadFolder) {
  QDir(downloads()).removeRecursively();
  const Outcome out = finish(request(true, false, false, ""));
  ASSERT_TRUE(out.ok) << out.error.toStdString();
  EXPECT_EQ(file_bytes(saved_apk()), "apk");
}

// The stub's install exits with 1. The recorded calls show a single install attempt, and the APK
// is not saved as a fallback.
TEST_F(FinishTest, AndroidInstallFailureIsReported) {
  attach({{"emulator-5554", "device"}}, 1);
  const Outcome out = finish(request(true, false, true, ""));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error,
            "Installing on the device failed (see the log). An older version signed with another "
            "key has to be uninstalled first.");
  EXPECT_EQ(adb_calls().size(), 1u);
  EXPECT_FALSE(QFileInfo::exists(saved_apk()));
}

// install is false in all three runs, so adb is never called even though a device is attached. The
// runs cover the default destination over an older file, a chosen output, and a failing copy.
TEST_F(FinishTest, AndroidWithoutInstallSavesWithoutAskingAdb) {
  attach({{"emulator-5554", "device"}});
  put_file(saved_apk(), "an older build");
  Outcome out = finish(request(true, false, false, ""));
  ASSERT_TRUE(out.ok) << out.error.toStdString();
  EXPECT_EQ(file_bytes(saved_apk()), "apk");
  EXPECT_EQ(out.result_path, saved_apk());
  EXPECT_EQ(out.message, "The APK was saved:\n" + saved_apk());
  EXPECT_EQ(out.statuses, QStringList{"Finishing the Android package"});

  const QString output = base + "/chosen/Rally.apk";
  QDir().mkpath(base + "/chosen");
  out = finish(request(true, false, false, output));
  ASSERT_TRUE(out.ok) << out.error.toStdString();
  EXPECT_EQ(file_bytes(output), "apk");
  EXPECT_EQ(out.message, "The APK was saved:\n" + output);
  EXPECT_EQ(adb_calls(), Calls{});

  // With the build's APK gone the copy fails, and the error names the destination, not the missing
  // source.
  QFile::remove(apk());
  out = finish(request(true, false, false, output));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "Cannot write " + output);
}

// With both targets set, the output receives the APK bytes and only the Android status is emitted.
TEST_F(FinishTest, AndroidWinsWhenBothTargetsAreAsked) {
  const QString output = base + "/both.apk";
  const Outcome out = finish(request(true, true, false, output));
  ASSERT_TRUE(out.ok) << out.error.toStdString();
  EXPECT_EQ(file_bytes(output), "apk");
  EXPECT_EQ(out.message, "The APK was saved:\n" + output);
  EXPECT_EQ(out.statuses, QStringList{"Finishing the Android package"});
}

// There are three Windows modes. With install set, the game goes below
// LOCALAPPDATA/Programs/skarnbolt-port and gets a desktop entry. With export_folder set, output
// itself becomes the game folder. With neither, a folder named after the game is made inside
// output.
TEST_F(FinishTest, WindowsInstallsExportsOrSaves) {
  const QString installed = base + "/local/Programs/skarnbolt-port/rally";
  Outcome out = finish(request(false, false, true, ""));
  ASSERT_TRUE(out.ok) << out.error.toStdString();
  EXPECT_EQ(out.result_path, installed);
  EXPECT_EQ(out.message, "Rally Champions is installed: find it in the Start menu.");
  EXPECT_EQ(out.statuses, QStringList{"Installing"});
  EXPECT_EQ(file_bytes(installed + "/skarnbolt-rally"), exe_script("v1"));
  // On this platform the Start menu shortcut is a .desktop file under XDG_DATA_HOME.
  EXPECT_TRUE(QFileInfo::exists(home + "/.local/share/applications/Rally Champions.desktop"));

  builder::Request launcher = request(false, false, false, base + "/launcher/games/rally");
  launcher.export_folder = true;
  out = finish(launcher);
  ASSERT_TRUE(out.ok) << out.error.toStdString();
  EXPECT_EQ(out.result_path, base + "/launcher/games/rally");
  EXPECT_EQ(out.message, "The game was saved:\n" + base + "/launcher/games/rally");
  EXPECT_EQ(out.statuses, QStringList{"Saving"});
  EXPECT_EQ(file_bytes(base + "/launcher/games/rally/game/icon.png"), "png v1");

  out = finish(request(false, false, false, base + "/saved"));
  ASSERT_TRUE(out.ok) << out.error.toStdString();
  // For a portable save, result_path is output plus "/Rally Champions", not output itself.
  EXPECT_EQ(out.result_path, base + "/saved/Rally Champions");
  EXPECT_EQ(out.message, "The game was saved:\n" + base + "/saved/Rally Champions");
  EXPECT_TRUE(QFileInfo::exists(base + "/saved/Rally Champions/skarnbolt-rally"));
}

// Making a folder below a plain file fails with the system's reason appended. Deleting the
// executable makes the install copy fail while the data copy still runs.
TEST_F(FinishTest, WindowsFailureKeepsTheResultPathEmpty) {
  put_file(base + "/file", "");
  builder::Request launcher = request(false, false, false, base + "/file/rally");
  launcher.export_folder = true;
  Outcome out = finish(launcher);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "Cannot make the folder " + base + "/file/rally: Not a directory");
  EXPECT_TRUE(out.result_path.isEmpty());

  QFile::remove(build() + "/bin/skarnbolt-rally");
  out = finish(request(false, false, true, ""));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error,
            "Cannot copy the game into " + base + "/local/Programs/skarnbolt-port/rally");
  EXPECT_TRUE(out.result_path.isEmpty());
  // The game data is still copied after the executable failed.
  EXPECT_EQ(file_bytes(base + "/local/Programs/skarnbolt-port/rally/game/icon.png"), "png v1");
}

// The message names only the folder or file; the log says which copy failed and why.
TEST_F(FinishTest, AFailedCopyLeavesTheSystemsReasonInTheLog) {
  // A plain file at out/game blocks the export's data copy. A plain file at base/file blocks the
  // Switch and Android writes below it.
  put_file(base + "/out/game", "a file where the game's folder belongs");
  put_file(base + "/file", "");
  builder::Request exported = request(false, false, false, base + "/out");
  exported.export_folder = true;
  struct Case {
    const char* name;
    builder::Request request;
    QString error;
    QString copied_to;  // the target of the first failed copy
  };
  const std::vector<Case> cases = {
      {"Windows export", exported, "Cannot copy the game into " + base + "/out",
       base + "/out/game/lib/game.bin"},
      {"Switch", request(false, true, false, base + "/file/rally.nro"),
       "Cannot write " + base + "/file/rally.nro", base + "/file/rally.nro"},
      {"Android", request(true, false, false, base + "/file/rally.apk"),
       "Cannot write " + base + "/file/rally.apk", base + "/file/rally.apk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = finish(c.request);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, c.error);
    // Exactly one log line must name the failed destination. It has to start with the build-side
    // source and end with the system's reason.
    const QStringList notes = out.lines.filter(" to " + c.copied_to + ": ");
    ASSERT_EQ(notes.size(), 1) << out.lines.join('\n').toStdString();
    EXPECT_TRUE(notes[0].startsWith("Cannot copy " + base + "/build/")) << notes[0].toStdString();
    EXPECT_TRUE(notes[0].endsWith("Not a directory")) << notes[0].toStdString();
  }
}

// Cancelling while adb lists the devices or installs ends with "Cancelled" and saves nothing.
TEST_F(FinishTest, CancelDuringAdbEndsCancelled) {
  // Each step hangs in turn; the test relies on finish returning as soon as cancel is seen, rather
  // than after the 20 second sleep.
  for (const char* step : {"devices", "install"}) {
    SCOPED_TRACE(step);
    QDir().mkpath(sdk() + "/platform-tools");
    // The step named by `step` hangs; the other answers at once.
    const QByteArray script =
        QByteArray("#!/bin/sh\n") + "if [ \"$1\" = devices ]; then\n" +
        (QByteArray(step) == "devices" ? "  exec sleep 20\n" : "") +
        "  printf 'List of devices attached\\nemulator-5554\\tdevice\\n'; exit 0\n"
        "fi\nexec sleep 20\n";
    put_file(adb(), script);
    // The stub has to be executable for the job to start it.
    QFile::setPermissions(adb(), QFile::permissions(adb()) | QFile::ExeOwner);
    QFile::remove(saved_apk());

    builder::Job job(request(true, false, true, ""));
    job.build_dir = build();
    job.sdk = sdk();
    QObject::connect(&job, &builder::Job::log_line, [&](const QString& line) {
      // Log lines starting with "$ " echo a command, and splitting on spaces finds the step among
      // its arguments. cancel is therefore set just after the hanging command is logged.
      if (line.startsWith("$ ") && line.split(' ').contains(step)) job.cancel = true;
    });
    QString message, result_path, error;
    EXPECT_FALSE(job.finish(message, result_path, error));
    // A cancelled finish reports exactly "Cancelled" and does not fall back to saving the APK.
    EXPECT_EQ(error, "Cancelled");
    EXPECT_TRUE(result_path.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(saved_apk()));
  }
}

}  // namespace
