#include "builder/downloads.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <iterator>
#include <memory>

#include "apk/sha256.hpp"
#include "apk/unpack.hpp"
#include "apk/zip.hpp"
#include "builder/apk_match.hpp"
#include "builder/job.hpp"
#include "builder/paths.hpp"
#include "builder/tool_processes.hpp"

namespace builder {

namespace {

const QString kStamp = ".skarnbolt-sha256";

// The rows, in a file of their own that scripts/seed-tools.sh reads too.
struct Pinned {
  Tool tool;
  Download download;
};
#define PIN(tool, name, url, sha256, size, folder) {Tool::tool, {name, url, sha256, size, folder}},
const Pinned kPinned[] = {
#include "builder/pinned_downloads.def"
};
#undef PIN

// Rows that tests put in place of the pinned ones, by tool.
const Download* g_replaced[int(Tool::Jdk) + 1] = {};

// How much of the body Qt may hold before we have written it: the bound on memory. Measured
// on loopback, this size keeps the pieces in the processor's cache and nearly matches curl,
// where 2 MiB falls well behind and 32 KiB slows Qt's own reading.
constexpr qint64 kPiece = 1 << 17;
// How often the cancel flag and the stall limit are looked at while nothing arrives.
constexpr int kWatchMs = 200;

// A transfer that receives nothing for this long has failed. Tests shorten it.
qint64 stall_limit_ms() {
  static const qint64 limit = [] {
    bool ok = false;
    const qint64 value = qEnvironmentVariable("SKARNBOLT_DOWNLOAD_STALL_MS").toLongLong(&ok);
    return ok && value > 0 ? value : 60000;
  }();
  return limit;
}

QString dest_dir(const Download& download) { return cache_dir() + "/tools/" + download.folder; }

// The archive's file name: the URL's last path segment, percent-decoded.
QString archive_name(const QString& url) { return QUrl(url).fileName(QUrl::FullyDecoded); }

bool unpack_zip(const QString& archive, const QString& folder, const Download& download,
                QString& error) {
  apk::ZipReader reader;
  std::string text;
  if (reader.open(to_path(archive)) && apk::unpack(reader, to_path(folder), text, {})) return true;
  if (text.empty()) text = reader.error;
  error = "Cannot unpack " + download.name + ": " + QString::fromStdString(text);
  return false;
}

bool unpack_tar(const QString& archive, const QString& folder, const Download& download,
                QString& error) {
  // Declared first, so that it ends last: tar and whatever it started end with the program.
  platform::ToolProcesses tools;
  QProcess tar;
  tools.prepare(tar);
  tar.start("tar", {"-xf", archive, "-C", folder});
  const bool started = tar.waitForStarted(-1);
  if (started) tar.waitForFinished(-1);
  if (started && tar.exitStatus() == QProcess::NormalExit && tar.exitCode() == 0) return true;
  error =
      "Cannot unpack " + download.name + ": " + QString::fromLocal8Bit(tar.readAllStandardError());
  return false;
}

}  // namespace

void replace_download_for_tests(Tool tool, const Download* row) {
  const int index = int(tool);
  if (index >= 0 && index < int(std::size(g_replaced))) g_replaced[index] = row;
}

bool cancelled(const FetchContext& context) { return context.cancel && context.cancel->load(); }

const Download* download_for(Tool tool) {
  const int index = int(tool);
  if (index >= 0 && index < int(std::size(g_replaced)) && g_replaced[index])
    return g_replaced[index];
  for (const Pinned& row : kPinned) {
    if (row.tool == tool) return &row.download;
  }
  return nullptr;
}

QString cached(const Download& download) {
  QFile stamp(dest_dir(download) + "/" + kStamp);
  if (!stamp.open(QIODevice::ReadOnly)) return {};
  if (QString::fromLatin1(stamp.readAll()).trimmed() != download.sha256) return {};
  return dest_dir(download);
}

bool download_checked(const QString& url, const QString& sha256, qint64 size, const QString& name,
                      const QString& target, const FetchContext& context, QString& error) {
  if (context.log) context.log("Downloading " + url);
  const QString part = target + ".part";
  // Unbuffered: every piece goes straight to the file, so a short write shows at once.
  QFile file(part);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    error = "Cannot write " + QDir::toNativeSeparators(part);
    return false;
  }

  // The toolkit's digest uses the processor's SHA instructions; Qt's own is several times
  // slower than a fast connection and would hold the download back.
  apk::Sha256 hash;
  QNetworkAccessManager manager;
  QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setHeader(QNetworkRequest::UserAgentHeader, "skarnbolt-builder");
  std::unique_ptr<QNetworkReply> reply(manager.get(request));
  reply->setReadBufferSize(kPiece);

  QEventLoop loop;
  qint64 received = 0;
  bool write_failed = false;
  bool stalled = false;
  QElapsedTimer quiet;
  quiet.start();

  auto take = [&](const QByteArray& piece) {
    hash.update(reinterpret_cast<const unsigned char*>(piece.constData()), piece.size());
    received += piece.size();
    if (!write_failed && file.write(piece) != piece.size()) write_failed = true;
  };
  auto abort = [&] {
    if (reply->isRunning()) reply->abort();
  };

  QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
    quiet.restart();
    take(reply->readAll());
    if (write_failed) abort();
    if (context.progress) {
      const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
      context.progress(received, length > 0 ? length : size);
    }
    if (cancelled(context)) abort();
  });
  QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, [&] { quiet.restart(); });
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // The flag and the silence are also watched while no piece arrives.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
    if (cancelled(context)) {
      abort();
    } else if (quiet.elapsed() >= stall_limit_ms()) {
      stalled = true;
      abort();
    }
  });
  watch.start(kWatchMs);
  if (reply->isRunning()) loop.exec();
  watch.stop();

  if (reply->isOpen()) take(reply->readAll());
  // A failed final flush or close loses data just like a short write.
  if (!file.flush()) write_failed = true;
  file.close();
  if (file.error() != QFileDevice::NoError) write_failed = true;

  const QNetworkReply::NetworkError code = reply->error();
  const QString text = reply->errorString();
  reply.reset();

  if (cancelled(context)) {
    QFile::remove(part);
    error = kCancelled;
    return false;
  }
  if (code != QNetworkReply::NoError || write_failed) {
    QFile::remove(part);
    if (write_failed)
      error = "Cannot write " + QDir::toNativeSeparators(part) + " (disk full?)";
    else if (stalled)
      error = "Download of " + name + " failed: the server stopped sending data.";
    else
      error = "Download of " + name + " failed: " + text;
    return false;
  }
  if (!sha256.isEmpty() && QString::fromStdString(hash.hex()) != sha256) {
    QFile::remove(part);
    error =
        "The download of " + name + " is not the expected file (SHA-256 differs). Try again later.";
    return false;
  }
  QFile::remove(target);
  if (!QFile::rename(part, target)) {
    QFile::remove(part);
    error = "Cannot write " + QDir::toNativeSeparators(target);
    return false;
  }
  return true;
}

QString fetch(const Download& download, const FetchContext& context, QString& error) {
  const QString done = cached(download);
  if (!done.isEmpty()) return done;
  const QString downloads = cache_dir() + "/downloads";
  QDir().mkpath(downloads);
  const QString archive = downloads + "/" + archive_name(download.url);
  if (!download_checked(download.url, download.sha256, download.size, download.name, archive,
                        context, error))
    return {};
  if (context.log) context.log("Unpacking " + download.name);

  const QString folder = dest_dir(download);
  const QString unpacked = folder + ".tmp";
  // A link left in a tool's place is removed itself: emptying what it points to could empty
  // the cache.
  remove_folder(unpacked);
  remove_folder(folder);
  QDir().mkpath(unpacked);
  const bool ok = archive.endsWith(".zip") ? unpack_zip(archive, unpacked, download, error)
                                           : unpack_tar(archive, unpacked, download, error);
  if (!ok) return {};

  QDir().mkpath(QFileInfo(folder).path());
  const QStringList entries = QDir(unpacked).entryList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
  QString source = unpacked;
  if (entries.size() == 1 && QFileInfo(unpacked + "/" + entries.first()).isDir())
    source = unpacked + "/" + entries.first();
  // Only a real folder becomes the tool, never a link the archive made.
  if (!real_folder(source) || !QDir().rename(source, folder)) {
    error = "Cannot move " + download.name + " into " + folder;
    return {};
  }
  remove_folder(unpacked);
  QFile::remove(archive);

  QFile stamp(folder + "/" + kStamp);
  if (stamp.open(QIODevice::WriteOnly | QIODevice::Truncate))
    stamp.write(download.sha256.toLatin1());
  return folder;
}

}  // namespace builder
