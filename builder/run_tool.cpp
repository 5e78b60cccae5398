// One outside tool run to its end.
#include "builder/run_tool.hpp"

#include <QProcess>

#include "builder/tool_processes.hpp"

namespace builder {

namespace {

// How often a running tool is looked at: its output is read and the cancel flag tested.
constexpr int kPollMs = 200;

}  // namespace

int run_tool(const QString& program, const QStringList& arguments, const ToolRun& run,
             QString& start_error) {
  const auto cancelled = [&run] { return run.cancel && run.cancel->load(); };
  // A cancel that came while nothing ran is seen before the next tool starts.
  if (cancelled()) return -1;
  platform::ToolProcesses tool;
  QProcess process;
  process.setProcessEnvironment(run.env);
  if (!run.working_dir.isEmpty()) process.setWorkingDirectory(run.working_dir);
  if (run.merged)
    process.setProcessChannelMode(QProcess::MergedChannels);
  else
    process.setStandardErrorFile(QProcess::nullDevice());
  tool.prepare(process);
  process.start(program, arguments, QIODevice::ReadWrite);
  if (!process.waitForStarted(-1)) {
    start_error = process.errorString();
    return -1;
  }
  const auto take = [&] {
    const QByteArray bytes = process.readAllStandardOutput();
    if (!bytes.isEmpty() && run.output) run.output(bytes);
  };
  while (!process.waitForFinished(kPollMs)) {
    // waitForFinished also gives up at once when the process is already gone.
    if (process.state() == QProcess::NotRunning) break;
    take();
    if (cancelled()) {
      // Killing only the tool would leave what it started (Ninja, compilers) running.
      tool.end(process);
      process.kill();
      process.waitForFinished(-1);
      return -1;
    }
  }
  take();
  // A tool that ends within one wait is never looked at in the loop: a cancel that came
  // meanwhile still stops the build here rather than being lost.
  if (cancelled()) return -1;
  if (process.exitStatus() != QProcess::NormalExit) return -1;
  return process.exitCode();
}

}  // namespace builder
