// The processes of one tool run, ended together when the build is cancelled or this program
// ends.
#pragma once

#include <memory>

class QProcess;

namespace builder::platform {

// The processes of one tool run, ended together on cancel, on this object's end and with this
// program, however it ends. Windows: a kill-on-close job object of the tool's own that the tool
// starts inside, so that whatever it starts, even while being ended, is in it. POSIX: a PID
// namespace of the tool's own below a first process that the kernel ends with this program;
// where none can be had (or with SKARNBOLT_NO_TOOL_NAMESPACE set), a process group of the
// tool's own whose orphans this program adopts, killed and walked until none is left.
class ToolProcesses {
 public:
  ToolProcesses();
  ~ToolProcesses();
  ToolProcesses(const ToolProcesses&) = delete;
  ToolProcesses& operator=(const ToolProcesses&) = delete;
  // Before `process` starts: makes it start inside the group; it starts as usual when the
  // system cannot do that. Start it from a thread that outlives it.
  void prepare(QProcess& process);
  // Ends `process` and everything it started; returns once none of them can run any more.
  void end(const QProcess& process);

 private:
  struct Data;
  std::unique_ptr<Data> data_;
};

}  // namespace builder::platform
