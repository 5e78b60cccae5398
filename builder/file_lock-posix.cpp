// Advisory file locks on POSIX systems: flock, which belongs to the open file, so two opens of
// one file exclude each other even within one process, and the lock ends when the file is
// closed.
#include "builder/file_lock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>

namespace builder::platform {

struct FileLock::Data {
  int fd = -1;
};

FileLock::FileLock(const QString& path) : path_(path), data_(std::make_unique<Data>()) {}

FileLock::~FileLock() { release(); }

namespace {

QString unusable(const QString& path, const QString& reason) {
  return "Cannot use the lock file " + QDir::toNativeSeparators(path) + ": " + reason + ".";
}

// Why the open file `fd` must not be written, or empty. A folder that others can write into
// (a shared data folder) may hold a link or a second name of someone else's file in place of
// the lock file; the holder's name written there would overwrite that file.
QString refusal(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return qt_error_string(errno);
  if (S_ISDIR(info.st_mode)) return "it is a folder";
  if (!S_ISREG(info.st_mode)) return "it is not a plain file";
  if (info.st_nlink > 1) return "it is a second name (a hard link) of another file";
  return {};
}

}  // namespace

FileLock::State FileLock::try_lock(const QByteArray& holder) {
  error_.clear();
  const QByteArray name = QFile::encodeName(path_);
  // A few rounds: each one follows a file that was removed or replaced meanwhile.
  for (int round = 0; round < 8; ++round) {
    if (data_->fd < 0) {
      // Never through a link, and never blocking on a pipe or a device put in its place.
      data_->fd =
          open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
      if (data_->fd < 0) {
        struct stat link;
        const int code = errno;
        error_ = unusable(
            path_, code == ELOOP && lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode)
                       ? QString("it is a link, not a file of its own")
                   : code == EISDIR ? QString("it is a folder")
                                    : qt_error_string(code));
        return State::Failed;
      }
      const QString refused = refusal(data_->fd);
      if (!refused.isEmpty()) {
        release();
        error_ = unusable(path_, refused);
        return State::Failed;
      }
    }
    if (flock(data_->fd, LOCK_EX | LOCK_NB) != 0) {
      const int code = errno;
      if (code == EWOULDBLOCK || code == EINTR) return State::Held;
      const bool unsupported =
          code == ENOLCK || code == EOPNOTSUPP || code == EINVAL || code == ENOSYS;
      release();
      if (unsupported) return State::Unsupported;
      error_ = unusable(path_, qt_error_string(code));
      return State::Failed;
    }
    // The holder before may have removed the file (clearing the cache does) while this one
    // waited on it: a lock on a file that no longer stands at the path excludes nobody. The
    // name is not followed, so a link put in its place is no match either.
    struct stat held;
    struct stat named;
    if (fstat(data_->fd, &held) == 0 && lstat(name.constData(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      // The holder's name is only for messages: failing to write it changes nothing.
      if (ftruncate(data_->fd, 0) == 0) {
        const ssize_t written = pwrite(data_->fd, holder.constData(), size_t(holder.size()), 0);
        (void)written;
      }
      return State::Taken;
    }
    release();
  }
  return State::Held;
}

void FileLock::release() {
  if (data_->fd < 0) return;
  close(data_->fd);  // ends the lock
  data_->fd = -1;
}

}  // namespace builder::platform
