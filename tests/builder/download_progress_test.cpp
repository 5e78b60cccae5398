// The progress of a first build that downloads several tools from a loopback HTTPS server: the
// bar fills over all downloads together and never falls back when the next tool starts.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QTimer>
#include <iterator>
#include <vector>

#include "builder/downloads.hpp"
#include "builder/job.hpp"
#include "support/https_peer.hpp"
#include "support/job_runner.hpp"

namespace {

using namespace testing_support;

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

const builder::Tool kTools[] = {builder::Tool::CMake, builder::Tool::Ninja,
                                builder::Tool::LlvmMingw};

// One progress report of a job.
struct Report {
  double fraction;
  QString status;
};

// Runs a job for `request` to its end, keeping every progress report in order.
bool run_keeping_reports(builder::Request request, QList<Report>& reports, QString& message) {
  builder::Job job(std::move(request));
  QEventLoop loop;
  bool ok = false;
  QObject::connect(
      &job, &builder::Job::progress, &job,
      [&](double fraction, const QString& status, qint64) {
        reports << Report{fraction, status};
      },
      Qt::DirectConnection);
  QObject::connect(
      &job, &builder::Job::finished, &job,
      [&](bool done, const QString& text, const QString&) {
        ok = done;
        message = text;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
      },
      Qt::DirectConnection);
  // Never leave a running job behind: past the limit it is cancelled and waited for.
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, [&] { job.cancel.store(true); });
  limit.start(kHangMs);
  job.start();
  loop.exec();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return ok;
}

// Puts the pinned rows back however the test ends.
struct RowsReplaced {
  ~RowsReplaced() {
    for (builder::Tool tool : kTools) builder::replace_download_for_tests(tool, nullptr);
  }
};

TEST(DownloadProgress, NeverFallsBackFromOneToolToTheNext) {
  JobWorkspace ws;
  HttpsPeer peer(q(ws.root() / "server"));
  ASSERT_TRUE(peer.ok()) << "the loopback HTTPS server did not start";

  // Each seeded tool folder becomes an archive on the server, with incompressible padding so
  // that it arrives in many pieces, and loses its stamp, so the build fetches it again.
  std::vector<builder::Download> rows;
  rows.reserve(std::size(kTools));
  RowsReplaced restore;
  for (builder::Tool tool : kTools) {
    const builder::Download* pinned = builder::download_for(tool);
    ASSERT_NE(pinned, nullptr);
    const fs::path folder = ws.cache() / "tools" / pinned->folder.toStdString();
    const QString archive = peer.root() + "/" + pinned->folder + ".tar.gz";
    QFile padding(q(folder / "padding.bin"));
    ASSERT_TRUE(padding.open(QIODevice::WriteOnly));
    padding.write(noise(1536 * 1024, int(tool)));
    padding.close();
    ASSERT_TRUE(QFile::remove(q(folder / ".skarnbolt-sha256")));
    QProcess tar;
    tar.setProcessChannelMode(QProcess::MergedChannels);
    tar.start("tar", {"-czf", archive, "-C", q(folder), "."});
    ASSERT_TRUE(tar.waitForFinished(60000) && tar.exitCode() == 0) << tar.readAll().toStdString();
    rows.push_back(
        {pinned->name, peer.url(QFileInfo(archive).fileName()),
         QCryptographicHash::hash(read_file(archive), QCryptographicHash::Sha256).toHex(),
         QFileInfo(archive).size(), pinned->folder});
    builder::replace_download_for_tests(tool, &rows.back());
  }

  QList<Report> reports;
  QString message;
  ASSERT_TRUE(run_keeping_reports(pinball_request(ws), reports, message))
      << message.toStdString() << "\n"
      << read_text(ws.log());
  EXPECT_EQ(peer.requests().size(), qsizetype(std::size(kTools)))
      << peer.requests().join('\n').toStdString();

  // Several reports during each download, or the test would prove nothing.
  for (const builder::Download& row : rows) {
    int seen = 0;
    for (const Report& report : reports)
      if (report.status.startsWith("Downloading " + row.name + " (")) ++seen;
    EXPECT_GE(seen, 4) << row.name.toStdString();
  }
  for (qsizetype i = 1; i < reports.size(); ++i) {
    if (reports[i].fraction >= reports[i - 1].fraction) continue;
    ADD_FAILURE() << "the progress fell from " << reports[i - 1].fraction << " ("
                  << reports[i - 1].status.toStdString() << ") to " << reports[i].fraction << " ("
                  << reports[i].status.toStdString() << ")";
    break;
  }
}

}  // namespace
