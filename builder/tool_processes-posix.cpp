// A tool's processes on POSIX systems: a PID namespace of the tool's own, else a process group
// of its own, while this program adopts the orphans below it.
#include "builder/tool_processes.hpp"

#include <unistd.h>
#include <QObject>
#include <QProcess>

#include "builder/pid_namespace-posix.hpp"
#include "builder/process_tree-posix.hpp"

namespace builder::platform {

struct ToolProcesses::Data {
  bool prepared = false;
  pid_t group = 0;  // the started tool's own process group, when it took the fallback
};

ToolProcesses::ToolProcesses() : data_(std::make_unique<Data>()) {}

ToolProcesses::~ToolProcesses() {
  // As a job object closing: whatever the tool left behind in its group ends with it. (In a
  // namespace the kernel has done that already.)
  if (data_->group > 0) kill_process_group(data_->group);
  if (data_->prepared) adopt_orphans(false);
}

void ToolProcesses::prepare(QProcess& process) {
  const pid_t program = getpid();
  // Tests force the fallback with it.
  const bool namespaces = qEnvironmentVariableIsEmpty("SKARNBOLT_NO_TOOL_NAMESPACE");
  adopt_orphans(true);
  data_->prepared = true;
  Data* data = data_.get();
  QObject::connect(&process, &QProcess::started, &process, [data, &process] {
    const pid_t root = pid_t(process.processId());
    if (root > 0 && getpgid(root) == root) data->group = root;
  });
  process.setChildProcessModifier([program, namespaces] {
    // The kernel ends the tool when the thread that started it ends; that thread waits for the
    // tool, so this is when the program ends.
    die_with_parent(program);
    if (namespaces && enter_pid_namespace()) return;
    setpgid(0, 0);
  });
}

void ToolProcesses::end(const QProcess& process) {
  const pid_t root = pid_t(process.processId());
  if (root <= 0) return;
  // A tool that leads its own group took the fallback; otherwise its process is the waiter of
  // its namespace, which ends once the namespace is empty.
  if (getpgid(root) == root)
    kill_process_group(root);
  else
    kill_below_and_wait(root);
}

}  // namespace builder::platform
