// A Job run to its end on the console.
#include "builder/job_console.hpp"

#include <QEventLoop>
#include <QObject>
#include <cstdio>

#include "builder/build_lock.hpp"
#include "builder/termination.hpp"

namespace builder {

namespace {

void print_to(FILE* stream, const QString& text) {
  std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stream);
}

}  // namespace

void print_out(const QString& text) { print_to(stdout, text); }

void print_err(const QString& text) { print_to(stderr, text); }

ConsoleEnd run_on_console(Job& job, const ConsoleView& view) {
  QEventLoop loop;
  ConsoleEnd end;
  // Direct, so that the lines come out in the order the build said them, each at once.
  bool waiting = false;
  QObject::connect(
      &job, &Job::progress, &loop,
      [&view, &waiting](double fraction, const QString& status, qint64 eta) {
        // The Job names what it waits for in the log line right after this report.
        waiting = status == kWaitingStatus;
        const QString line = view.progress ? view.progress(fraction, status, eta) : QString();
        if (!line.isEmpty()) print_out(line);
      },
      Qt::DirectConnection);
  bool told = false;
  QObject::connect(
      &job, &Job::log_line, &loop,
      [&job, &view, &told, &waiting](const QString& line) {
        if (waiting) {
          // So that a person can tell which build holds the cache.
          waiting = false;
          print_err(line);
          return;
        }
        // A console shows no other log line.
        if (told || job.log_error().isEmpty()) return;
        told = true;
        if (view.log_error_prefix.isEmpty())
          print_err(job.log_error());
        else
          print_out(view.log_error_prefix + job.log_error());
      },
      Qt::DirectConnection);
  // Queued, so that a build that ends before the loop runs still ends it.
  QObject::connect(&job, &Job::finished, &loop,
                   [&loop, &job, &end](bool ok, const QString& message, const QString&) {
                     end.ok = ok;
                     end.message = message;
                     if (job.log_written()) end.log = job.log_path();
                     loop.quit();
                   });
  // A termination signal cancels the build, which ends its tools, instead of leaving them.
  platform::cancel_on_termination(&job.cancel);
  job.start();
  loop.exec();
  platform::cancel_on_termination(nullptr);
  end.exit_code = console_exit_code(end.ok, end.message);
  return end;
}

int console_exit_code(bool ok, const QString& message) {
  if (ok) return 0;
  const int signal = platform::termination_signal();
  return signal && message == kCancelled ? 128 + signal : 1;
}

}  // namespace builder
