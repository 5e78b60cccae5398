// Advisory file locks: the system releases one when its holder ends, however it ends, so no
// file content can leave one held.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace builder::platform {

// A lock on the file `path`, which is made when missing and never removed. Two locks on one
// file exclude each other, within one process as across processes. Only a plain file of its
// own is ever opened and written: never the target of a link, nor a file with other names.
class FileLock {
 public:
  enum class State {
    Taken,        // this lock holds the file now
    Held,         // another lock holds it
    Unsupported,  // the file system cannot lock (some network shares)
    Failed,       // the file cannot be opened, made or locked; error() says why
  };
  explicit FileLock(const QString& path);
  ~FileLock();  // releases the lock
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Takes the lock without waiting; once taken, the file holds `holder` alone. A file removed
  // or replaced while it was being locked is locked again where it stands now.
  State try_lock(const QByteArray& holder);
  void release();
  const QString& path() const { return path_; }
  // Why the last try_lock failed, as a sentence naming the file; empty after any other result.
  const QString& error() const { return error_; }

 private:
  struct Data;
  QString path_;
  QString error_;
  std::unique_ptr<Data> data_;
};

}  // namespace builder::platform
