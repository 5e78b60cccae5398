// Real builds of the test port from the window, through a seeded tool cache: the five build
// entries with their dialogs, a build to "Done", Cancel, and a close during a build.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QToolButton>

#include "builder/paths.hpp"
#include "builder/window.hpp"
#include "support/gui.hpp"
#include "support/job_runner.hpp"
#include "support/tool_cache.hpp"

using namespace testing_support;

namespace {

// Makes the test port's configure step wait for <build>/release-hold, then fail.
class Hold {
 public:
  // Sets the fault in this process's environment, so every build started while this object lives
  // inherits it, until the destructor unsets it.
  Hold() { qputenv("SKARNBOLT_TEST_PORT_FAULT", "configure-hold"); }
  // Unsets the fault first, so that no build started from here on is held. It then writes
  // release-hold into each target folder, so that a configure step still waiting goes on and
  // fails. It waits for the build folder to go idle, and only then removes the files, so that a
  // later Hold in the same cache starts held again.
  ~Hold() {
    qunsetenv("SKARNBOLT_TEST_PORT_FAULT");
    const fs::path build = fs::path(builder::cache_dir().toStdString()) / "build";
    // Writes only into target folders that already exist under the build folder.
    for (const char* target : {"windows", "android-arm64", "switch", "host"})
      if (fs::exists(build / target)) write_text(build / target / "release-hold", "");
    wait_for_idle(build);
    for (const char* target : {"windows", "android-arm64", "switch", "host"})
      fs::remove(build / target / "release-hold");
  }
};

// Each test gets a shown window with the test game open, made from an apk in the test's own
// temporary folder. The tool cache is shared by the whole process and is seeded only once.
class WindowBuild : public testing::Test {
 protected:
  void SetUp() override {
    // Seeded once, inside a test: a failure in a suite's shared set-up would leave its tests
    // reported as skipped, and a skip passes.
    static const bool seeded = seed_tool_cache(builder::cache_dir().toStdString(), true, true);
    // An ASSERT in SetUp ends this test as failed, so an unseeded cache fails every test instead
    // of skipping it.
    ASSERT_TRUE(seeded) << "the tool cache could not be seeded";
    apk_ = dir_ / "pinball.apk";
    make_apk(apk_, "pinball");
    window_.show();
    window_.open_apk(qpath(apk_));
    // Every test here builds the opened game, so a negative game_index ends the set-up as failed.
    ASSERT_GE(window_.game_index, 0);
  }

  // Waits for the running build to end; the window then holds no Job.
  void wait_for_end() { QTRY_VERIFY_WITH_TIMEOUT(window_.job.isNull(), 300000); }

  // Members are built in declaration order, so the application exists before the window. The
  // window, declared last, is destroyed first, before the temporary folder and the application.
  QApplication& app_ = gui_app();
  TempDir dir_;
  fs::path apk_;
  builder::Window window_;
};

// The build menu's entries, separators left out.
QList<QAction*> entries(const builder::Window& window) {
  // Keeps menu order without the separators, so entries(window)[1] is the menu's action 2 and
  // entries(window)[3] is its action 5.
  QList<QAction*> actions;
  for (QAction* action : window.build_button->menu()->actions())
    if (!action->isSeparator()) actions.append(action);
  return actions;
}

TEST_F(WindowBuild, TheMenuHoldsFourEntriesBetweenSeparators) {
  const QList<QAction*> actions = window_.build_button->menu()->actions();
  // Six actions: four entries, with separators at positions 1 and 4.
  ASSERT_EQ(actions.size(), 6);
  EXPECT_EQ(actions[0]->text(), QString::fromUtf8("Build only (save the game to a folder)…"));
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), "Build for Android (install on a connected device)");
  EXPECT_EQ(actions[3]->text(), QString::fromUtf8("Build Android APK only…"));
  EXPECT_TRUE(actions[4]->isSeparator());
  EXPECT_EQ(actions[5]->text(), QString::fromUtf8("Build for Nintendo Switch (homebrew)…"));
  // MenuButtonPopup gives the button a main part that builds at once and an arrow that opens this
  // menu.
  EXPECT_EQ(window_.build_button->popupMode(), QToolButton::MenuButtonPopup);
  EXPECT_EQ(window_.build_button->minimumWidth(), 150);
}

// For each entry with a dialog, a cancelled dialog is checked to start nothing. Each entry then
// starts a held build with the case's answer, the request is checked, and the build is cancelled.
TEST_F(WindowBuild, EachEntryAsksForItsPlaceAndACancelledDialogBuildsNothing) {
  const QString home = qpath(gui_home().path());
  // One row per entry. Entry -1, the main part, installs with no dialog. Entry 0 asks for a
  // folder, starting at home, and is answered with home/Games. Entries 2 and 3 propose a file in
  // Downloads and are answered with another name there.
  const struct {
    int entry;  // -1: the button's main part
    bool android, install, switch_;
    const char* caption;  // empty: no dialog
    QString proposed;     // the file the dialog proposes, or the folder it starts in
    QString filter;
    QString answer;
  } cases[] = {
      {-1, false, true, false, "", "", "", ""},
      {0, false, false, false, "Choose where to save the game", home, "", home + "/Games"},
      {1, true, true, false, "", "", "", ""},
      {2, true, false, false, "Save the Android package", downloads() + "/Pinball Nights.apk",
       "Android packages (*.apk)", downloads() + "/pinball.apk"},
      {3, false, false, true, "Save the Nintendo Switch homebrew",
       downloads() + "/skarnbolt-pinball.nro", "Switch homebrew (*.nro)",
       downloads() + "/pinball.nro"},
  };
  // The folder answer must exist, or the directory dialog could not pick it.
  QDir().mkpath(home + "/Games");
  for (const auto& c : cases) {
    // Labels each failure with the entry number of the case that produced it.
    SCOPED_TRACE(c.entry);
    const auto trigger = [&] {
      if (c.entry < 0)
        window_.build_button->click();
      else
        entries(window_)[c.entry]->trigger();
    };
    // The inner handler copies the answer because the outer lambda's parameter dies when it
    // returns. It holds c by reference, which lives for the whole iteration.
    const auto dialog = [&](const QString& answer) {
      return [&c, answer](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), c.caption);
        // An empty filter marks the folder dialog; the file dialogs have a name filter and propose
        // a file to save.
        if (c.filter.isEmpty()) {
          EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
          EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
          EXPECT_EQ(dialog->directory().absolutePath(), c.proposed);
        } else {
          EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
          EXPECT_EQ(dialog->selectedFiles(), QStringList{c.proposed});
          EXPECT_EQ(dialog->nameFilters(), QStringList{c.filter});
        }
        pick(modal, answer);
      };
    };

    // A caption whose first character is not the terminator means this entry opens a dialog.
    // Entries without a dialog skip the cancel pass.
    if (*c.caption) {
      ModalAnswers cancel({dialog(QString())});
      trigger();
      // No handler left waiting shows that the dialog opened and was answered.
      EXPECT_EQ(cancel.waiting(), 0u);
      EXPECT_TRUE(window_.job.isNull());
      EXPECT_TRUE(window_.progress_panel->isHidden());
      EXPECT_TRUE(window_.build_button->isEnabled());
    }

    // Made before the trigger, so the build waits in configure and window_.job stays set while the
    // request is inspected. It is released when the iteration ends.
    Hold hold;
    ModalAnswers answer(*c.caption ? std::deque<std::function<void(QWidget*)>>{dialog(c.answer)}
                                   : std::deque<std::function<void(QWidget*)>>{});
    trigger();
    ASSERT_FALSE(window_.job.isNull());
    const builder::Request& request = window_.job->request;
    EXPECT_EQ(request.android, c.android);
    EXPECT_EQ(request.install, c.install);
    EXPECT_EQ(request.switch_, c.switch_);
    // For entries without a dialog, both the output and the case's answer are empty.
    EXPECT_EQ(request.output, c.answer);
    EXPECT_EQ(request.apk, qpath(apk_));
    EXPECT_EQ(request.game.id, "pinball");
    EXPECT_TRUE(request.default_mods);
    EXPECT_FALSE(request.export_folder);
    // True only for the main part's case, which installs without targeting Android.
    EXPECT_EQ(window_.play_possible, c.install && !c.android);
    window_.cancel_button->click();
    wait_for_end();
    // On failure, the last build log is printed with the wrong message.
    EXPECT_EQ(window_.message_label->text(), "Cancelled") << testing_support::last_build_log();
  }
}

// A game folder that cannot be made in the chosen folder is named, with the reason, before
// anything is built.
TEST_F(WindowBuild, SavingIntoAFolderWhereTheGameFolderCannotBeMadeFailsAtOnce) {
  const QString chosen = qpath(dir_ / "chosen");
  ASSERT_TRUE(QDir().mkpath(chosen));
  // A plain file stands where the game folder would be made.
  write_text(dir_ / "chosen" / "Pinball Nights", "a file in the way\n");
  const fs::path build = fs::path(builder::cache_dir().toStdString()) / "build" / "windows";
  // Removed first, so that its absence afterwards shows nothing was built.
  fs::remove_all(build);
  ModalAnswers answer({[&](QWidget* modal) { pick(modal, chosen); }});
  // Entry 0 is "Build only", whose folder dialog is answered with the chosen folder.
  entries(window_)[0]->trigger();
  EXPECT_EQ(answer.waiting(), 0u);
  wait_for_end();
  EXPECT_EQ(
      window_.message_label->text(),
      "Cannot make the folder " + chosen + "/Pinball Nights: a file of that name is in the way");
  EXPECT_FALSE(fs::exists(build));
}

TEST_F(WindowBuild, ChangedModBoxesGoIntoTheRequest) {
  ASSERT_FALSE(window_.mod_boxes.isEmpty());
  QStringList checked;
  // Flips the first box, so the checked set differs from the defaults.
  window_.mod_boxes[0]->setChecked(!window_.mod_boxes[0]->isChecked());
  // Collects the mod names in box order, since the request's list is compared in that order.
  for (const QCheckBox* box : window_.mod_boxes)
    if (box->isChecked()) checked.append(box->property("mod").toString());
  Hold hold;
  window_.build_button->click();
  ASSERT_FALSE(window_.job.isNull());
  EXPECT_FALSE(window_.job->request.default_mods);
  EXPECT_EQ(window_.job->request.mods, checked);
  window_.cancel_button->click();
  wait_for_end();
}

TEST_F(WindowBuild, BuildAndInstallRunsToDone) {
  // Leftover message and log text, which starting a build must clear and hide.
  window_.message_label->setText("old");
  window_.message_label->show();
  window_.log_view->setPlainText("old log");
  window_.build_button->click();
  ASSERT_FALSE(window_.job.isNull());
  EXPECT_EQ(window_.status_label->text(), "Starting");
  EXPECT_EQ(window_.progress_bar->value(), 0);
  EXPECT_TRUE(window_.eta_label->text().isEmpty());
  EXPECT_TRUE(window_.log_view->toPlainText().isEmpty());
  EXPECT_TRUE(window_.message_label->isHidden());
  EXPECT_FALSE(window_.progress_panel->isHidden());
  // The pages are disabled for as long as the build runs.
  EXPECT_FALSE(window_.pages->isEnabled());

  // Each report shows in thousandths, with its status and time-left text.
  int reports = 0;
  int mismatches = 0;
  // window_ is the context, so this connection goes when the window does. The check assumes the
  // window has already applied each report when this slot runs.
  QObject::connect(window_.job, &builder::Job::progress, &window_,
                   [&](double fraction, const QString& status, qint64 eta) {
                     ++reports;
                     // The bar runs 0 to 1000 and truncates. A fraction of 0.4567 must show 456.
                     if (window_.progress_bar->value() != static_cast<int>(1000 * fraction) ||
                         window_.status_label->text() != status ||
                         window_.eta_label->text() != builder::eta_text(eta))
                       ++mismatches;
                   });
  wait_for_end();
  EXPECT_GT(reports, 0);
  EXPECT_EQ(mismatches, 0);

  ASSERT_EQ(window_.status_label->text(), "Done")
      << window_.message_label->text().toStdString() << "\n"
      << testing_support::last_build_log();
  // 1000 is the top of the bar's range.
  EXPECT_EQ(window_.progress_bar->value(), 1000);
  EXPECT_FALSE(window_.message_label->text().isEmpty());
  EXPECT_FALSE(window_.message_label->isHidden());
  EXPECT_FALSE(window_.last_result.isEmpty());
  EXPECT_FALSE(window_.play_button->isHidden());
  EXPECT_FALSE(window_.folder_button->isHidden());
  EXPECT_TRUE(window_.cancel_button->isHidden());
  EXPECT_TRUE(window_.build_button->isEnabled());
  EXPECT_TRUE(window_.log_view->toPlainText().contains("Pinball Nights (2.0.3)"));
  // The chosen result folder holds the game's own folder.
  EXPECT_TRUE(fs::exists(fs::path(window_.last_result.toStdString()) / "skarnbolt-pinball"));
  // The build grew the cache, and the button says so once measured.
  QTRY_VERIFY(window_.clear_button->property("bytes").toLongLong() > 0);
}

// Makes the test port's configure step print 30,000 lines ("-- Flood line 1" and on).
struct Flood {
  // Sets the flood fault for builds started while this object lives; the destructor unsets it.
  Flood() { qputenv("SKARNBOLT_TEST_PORT_FAULT", "configure-flood"); }
  ~Flood() { qunsetenv("SKARNBOLT_TEST_PORT_FAULT"); }
};

// The whole flood goes to the log file, but the view keeps only the last 5000 lines.
TEST_F(WindowBuild, AFloodOfLogLinesKeepsTheLastInTheViewAndAllInTheFile) {
  Flood flood;
  window_.build_button->click();
  ASSERT_FALSE(window_.job.isNull());
  // Read now, because the window drops its Job once the build ends.
  const QString log = window_.job->log_path();
  wait_for_end();
  ASSERT_EQ(window_.status_label->text(), "Done") << window_.message_label->text().toStdString();
  const QStringList file = file_lines(log.toStdString());
  // Counts only the flood lines, so the build's other output does not change the total.
  EXPECT_EQ(file.filter(QRegularExpression("^-- Flood line \\d+$")).size(), 30000);
  // The view catches up within a few turns of the event loop and ends as the file ends.
  QTRY_COMPARE(window_.log_view->document()->lastBlock().text(), file.last());
  EXPECT_EQ(window_.log_view->blockCount(), 5000);
  // The view holds exactly the file's last 5000 lines. With 30,000 flood lines plus other output,
  // that is file.mid(size - 5000).
  EXPECT_EQ(window_.log_view->toPlainText().split('\n'), file.mid(file.size() - 5000));
}

// However many lines wait, the window takes at most 1,000 per turn, so that one turn of its
// event loop stays short. The event loop is kept from running until the whole flood waits.
TEST_F(WindowBuild, WaitingLogLinesReachTheViewAThousandPerTurnAtMost) {
  Flood flood;
  window_.build_button->click();
  ASSERT_FALSE(window_.job.isNull());
  QFile log(window_.job->log_path());
  const QByteArray last = "-- Flood line 30000\n";
  // Five minutes for the build to write its flood.
  QDeadlineTimer deadline(300000);
  bool flooded = false;
  while (!flooded && !deadline.hasExpired()) {
    // Opens the file once, then rereads it from the start on each pass.
    if (log.isOpen() || log.open(QIODevice::ReadOnly)) {
      log.seek(0);
      flooded = log.readAll().contains(last);
    }
    if (!flooded) QThread::msleep(50);  // polls the file, without the window's event loop
  }
  ASSERT_TRUE(flooded) << "the flood never reached the log file";
  // Starts from the view's size at the moment the whole flood is waiting.
  QList<int> counts{window_.log_view->blockCount()};
  QObject::connect(window_.log_view->document(), &QTextDocument::blockCountChanged,
                   [&counts](int count) { counts.append(count); });
  wait_for_end();
  ASSERT_EQ(window_.status_label->text(), "Done") << window_.message_label->text().toStdString();
  QTRY_COMPARE(window_.log_view->blockCount(), 5000);
  // Each change may add at most 1000 blocks. Drops, when the view trims itself to 5000, always
  // pass.
  for (qsizetype i = 1; i < counts.size(); ++i)
    EXPECT_LE(counts[i] - counts[i - 1], 1000) << "turn " << i;
}

TEST_F(WindowBuild, CancelEndsARunningBuild) {
  Hold hold;
  window_.build_button->click();
  ASSERT_FALSE(window_.job.isNull());
  // The configure command line in the view shows the build has reached the step the hold keeps
  // waiting.
  QTRY_VERIFY_WITH_TIMEOUT(window_.log_view->toPlainText().contains("-G Ninja"), 300000);
  window_.cancel_button->click();
  // Disabled as soon as it is clicked, before the job has ended.
  EXPECT_FALSE(window_.cancel_button->isEnabled());
  wait_for_end();
  EXPECT_EQ(window_.message_label->text(), "Cancelled") << testing_support::last_build_log();
  EXPECT_TRUE(window_.progress_panel->isHidden());
  // After a cancel, the details button stays visible.
  EXPECT_FALSE(window_.details_button->isHidden());
}

TEST_F(WindowBuild, ClosingDuringABuildAnsweredYesClosesWhenItHasEnded) {
  Hold hold;
  window_.build_button->click();
  ASSERT_FALSE(window_.job.isNull());
  // A guarded pointer to the job, for reading its cancel flag after the close attempt.
  QPointer<builder::Job> job = window_.job;
  // Answering No keeps the window open and the build running, with its cancel flag unset.
  ModalAnswers no({[](QWidget* modal) { click(modal, QMessageBox::No); }});
  EXPECT_FALSE(window_.close());
  EXPECT_TRUE(window_.isVisible());
  EXPECT_FALSE(job->cancel.load());

  // Answering Yes still refuses this close but sets close_requested. The window hides itself only
  // once the job has ended.
  ModalAnswers yes({[](QWidget* modal) { click(modal, QMessageBox::Yes); }});
  EXPECT_FALSE(window_.close());
  EXPECT_TRUE(window_.isVisible());
  EXPECT_TRUE(window_.close_requested);
  wait_for_end();
  EXPECT_TRUE(window_.isHidden());
}

TEST_F(WindowBuild, ReturnInTheCloseQuestionKeepsTheBuildRunning) {
  Hold hold;
  window_.build_button->click();
  ASSERT_FALSE(window_.job.isNull());
  bool still_open = false;
  // No button may be default or autoDefault, so Return and Enter press none of them and the box
  // stays open.
  ModalAnswers keys({[&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* button : box->buttons()) {
      auto* push = qobject_cast<QPushButton*>(button);
      ASSERT_NE(push, nullptr);
      EXPECT_FALSE(push->isDefault()) << push->text().toStdString();
      EXPECT_FALSE(push->autoDefault()) << push->text().toStdString();
    }
    // Return and Enter, on the button that has the focus and on the box itself.
    for (QWidget* target : {modal->focusWidget(), modal}) {
      // The box may have no focused widget; then only the box itself gets the keys.
      if (!target) continue;
      QTest::keyClick(target, Qt::Key_Return);
      QTest::keyClick(target, Qt::Key_Enter);
    }
    // Read before Escape closes the box, so that it records whether the keys left it open.
    still_open = box->isVisible();
    QTest::keyClick(modal, Qt::Key_Escape);
  }});
  EXPECT_FALSE(window_.close());
  EXPECT_EQ(keys.waiting(), 0u);
  EXPECT_TRUE(still_open);
  ASSERT_FALSE(window_.job.isNull());
  // After Escape, the build runs on and no close is pending.
  EXPECT_FALSE(window_.job->cancel.load());
  EXPECT_FALSE(window_.close_requested);
  EXPECT_TRUE(window_.isVisible());
  window_.cancel_button->click();
  wait_for_end();
}

}  // namespace
