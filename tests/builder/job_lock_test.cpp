// One build per cache at a time: a build that finds the cache held waits, however long the
// other has held it, shows what it waits for, stays cancellable, and leaves the other build's
// log alone until it holds the cache itself.
#include <gtest/gtest.h>

#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <chrono>
#include <future>
#include <thread>

#include "builder/build_lock.hpp"
#include "builder/file_lock.hpp"
#include "builder/job.hpp"
#include "builder/paths.hpp"
#include "support/job_runner.hpp"
#include "support/test_support.hpp"

namespace {

using namespace testing_support;

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// The cache held as another build holds it, with that build's log in place. Its lock file was
// written long ago: a build holds the cache for as long as it runs, however long that is.
class HeldCache : public testing::Test {
 protected:
  HeldCache() : other(builder::cache_lock_path()) {
    EXPECT_EQ(other.try_lock(builder::lock_holder()), builder::platform::FileLock::State::Taken);
    QFile file(other.path());
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-1),
                                 QFileDevice::FileModificationTime));
    write_text(ws.log(), "the other build's log\n");
  }

  JobWorkspace ws;
  builder::platform::FileLock other;
};

TEST_F(HeldCache, ABuildWaitsWithoutAnEstimateThenRunsWhenTheCacheIsFree) {
  bool waited = false;
  qint64 waiting_eta = 0;
  std::string log_while_waiting;
  JobResult result = run_job(pinball_request(ws), {}, [&](const QString& status, qint64 eta) {
    if (status == builder::kWaitingStatus && !waited) {
      waited = true;
      waiting_eta = eta;
      log_while_waiting = read_text(ws.log());
      other.release();  // the other build ends
    }
    return false;
  });
  ASSERT_TRUE(result.ok) << describe(result);
  EXPECT_TRUE(waited);
  EXPECT_EQ(waiting_eta, -1);
  EXPECT_EQ(result.statuses.value(0), builder::kWaitingStatus);
  EXPECT_EQ(result.statuses.value(1), "Preparing");
  EXPECT_EQ(log_while_waiting, "the other build's log\n");
  // The first line names what it waited for; it went to the view, not into the log, which is
  // this build's alone once it holds the cache.
  const QString waiting = "Waiting for " + builder::cache_lock_path() + " (held by process " +
                          QString::number(QCoreApplication::applicationPid()) + " on " +
                          QSysInfo::machineHostName() + ")";
  ASSERT_FALSE(result.lines.isEmpty());
  EXPECT_EQ(result.lines.takeFirst(), waiting);
  EXPECT_EQ(QString::fromStdString(read_text(ws.log())), log_text(result));
}

TEST_F(HeldCache, ACancelWhileWaitingEndsAtOnceAndTouchesNothing) {
  const JobResult result = run_job(pinball_request(ws), {}, [](const QString& status, qint64) {
    return status == builder::kWaitingStatus;
  });
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Cancelled");
  EXPECT_EQ(result.finished_count, 1);
  // The other build never lets go, so only the cancel can have ended the wait.
  EXPECT_GE(result.seconds_after_cancel, 0);
  EXPECT_EQ(read_text(ws.log()), "the other build's log\n");
  EXPECT_FALSE(fs::exists(ws.cache() / "source"));
  EXPECT_FALSE(fs::exists(ws.cache() / "build"));
}

TEST(CacheLock, ACacheThatCannotBeMadeFailsWithItsPathAndWritesNoLog) {
  JobWorkspace ws;
  write_text(ws.root() / "file", "not a folder\n");
  const QString cache = q(ws.root() / "file/cache");
  builder::set_cache_dir(cache);
  const JobResult result = run_job(pinball_request(ws));
  builder::set_cache_dir(QString());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Cannot write " + cache);
  EXPECT_EQ(result.lines, QStringList{"error: Cannot write " + cache});
  EXPECT_FALSE(fs::exists(ws.log()));
}

// How long a wait for the lock may take before it counts as hung; only a hang reaches it.
constexpr std::chrono::milliseconds kHang(testing_support::kHangMs);

// What one take_lock call did.
struct Taking {
  bool ended = false;  // within the hang bound
  bool ok = false;
  QString note;
  QString error;
  QString waiting;  // the line it waited with, if it waited
};

// Runs take_lock on `lock` in a thread of its own, after `prepare` there; a wait cancels
// itself. Should the call not end within the hang bound, `unblock` lets it end, so that a
// fault fails the test instead of hanging it.
Taking take_on_thread(builder::platform::FileLock& lock, const std::function<void()>& prepare,
                      const std::function<void()>& unblock) {
  Taking taking;
  std::atomic<bool> cancel{false};
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  std::thread thread([&] {
    if (prepare) prepare();
    const auto on_wait = [&](const QString& line) {
      taking.waiting = line;
      cancel.store(true);
    };
    taking.ok = builder::take_lock(lock, cancel, on_wait, taking.note, taking.error);
    done.set_value();
  });
  taking.ended = ended.wait_for(kHang) == std::future_status::ready;
  if (!taking.ended && unblock) unblock();
  thread.join();
  return taking;
}

TEST(TakeLock, ACancelWhileWaitingEndsTheWaitAsCancelled) {
  TempDir dir;
  const QString path = q(dir / "build.lock");
  builder::platform::FileLock other(path);
  ASSERT_EQ(other.try_lock(builder::lock_holder()), builder::platform::FileLock::State::Taken);
  builder::platform::FileLock mine(path);
  const Taking taking = take_on_thread(mine, {}, [&] { other.release(); });
  EXPECT_TRUE(taking.ended) << "a cancel did not end the wait";
  EXPECT_FALSE(taking.ok);
  EXPECT_EQ(taking.error, "Cancelled");
  EXPECT_EQ(taking.waiting, builder::waiting_line(path));
}

// What stands where a lock file should be, in a shared folder that others can write into or
// left by accident: none of it is followed, written or waited on, and the failure names the
// lock file and why it cannot be used.
TEST(TakeLock, ALockFileThatCannotBeUsedIsNamedWithTheReasonAndNothingIsWritten) {
  TempDir dir;
  const QString folder = q(dir / "cache");
  const QString path = folder + "/build.lock";
  const QString notes = q(dir / "notes.txt");
  const QString elsewhere = q(dir / "elsewhere.txt");
  const struct {
    const char* name;
    std::function<bool()> make;
    const char* reason;
  } cases[] = {
      {"a folder", [&] { return QDir().mkpath(path); }, "it is a folder"},
      {"a link to a file", [&] { return QFile::link(notes, path); },
       "it is a link, not a file of its own"},
      {"a link to nothing", [&] { return QFile::link(elsewhere, path); },
       "it is a link, not a file of its own"},
      {"a link to a folder", [&] { return QFile::link(q(dir.path()), path); },
       "it is a link, not a file of its own"},
      {"a second name of a file",
       [&] { return ::link(QFile::encodeName(notes), QFile::encodeName(path)) == 0; },
       "it is a second name (a hard link) of another file"},
      {"a pipe", [&] { return mkfifo(QFile::encodeName(path), 0600) == 0; },
       "it is not a plain file"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    write_text(dir / "notes.txt", "my notes\n");
    ASSERT_TRUE(each.make());
    builder::platform::FileLock lock(path);
    const Taking taking = take_on_thread(lock, {}, [&] { QDir(folder).removeRecursively(); });
    EXPECT_TRUE(taking.ended) << "a lock file that cannot be used kept it trying";
    EXPECT_FALSE(taking.ok);
    EXPECT_EQ(taking.error, "Cannot use the lock file " + path + ": " + each.reason + ".");
    EXPECT_EQ(read_text(dir / "notes.txt"), "my notes\n");
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
  }
}

TEST(TakeLock, AMissingFolderIsMadeForTheLock) {
  TempDir dir;
  const QString path = q(dir / "cleared/cache/build.lock");
  builder::platform::FileLock lock(path);
  const Taking taking = take_on_thread(lock, {}, {});
  EXPECT_TRUE(taking.ok) << taking.error.toStdString();
  EXPECT_TRUE(QFile::exists(path));
}

// Makes flock fail with `code` in the calling thread alone, as on a share that cannot lock
// (ENOLCK) or on a failing disk (EIO).
bool fail_flock_in_this_thread(int code) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (__u32(code) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(TakeLock, AFileSystemThatCannotLockLetsTheBuildGoOnAndSaysSo) {
  TempDir dir;
  const QString path = q(dir / "build.lock");
  builder::platform::FileLock lock(path);
  bool refused = false;
  const Taking taking =
      take_on_thread(lock, [&] { refused = fail_flock_in_this_thread(ENOLCK); }, {});
  if (!refused) GTEST_SKIP() << "system calls cannot be filtered here";
  EXPECT_TRUE(taking.ended);
  EXPECT_TRUE(taking.ok);
  EXPECT_EQ(taking.error, "");
  EXPECT_EQ(taking.note, "The file system cannot lock " + QDir::toNativeSeparators(path) +
                             ": building without waiting for other builds");
}

TEST(TakeLock, ALockThatFailsIsNamedWithTheSystemsReason) {
  TempDir dir;
  const QString path = q(dir / "build.lock");
  builder::platform::FileLock lock(path);
  bool refused = false;
  const Taking taking = take_on_thread(lock, [&] { refused = fail_flock_in_this_thread(EIO); }, {});
  if (!refused) GTEST_SKIP() << "system calls cannot be filtered here";
  EXPECT_TRUE(taking.ended);
  EXPECT_FALSE(taking.ok);
  EXPECT_EQ(taking.error, "Cannot use the lock file " + path + ": Input/output error.");
}

// Runs the calling thread alone as the unprivileged user nobody, as a user who owns the cache
// but not the lock file that root left there; false where that cannot be done.
bool become_nobody_in_this_thread() {
  if (geteuid() != 0) return true;  // the test's own user is no root already
  return syscall(SYS_setgroups, 0, nullptr) == 0 &&
         syscall(SYS_setresgid, 65534, 65534, 65534) == 0 &&
         syscall(SYS_setresuid, 65534, 65534, 65534) == 0;
}

TEST(TakeLock, ALockFileWithoutAccessIsNamedWithTheReason) {
  TempDir dir;
  const QString folder = q(dir / "cache");
  const QString path = folder + "/build.lock";
  write_text(dir / "cache/build.lock", "");
  ASSERT_EQ(chmod(QFile::encodeName(path), 0), 0);
  // As root the cache becomes the other user's; the lock file stays root's own.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(QFile::encodeName(folder), 65534, 65534), 0);
  }
  builder::platform::FileLock lock(path);
  bool other_user = false;
  const Taking taking = take_on_thread(lock,
                                       [&] {
                                         other_user =
                                             become_nobody_in_this_thread() &&
                                             access(QFile::encodeName(folder), W_OK | X_OK) == 0;
                                       },
                                       {});
  if (!other_user) GTEST_SKIP() << "this thread cannot act as a user who owns the cache here";
  EXPECT_TRUE(taking.ended);
  EXPECT_FALSE(taking.ok);
  EXPECT_EQ(taking.error, "Cannot use the lock file " + path + ": Permission denied.");
}

// A lock file removed while another lock waited on it (clearing the cache removes it last): the
// waiting lock then holds the file that stands at the path now, never the removed one, which
// would exclude nobody.
TEST(FileLock, AFileRemovedWhileAnotherWaitedIsLockedAgainWhereItStands) {
  TempDir dir;
  const QString path = q(dir / "build.lock");
  builder::platform::FileLock clearing(path);
  ASSERT_EQ(clearing.try_lock(builder::lock_holder()), builder::platform::FileLock::State::Taken);
  builder::platform::FileLock waiting(path);
  ASSERT_EQ(waiting.try_lock(builder::lock_holder()), builder::platform::FileLock::State::Held);
  ASSERT_TRUE(QFile::remove(path));
  clearing.release();
  EXPECT_EQ(waiting.try_lock(builder::lock_holder()), builder::platform::FileLock::State::Taken);
  EXPECT_TRUE(QFile::exists(path));
  builder::platform::FileLock next(path);
  EXPECT_EQ(next.try_lock(builder::lock_holder()), builder::platform::FileLock::State::Held);
}

// The holder's lines are only a hint: whatever the file holds, the line stays readable.
TEST(WaitingLine, NamesTheHolderOnlyFromWholeLines) {
  TempDir dir;
  const QString path = q(dir / "build.lock");
  const QString prefix = "Waiting for " + QDir::toNativeSeparators(path) + " (held by ";
  const struct {
    const char* content;  // nullptr: no file
    const char* holder;
  } cases[] = {
      {"4242\nrally-box\n", "process 4242 on rally-box"},
      {"4242\nrally-box", "process 4242 on rally-box"},
      {nullptr, "another build"},
      {"", "another build"},
      {"4242\n", "another build"},
      {"42a\nrally-box\n", "another build"},
      {"-7\nrally-box\n", "another build"},
      {"0\nrally-box\n", "another build"},
      {"\x01\x02\x03", "another build"},
  };
  for (const auto& each : cases) {
    QFile::remove(path);
    if (each.content) write_text(dir / "build.lock", each.content);
    EXPECT_EQ(builder::waiting_line(path), prefix + each.holder + ")")
        << (each.content ? each.content : "(no file)");
  }
}

}  // namespace
