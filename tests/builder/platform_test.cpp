// The platform services that read the system: free memory and the per-user program folder;
// copying a file; and ending a process tree.
#include "builder/platform.hpp"
#include "builder/process_tree-posix.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace {

// ---- The driver side: in a process group of its own, it asks to end the tree of the pid in
// SKARNBOLT_T_KILL_PID ("group": its own group's id as a negative pid) and reports that it is
// still running.

void kill_from_own_group() {
  setpgid(0, 0);
  const QByteArray pid = qgetenv("SKARNBOLT_T_KILL_PID");
  builder::platform::kill_process_tree(pid == "group" ? -getpgrp() : pid_t(pid.toLongLong()));
  std::printf("still running\n");
  std::fflush(stdout);
}

const bool g_driver = testing_support::register_driver("SKARNBOLT_T_KILL_PID", kill_from_own_group);

// ---- The test side.

// A pid of 0 or below names a process group (or every process), not a tree: the caller's own
// group for 0, so a cancel of a tool that never started would stop the program itself.
TEST(Platform, KillProcessTreeRefusesPidsThatAreNoProcess) {
  for (const QString pid : {"0", "group"}) {
    SCOPED_TRACE(pid.toStdString());
    QProcess driver;
    driver.setProgram(QFile::symLinkTarget("/proc/self/exe"));
    driver.setArguments({"--gtest_filter=Driver.run"});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SKARNBOLT_T_KILL_PID", pid);
    driver.setProcessEnvironment(env);
    driver.start();
    ASSERT_TRUE(driver.waitForStarted(30000));
    const bool finished = driver.waitForFinished(20000);
    EXPECT_TRUE(finished) << "the driver stopped itself";
    if (!finished) {
      driver.kill();
      driver.waitForFinished(10000);
    }
    EXPECT_TRUE(driver.readAllStandardOutput().contains("still running"));
  }
}

TEST(Platform, FreeMemoryIsAvailableMemoryWithinTheTotal) {
  QFile meminfo("/proc/meminfo");
  ASSERT_TRUE(meminfo.open(QIODevice::ReadOnly));
  quint64 total = 0;
  for (const QByteArray& line : meminfo.readAll().split('\n'))
    if (line.startsWith("MemTotal:"))
      total = line.mid(9).simplified().split(' ')[0].toULongLong() * 1024;
  const std::optional<quint64> free = builder::platform::free_memory();
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  EXPECT_LE(*free, total);
  EXPECT_EQ(*free % 1024, 0u);  // reported in KiB
}

TEST(Platform, LocalAppDataFallsBackToHome) {
  const QString home = QDir::homePath();
  qputenv("LOCALAPPDATA", "/somewhere/local");
  EXPECT_EQ(builder::platform::local_app_data(), "/somewhere/local");
  qputenv("LOCALAPPDATA", "");
  EXPECT_EQ(builder::platform::local_app_data(), home);
  qunsetenv("LOCALAPPDATA");
  EXPECT_EQ(builder::platform::local_app_data(), home);
}

// The bytes and the permissions arrive whatever the umask, large files and empty ones alike.
TEST(Platform, CopyFileKeepsBytesAndPermissions) {
  testing_support::TempDir dir;
  std::string large(3 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = char((i * 2654435761u) >> 13);
  struct Case {
    const char* name;
    std::string content;
    mode_t mode;
  };
  const Case cases[] = {{"large", large, 0751}, {"empty", "", 0640}, {"open", "x", 0777}};
  const mode_t umask_before = umask(077);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = dir / (std::string(c.name) + ".src");
    const auto target = dir / "sub" / c.name;
    testing_support::write_text(source, c.content);
    ASSERT_EQ(chmod(source.c_str(), c.mode), 0);
    QDir().mkpath(QString::fromStdString((dir / "sub").string()));
    QString error;
    ASSERT_TRUE(builder::platform::copy_file(QString::fromStdString(source.string()),
                                             QString::fromStdString(target.string()), error))
        << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(testing_support::read_text(target), c.content);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  umask(umask_before);
}

// A failed copy says why and leaves no part of the target; a target already there is kept.
TEST(Platform, CopyFileFailuresLeaveNoPartialTarget) {
  testing_support::TempDir dir;
  const auto path = [&](const char* name) { return QString::fromStdString((dir / name).string()); };
  testing_support::write_text(dir / "file", "new");
  testing_support::write_text(dir / "existing", "old");
  QDir().mkpath(path("folder"));
  struct Case {
    const char* name;
    QString source, target;
    bool target_stays;
  };
  const Case cases[] = {
      {"target exists", path("file"), path("existing"), true},
      {"no source", path("missing"), path("out1"), false},
      {"no target folder", path("file"), path("nowhere/out2"), false},
      {"source is a folder", path("folder"), path("out3"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString error;
    EXPECT_FALSE(builder::platform::copy_file(c.source, c.target, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(QFile::exists(c.target), c.target_stays);
  }
  EXPECT_EQ(testing_support::read_text(dir / "existing"), "old");
}

}  // namespace
