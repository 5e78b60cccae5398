// A Job run to its end on the console, as the command-line build and the launcher's prepare
// run theirs, and the console output both print through: a termination signal cancels the
// build, and ends the program with 128 + its number.
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

#include "builder/job.hpp"

namespace builder {

// Writes `text` and a line feed to standard output in the local 8-bit encoding, and flushes it.
void print_out(const QString& text);
// The same on standard error, where the notes for a person go.
void print_err(const QString& text);

// How one console front end shows a build.
struct ConsoleView {
  // The progress line for one report of the Job, or an empty string to print nothing (a
  // repeat). Called on the build thread, report after report.
  std::function<QString(double fraction, const QString& status, qint64 eta)> progress;
  // The prefix of the line saying that the build's log cannot be written: that line goes to
  // standard output with a prefix, to standard error without one.
  QString log_error_prefix;
};

// How a console run ended.
struct ConsoleEnd {
  bool ok = false;
  QString message;    // the Job's last message
  QString log;        // the build log when this build wrote it, else empty
  int exit_code = 1;  // as console_exit_code tells
};

// Starts `job` and waits in an event loop of its own until it has finished, printing as `view`
// says: the progress lines on standard output, the line naming the build that holds the cache
// on standard error, and the log that cannot be written at once. Meanwhile the first
// termination signal cancels the build as the window's Cancel does; afterwards a signal ends
// the program at once again. Handlers that the caller connected before this call run as they
// were connected: queued ones in that loop, before it returns.
ConsoleEnd run_on_console(Job& job, const ConsoleView& view);

// The exit code of a console run whose Job ended with `ok` and `message`: 0 when it succeeded
// (a signal that came once the game was saved changes nothing), 128 + the number of the first
// termination signal when the build ended cancelled after one, else 1.
int console_exit_code(bool ok, const QString& message);

}  // namespace builder
