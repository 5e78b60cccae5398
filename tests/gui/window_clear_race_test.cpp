// A command-line build started while the window clears a large cache: it must find the cache
// held and wait, however far the clear has got, instead of running on a half-deleted cache.
// The clear is held still at its last step but one, so the build starts at the moment the old
// fault showed, whatever order the file system lists the cache in. This test has a file of its
// own: the window's thread keeps the filter that holds it still for the rest of the process.
#include <gtest/gtest.h>

#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QFileInfo>

#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "builder/paths.hpp"
#include "builder/window.hpp"
#include "support/gui.hpp"
#include "support/program.hpp"
#include "support/running.hpp"

using namespace testing_support;

namespace {

// Removals of files and folders by the thread that installs it are reported to `on_removal`
// on a thread of its own, before they happen; each goes ahead when it returns.
class HeldRemovals {
 public:
  explicit HeldRemovals(std::function<void(const std::string& path)> on_removal)
      : on_removal_(std::move(on_removal)) {
    // Made before the filter, so that neither this thread nor what it starts has the filter.
    std::thread([this] { serve(); }).detach();
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlink, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlinkat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rmdir, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
    };
    sock_fprog program = {sizeof filter / sizeof filter[0], filter};
    int fd = -1;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
      fd = int(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER,
                       &program));
    const std::lock_guard<std::mutex> lock(mutex_);
    fd_ = fd;
    ready_ = true;
    changed_.notify_all();
  }
  bool ok() const { return fd_ >= 0; }
  // From now on removals go ahead unreported (the filter stays with the thread).
  void stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    on_removal_ = {};
  }

 private:
  // Lives as long as the process: the filter does too.
  void serve() {
    int fd = -1;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return ready_; });
      fd = fd_;
    }
    if (fd < 0) return;
    for (;;) {
      seccomp_notif request = {};
      if (ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
        if (errno == EINTR || errno == ENOENT) continue;
        return;
      }
      // The path lies in this process's own memory, and its thread waits for the answer.
      const auto argument =
          request.data.nr == __NR_unlinkat ? request.data.args[1] : request.data.args[0];
      const std::string path(reinterpret_cast<const char*>(argument));
      std::function<void(const std::string&)> report;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        report = on_removal_;
      }
      if (report) report(path);
      seccomp_notif_resp response = {};
      response.id = request.id;
      response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  int fd_ = -1;
  std::function<void(const std::string&)> on_removal_;
};

TEST(WindowClearRace, ABuildStartedDuringALongClearWaitsForIt) {
  gui_app();
  TempDir dir;
  Sandbox sandbox(qpath(dir.path()));
  const QString cache = sandbox.portable_data() + "/cache";
  ASSERT_TRUE(make_apk(sandbox.cwd + "/pinball.apk", "pinball"));
  // A used cache: many folders, and the lock file of an earlier build somewhere amid them.
  constexpr int kFolders = 40;
  for (int i = 0; i < kFolders; ++i) {
    if (i == kFolders / 2) {
      ASSERT_TRUE(write_file(cache + "/build.lock", "4242\nrally-box\n"));
    }
    for (int j = 0; j < 20; ++j)
      ASSERT_TRUE(write_file(cache + QString("/tools-%1/bin/tool-%2").arg(i).arg(j), "tool\n"));
  }

  builder::set_cache_dir(cache);
  {
    builder::Window window;
    window.show();
    // Once every other folder of the cache is gone and the last one is about to go, a build
    // starts and must wait for the cache.
    int removed_folders = 0;
    bool started = false;
    bool waited = false;
    Outcome build_outcome;
    HeldRemovals held([&](const std::string& path) {
      const QFileInfo info(QString::fromStdString(path));
      if (started || info.absolutePath() != cache || info.fileName() == "build.lock") return;
      if (++removed_folders < kFolders) return;
      started = true;
      Running build(sandbox, {"--build", "pinball.apk", "--only", "out"});
      // Its first status says whether it waits or has gone ahead.
      build.wait_for_output(" %  ");
      build.send(SIGKILL);
      build_outcome = build.finish();
      waited = build_outcome.out.startsWith("  0 %  Waiting for another build to finish\n");
    });
    if (!held.ok()) GTEST_SKIP() << "removals cannot be held still here (seccomp notifications)";
    ModalAnswers yes({[](QWidget* modal) { click(modal, QMessageBox::Yes); }});
    window.clear_cache();
    held.stop();
    EXPECT_EQ(yes.waiting(), 0u);
    EXPECT_TRUE(started);
    EXPECT_TRUE(waited) << describe(build_outcome);
    EXPECT_FALSE(QFileInfo::exists(cache));
  }
  builder::set_cache_dir(QString());
}

}  // namespace
