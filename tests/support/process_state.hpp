// Whether a process can still do anything, as /proc tells, for tests that end processes.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <csignal>

namespace testing_support {

// A file below /proc read whole; empty once its process is gone.
inline QByteArray proc_bytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fields of /proc/<pid>/stat after the name in parentheses (state, parent, group, ...);
// none once the process is gone.
inline QList<QByteArray> stat_fields(int pid) {
  const QByteArray stat = proc_bytes("/proc/" + QString::number(pid) + "/stat");
  if (stat.isEmpty()) return {};
  return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

// True while the process `pid` can still run code of its own: it exists, is no zombie, is not
// exiting and has no SIGKILL waiting for it. A process that was sent SIGKILL counts as ended
// at once, however long the kernel takes to tear it down.
inline bool still_runs(int pid) {
  const QString base = "/proc/" + QString::number(pid);
  const QByteArray stat = proc_bytes(base + "/stat");
  if (stat.isEmpty()) return false;
  // The fields after the name in parentheses: state, parent, ..., flags is the seventh.
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  const QByteArray state = fields.value(0);
  if (state == "Z" || state == "X" || state == "x") return false;
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  if (fields.value(6).toULong() & kExiting) return false;
  for (const QByteArray& line : proc_bytes(base + "/status").split('\n')) {
    if (!line.startsWith("SigPnd:") && !line.startsWith("ShdPnd:")) continue;
    const unsigned long long pending = line.mid(7).trimmed().toULongLong(nullptr, 16);
    if (pending & (1ull << (SIGKILL - 1))) return false;
  }
  return true;
}

// True while the process `pid` goes on running: it still runs (as above) and is not stopped,
// which a process waiting for a signal from this test must not be.
inline bool runs_on(int pid) {
  const QByteArray state = stat_fields(pid).value(0);
  return state != "T" && state != "t" && still_runs(pid);
}

// True when the process `pid` is `ancestor` or lives below it.
inline bool is_below(int pid, qint64 ancestor) {
  for (int hops = 0; pid > 0 && hops < 4096; ++hops) {
    if (pid == ancestor) return true;
    pid = stat_fields(pid).value(1).toInt();
  }
  return false;
}

// This namespace's id of the process below `ancestor` that is `pid` in its own PID namespace:
// a tool that runs in a namespace of its own tells ids of that namespace. 0 when none is there.
inline int outer_pid(int pid, qint64 ancestor) {
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const int candidate = entry.toInt();
    if (candidate <= 0) continue;
    for (const QByteArray& line : proc_bytes("/proc/" + entry + "/status").split('\n')) {
      if (!line.startsWith("NSpid:")) continue;
      if (line.simplified().split(' ').last().toInt() == pid && is_below(candidate, ancestor))
        return candidate;
      break;
    }
  }
  return 0;
}

}  // namespace testing_support
