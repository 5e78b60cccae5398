// A Job run to its end on the console: the log that cannot be written is said once, and the
// caller's own handlers have all run when the run returns.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "builder/job.hpp"
#include "builder/job_console.hpp"
#include "support/job_runner.hpp"
#include "support/test_support.hpp"

namespace {

using namespace testing_support;

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// This process's standard error, sent into the file `path` while it lives.
class StderrInto {
 public:
  explicit StderrInto(const fs::path& path) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    if (std::FILE* file = std::freopen(path.c_str(), "w", stderr)) (void)file;
  }
  ~StderrInto() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

TEST(JobConsole, AnUnwritableLogIsSaidOnceThroughTheJob) {
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "log blocked" : "log writable");
    JobWorkspace ws;
    if (blocked) fs::create_directories(ws.log());  // a folder where the log file should be
    builder::Job job(pinball_request(ws));
    int lines = 0;
    // Cancelled at the configure step: what matters here has happened by then.
    QObject::connect(
        &job, &builder::Job::log_line, &job,
        [&job, &lines](const QString& line) {
          ++lines;
          if (line.startsWith("$ ") && line.contains(" -S ")) job.cancel = true;
        },
        Qt::DirectConnection);
    QString message;
    QObject::connect(&job, &builder::Job::finished, &job,
                     [&message](bool, const QString& text, const QString&) { message = text; });
    const fs::path said = ws.root() / "stderr";
    builder::ConsoleEnd end;
    {
      StderrInto into(said);
      end = builder::run_on_console(job, builder::ConsoleView{});
    }

    EXPECT_EQ(message, "Cancelled");  // the queued handler ran before the run returned
    EXPECT_EQ(end.message, "Cancelled");
    EXPECT_FALSE(end.ok);
    EXPECT_EQ(end.exit_code, 1);  // no signal cancelled it
    EXPECT_GT(lines, 3);
    if (blocked) {
      EXPECT_EQ(job.log_error(), "cannot write " + q(ws.log()));
      EXPECT_EQ(QString::fromStdString(read_text(said)), job.log_error() + "\n");
      EXPECT_FALSE(job.log_written());
      EXPECT_EQ(end.log, QString());
    } else {
      EXPECT_EQ(job.log_error(), QString());
      EXPECT_EQ(read_text(said), "");
      EXPECT_TRUE(job.log_written());
      EXPECT_EQ(end.log, job.log_path());
    }
    wait_for_idle(ws.build("windows"));
  }
}

}  // namespace
