// A tool's processes on POSIX systems: the tool and all it starts run in a PID namespace of their
// own, else in a process group of the tool's own, while this program adopts the orphans below it.
#include "builder/tool_processes.hpp"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QFile>
#include <QObject>
#include <QProcess>

#include "builder/pid_namespace-posix.hpp"
#include "builder/process_tree-posix.hpp"

namespace builder::platform {

namespace {

// The child of `started` (the process QProcess started, the namespace's outer waiter) that is
// the first process of a namespace, as its ids there say.
pid_t namespace_first_process(pid_t started) {
  for (const pid_t child : children_of(started)) {
    QFile status(QString("/proc/%1/status").arg(child));
    if (!status.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("NSpid:") && line.simplified().endsWith(" 1")) return child;
  }
  return 0;
}

// Ends the namespace whose first process the pidfd `first` holds and returns once nothing in
// it is left: its first process reaps everything in it before it ends itself.
void end_namespace(int first) {
  syscall(SYS_pidfd_send_signal, first, SIGKILL, nullptr, 0);
  struct pollfd ended = {first, POLLIN, 0};
  while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
  }
  // Adopted when its waiter was killed first.
  reap_namespace_orphans();
}

}  // namespace

struct ToolProcesses::Data {
  pid_t group = 0;  // the started tool's own process group, when it took the fallback
  int first = -1;   // a pidfd of the first process of the tool's namespace, when it has one
  bool adopting = false;
};

ToolProcesses::ToolProcesses() : data_(std::make_unique<Data>()) {}

ToolProcesses::~ToolProcesses() {
  // As a job object closing: whatever the tool left behind ends with it. In a namespace the
  // first process ended it all as soon as the tool ended. Otherwise the tool itself
  // is gone and its id may be another process's by now: only its group's members, while there
  // are any, are its own.
  if (data_->first >= 0) {
    end_namespace(data_->first);
    close(data_->first);
  } else if (group_has_members(data_->group)) {
    kill_tool_tree(0, data_->group);
  }
  if (data_->adopting) adopt_orphans(false);
}

void ToolProcesses::prepare(QProcess& process) {
  const pid_t program = getpid();
  // Tests force the fallback with it.
  const bool namespaces = qEnvironmentVariableIsEmpty("SKARNBOLT_NO_TOOL_NAMESPACE");
  // Orphans below the tool would go to init, out of reach; a namespace's first process whose
  // waiter was killed comes here too, and cannot end before it is reaped.
  adopt_orphans(true);
  data_->adopting = true;
  Data* data = data_.get();
  QObject::connect(&process, &QProcess::started, &process, [data, &process] {
    const pid_t tool = pid_t(process.processId());
    if (tool <= 0) return;
    if (getpgid(tool) == tool) {
      data->group = tool;
    } else if (const pid_t first = namespace_first_process(tool); first > 0) {
      data->first = int(syscall(SYS_pidfd_open, first, 0));
    }
  });
  process.setChildProcessModifier([program, namespaces] {
    // The kernel ends the tool, or the waiter that its namespace ends with, when the thread
    // that started it ends; that thread waits for the tool, so this is when the program ends.
    die_with_parent(program);
    if (namespaces && enter_pid_namespace()) return;
    setpgid(0, 0);
  });
}

void ToolProcesses::end(const QProcess& process) {
  const pid_t tool = pid_t(process.processId());
  if (tool <= 0) return;
  kill_tool_tree(tool, data_->group == tool ? tool : 0);
  if (data_->first < 0) return;
  end_namespace(data_->first);
  close(data_->first);
  data_->first = -1;
}

}  // namespace builder::platform
