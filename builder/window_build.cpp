// The main window's builds: start, progress, the result, cancelling and closing.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include "builder/log_batch.hpp"
#include "builder/platform.hpp"
#include "builder/window.hpp"

namespace builder {

namespace {

// Shown by both the Cancel button and a close that cancels the build. The text holds a non-ASCII
// ellipsis, so each use goes through QString::fromUtf8.
const char kCancelling[] = "Cancelling…";

// A question box that Return cannot answer: Qt makes a button the default when a box is shown
// without one, so the defaults are taken away again once it is on screen.
class NoDefaultBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  // The base showEvent runs first, so the default that Qt assigns on showing is already set before
  // it is cleared. Only push buttons carry a default.
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    for (QAbstractButton* button : buttons()) {
      if (auto* push = qobject_cast<QPushButton*>(button)) {
        push->setAutoDefault(false);
        push->setDefault(false);
      }
    }
  }
};

}  // namespace

QString eta_text(qint64 eta) {
  if (eta < 0) return QString();
  // Minutes round to the nearest one: 89 s gives (89 + 30) / 60 = 1, and 5399 s gives 90. From
  // 5400 s on, hours and minutes show, so 5400 reads "about 1 h 30 min left".
  if (eta < 60) return "less than a minute left";
  if (eta < 5400) return QString("about %1 min left").arg((eta + 30) / 60);
  // The minutes are rounded on their own; 7199 s reads "1 h 60 min".
  return QString("about %1 h %2 min left").arg(eta / 3600).arg((eta % 3600 + 30) / 60);
}

void Window::start(bool android, bool install, bool switch_) {
  // Nothing happens when no game is identified, when a build already runs, or when the extra-data
  // question is cancelled.
  if (game_index < 0 || job) return;
  if (!ask_extra()) return;

  Request request;
  request.apk = QFileInfo(apk_path).absoluteFilePath();
  request.game = games[game_index];
  request.android = android;
  request.switch_ = switch_;
  request.install = install;
  request.assets = assets;
  // Mod names come from the "mod" property set when the page was filled, not from the box text.
  // default_mods is cleared as soon as any box differs from the state it was created with.
  for (const QCheckBox* box : mod_boxes) {
    if (box->isChecked()) request.mods.append(box->property("mod").toString());
    if (box->isChecked() != box->property("default").toBool()) request.default_mods = false;
  }

  const Target target = target_of(request);
  // An install asks for no output path. Otherwise the dialog follows the target: a .nro file for
  // the Switch, a folder for Windows, else an .apk.
  if (!install) {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (target == Target::Switch) {
      request.output = QFileDialog::getSaveFileName(
          this, "Save the Nintendo Switch homebrew",
          downloads + "/skarnbolt-" + request.game.id + ".nro", "Switch homebrew (*.nro)");
    } else if (target == Target::Windows) {
      request.output = QFileDialog::getExistingDirectory(
          this, "Choose where to save the game",
          QStandardPaths::writableLocation(QStandardPaths::HomeLocation),
          QFileDialog::ShowDirsOnly);
    } else {
      request.output = QFileDialog::getSaveFileName(this, "Save the Android package",
                                                    downloads + "/" + request.game.title + ".apk",
                                                    "Android packages (*.apk)");
    }
    // An empty path means the dialog was cancelled; nothing has changed yet, so the build simply
    // does not start.
    if (request.output.isEmpty()) return;
  }

  // Play is offered only after an install for this computer, because play() starts the executable
  // inside the result folder.
  play_possible = install && target == Target::Windows;
  job = new Job(std::move(request), this);
  connect(job, &Job::progress, this, &Window::on_progress);
  // A fresh batch per build: no late line of an earlier build can reach this one's view.
  log_batch = std::make_shared<LogBatch>();
  // A direct connection runs the lambda on the thread that emits log_line, so lines are only
  // pushed into the batch there. take_log_lines later moves them to the view on the GUI thread.
  // The lambda holds its own shared_ptr, so the batch outlives a later reset of log_batch.
  connect(
      job, &Job::log_line, job, [batch = log_batch](const QString& line) { batch->push(line); },
      Qt::DirectConnection);
  connect(job, &Job::finished, this, &Window::on_finished);

  log_view->clear();
  log_timer->start();
  message_label->hide();
  play_button->hide();
  folder_button->hide();
  progress_bar->setValue(0);
  status_label->setText("Starting");
  eta_label->clear();
  set_building(true);
  job->start();
}

void Window::on_progress(double fraction, const QString& status, qint64 eta) {
  // The bar counts in thousandths, matching the 1000 that on_finished sets for done; a fraction of
  // 0.4567 truncates to 456.
  progress_bar->setValue(static_cast<int>(1000 * fraction));
  status_label->setText(status);
  eta_label->setText(eta_text(eta));
}

void Window::take_log_lines() {
  const QStringList lines = log_batch ? log_batch->take() : QStringList();
  if (lines.isEmpty()) {
    // The timer stops only on a tick that finds the batch empty after the job is gone, so lines
    // still buffered when the build ends are drained first.
    if (!job) log_timer->stop();
    return;
  }
  // One paragraph per line; the view drops what lies beyond its block count in the same edit.
  log_view->appendPlainText(lines.join(QLatin1Char('\n')));
}

void Window::on_finished(bool ok, const QString& message, const QString& result_path) {
  // deleteLater is used because this runs from the Job's own finished signal. Clearing job marks
  // that no build runs, which start, closeEvent, the intake and the cache checks rely on.
  if (job) job->deleteLater();
  job = nullptr;
  if (close_requested) {
    // closeEvent refused this close earlier; now it finds no job and accepts it.
    close();
    return;
  }
  set_building(false);
  last_result = result_path;
  progress_panel->setVisible(ok);
  if (ok) {
    progress_bar->setValue(1000);
    status_label->setText("Done");
    eta_label->clear();
    message_label->setText(message);
    message_label->show();
    play_button->setVisible(play_possible);
    folder_button->setVisible(!result_path.isEmpty());
  } else {
    message_label->setText(message);
    message_label->show();
    play_button->hide();
    folder_button->hide();
    details_button->show();
  }
  // Every line was sent before `finished`; what is left comes in now and on the next ticks.
  take_log_lines();
  update_cache_size();
  // A timeout of 0 keeps the alert until the window is activated.
  QApplication::alert(this, 0);
  fit();
}

void Window::set_building(bool building) {
  if (building) {
    progress_panel->show();
    cancel_button->show();
    cancel_button->setEnabled(true);
    build_button->setEnabled(false);
  } else {
    cancel_button->hide();
    cancel_button->setEnabled(false);
    // After a build, Build is enabled again only when an APK is identified.
    build_button->setEnabled(game_index >= 0);
  }
  pages->setEnabled(!building);
  clear_button->setEnabled(!building);
  advanced_panel->setEnabled(!building);
  details_button->show();
  fit();
}

void Window::cancel_build() {
  // This only sets the flag and disables the button so a second press does nothing. The window
  // stays in the building state until finished reaches on_finished.
  if (job) job->cancel.exchange(true);
  cancel_button->setEnabled(false);
  status_label->setText(QString::fromUtf8(kCancelling));
}

void Window::closeEvent(QCloseEvent* event) {
  if (!job) {
    event->accept();
    return;
  }
  // The close is refused up front. exec below runs a nested event loop that may deliver finished,
  // which is why job is checked again afterwards.
  event->ignore();
  NoDefaultBox box(this);
  box.setIcon(QMessageBox::Question);
  box.setWindowTitle("Cancel the build?");
  box.setText("A build is running. Cancel it and quit?");
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  const bool yes = box.exec() == QMessageBox::Yes;
  // The Job's signals keep arriving while the box is open: the build may have ended meanwhile.
  if (!job) {
    // The build is already over, so Yes simply lets this close go through.
    if (yes) event->accept();
    return;
  }
  if (!yes) return;
  // The window closes later, from on_finished, once the cancelled build reports.
  close_requested = true;
  job->cancel.exchange(true);
  status_label->setText(QString::fromUtf8(kCancelling));
}

void Window::show_in_folder() {
  const QFileInfo info(last_result);
  const QString folder =
      info.isDir() && !last_result.endsWith(".app") ? last_result : info.absolutePath();
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void Window::play() {
  if (game_index < 0) return;
  // The executable is looked for as skarnbolt-<id> followed by platform::kExe inside the result
  // folder, which is also its working directory.
  QProcess::startDetached(last_result + "/skarnbolt-" + games[game_index].id + platform::kExe, {},
                          last_result);
}

}  // namespace builder
