// Start-up: picks the command-line build, the launcher mode or the window from the raw
// arguments, before any application object exists.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <cstring>
#include <optional>

#include "builder/apk_match.hpp"
#include "builder/catalog.hpp"
#include "builder/cli_options.hpp"
#include "builder/job.hpp"
#include "builder/job_console.hpp"
#include "builder/launcher.hpp"
#include "builder/paths.hpp"
#include "builder/platform.hpp"
#include "builder/startup.hpp"
#include "builder/termination.hpp"
#include "builder/window.hpp"

namespace {

// The command-line build; its exit code.
int run_cli(QCoreApplication& app) {
  app.setApplicationName("skarnbolt-builder");
  // A signal ends the program with 128 + its number; during the build it cancels it first.
  builder::platform::cancel_on_termination(nullptr);
  builder::use_portable_data();

  QString error;
  std::optional<builder::Request> options =
      builder::parse_build_options(QCoreApplication::arguments(), error);
  if (!options) {
    if (error.endsWith('\n')) error.chop(1);  // the usage text ends with its own line feed
    builder::print_err(error);
    return 2;
  }
  builder::Request request = std::move(*options);

  const std::optional<builder::Game> game =
      builder::identify_apk(request.apk, builder::load_games(builder::source_dir()), error);
  if (!game) {
    builder::print_err(error);
    return 1;
  }
  request.game = *game;
  if (game->id != "starwars2") request.assets.clear();
  if (builder::target_of(request) == builder::Target::Switch) {
    request.install = false;
    if (request.output.isEmpty())
      request.output = QDir::currentPath() + "/skarnbolt-" + game->id + ".nro";
  }

  builder::Job job(request);
  int last_percent = -1;
  builder::ConsoleView view;
  view.progress = [&last_percent](double fraction, const QString& status, qint64 eta) {
    const int percent = int(fraction * 100);
    if (percent == last_percent) return QString();
    last_percent = percent;
    const QString suffix = eta < 0 ? QString() : QString("  (~%1 s left)").arg(eta);
    return QString::asprintf("%3d %%  ", percent) + status + suffix;
  };
  // A script's SIGTERM or Ctrl+C cancels the build as the window's Cancel does.
  const builder::ConsoleEnd end = builder::run_on_console(job, view);
  builder::print_out(end.message);
  if (!end.log.isEmpty()) builder::print_out("log: " + end.log);
  return end.exit_code;
}

// The window; the event loop's exit code.
int run_gui(int argc, char** argv) {
  const bool breeze = !builder::style_requested(argc, argv);
  QApplication app(argc, argv);
  // A data folder that does not decode would be another folder: refused before any is made.
  const QString bad = builder::home_variable_error();
  if (!bad.isEmpty()) {
    builder::print_err(bad);
    QMessageBox::critical(nullptr, "Skarnbolt Builder", bad);
    return 2;
  }
  builder::prepare_gui(app, breeze);
  builder::Window window;
  window.show();
  if (const auto apk = builder::apk_argument(QApplication::arguments())) window.open_apk(*apk);
  const int code = QApplication::exec();
  builder::finish_unpacked_app_removal();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  builder::platform::keep_child_exit_codes();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--build") == 0) {
      // Before anything is touched: a path that does not decode would name another file.
      QString bad = builder::argument_encoding_error(argc, argv);
      if (bad.isEmpty()) bad = builder::home_variable_error();
      if (!bad.isEmpty()) {
        builder::print_err(bad);
        return 2;
      }
      QCoreApplication app(argc, argv);
      return run_cli(app);
    }
  }
  if (builder::is_launcher_mode(argc, argv)) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("skarnbolt-builder");
    return builder::run_launcher_mode(argc, argv);
  }
  return run_gui(argc, argv);
}
