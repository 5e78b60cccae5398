// Tool preparation: the pinned downloads, devkitPro, the child environment, and the port's
// host tool that Android and Switch builds run.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "builder/devkitpro.hpp"
#include "builder/downloads.hpp"
#include "builder/job.hpp"
#include "builder/paths.hpp"
#include "builder/platform.hpp"

namespace builder {

// CMake, Ninja and llvm-mingw are needed by every target, and Android adds five more. phase_table
// uses this same list to weigh the Tools phase, and prepare_tools uses it to choose what to
// download, so the two always agree.
QList<Tool> build_tools(Target target) {
  QList<Tool> tools = {Tool::CMake, Tool::Ninja, Tool::LlvmMingw};
  if (target == Target::Android)
    tools << Tool::Ndk << Tool::BuildTools << Tool::Platform << Tool::PlatformTools << Tool::Jdk;
  return tools;
}

// Cleared and made again by each prepare_tools, while the build holds the cache lock.
QString tool_temp_dir() { return cache_dir() + "/build/tmp"; }

// Must run before configure, build and build_host_tools, which rely on the cmake, ninja and env
// set here.
bool Job::prepare_tools(QString& error) {
  const Target target = target_of(request);
  const bool android = target == Target::Android;
  const bool nx = target == Target::Switch;
  QList<const Download*> missing;
  for (Tool tool : build_tools(target)) {
    const Download* row = download_for(tool);
    if (row && cached(*row).isEmpty()) missing << row;
  }
  // Checked after listing the missing downloads but before fetching any, so an unavailable Switch
  // toolchain costs no download.
  if (nx && !devkitpro_available()) {
    error = kSwitchUnavailable;
    return false;
  }

  qint64 total = 0;
  for (const Download* row : missing) total += row->size;
  qint64 done_before = 0;
  const Download* current = nullptr;
  FetchContext tools_context;
  tools_context.cancel = &cancel;
  tools_context.log = [this](const QString& line) { log(line); };
  // Bytes received are capped at the current download's size, so the phase never counts past its
  // own share. For example, with 100 MB and 50 MB missing and 20 MB of the second received,
  // counted is 120 of 150, a fraction of 0.8.
  tools_context.progress = [&](qint64 received, qint64) {
    const qint64 counted = std::min(received, current->size) + done_before;
    set_phase(0, total > 0 ? double(counted) / total : double(counted));
    report("Downloading " + current->name + " (" + format_size(received + done_before) + " of " +
           format_size(total) + ")");
  };
  for (const Download* row : missing) {
    current = row;
    report("Downloading " + row->name);
    // Stops at the first failed fetch. Downloads that finished before it stay cached and are not
    // listed as missing next time.
    if (fetch(*row, tools_context, error).isEmpty()) return false;
    done_before += row->size;
  }

  auto folder = [](Tool tool) { return cached(*download_for(tool)); };
  const QString cmake_dir = folder(Tool::CMake);
  // A CMake.app bundle keeps its binary under Contents/bin. Otherwise the plain bin layout is
  // used.
  cmake = QFileInfo::exists(cmake_dir + "/CMake.app") ? cmake_dir + "/CMake.app/Contents/bin/cmake"
                                                      : cmake_dir + "/bin/cmake" + platform::kExe;

  if (nx) {
    report("Checking devkitPro");
    FetchContext kit_context = tools_context;
    kit_context.progress = [this](qint64 done, qint64 all) {
      report("Downloading devkitPro (" + format_size(done) + " of " + format_size(all) + ")");
    };
    // Needs cmake, so it runs only after cmake has been set above.
    devkitpro = fetch_devkitpro(cmake, kit_context, error);
    if (devkitpro.isEmpty()) return false;
  }

  ninja = folder(Tool::Ninja) + "/ninja" + platform::kExe;
  // Adds execute bits for owner, group and others to the existing permissions.
  QFile::setPermissions(
      ninja, QFile::permissions(ninja) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
  llvm_mingw = folder(Tool::LlvmMingw);
  if (android) {
    ndk = folder(Tool::Ndk);
    sdk = cache_dir() + "/tools/android-sdk";
    jdk = folder(Tool::Jdk);
    if (QFileInfo::exists(jdk + "/Contents/Home")) jdk += "/Contents/Home";
  }

  env = QProcessEnvironment::systemEnvironment();
  // Makes Ninja's lines begin with "[finished/total] ", the form parse_ninja_status matches. It
  // takes the step count from the total.
  env.insert("NINJA_STATUS", "[%f/%t] ");
  // The tools' temporary files in a folder of the build's own: a cancelled compile's tools end
  // with SIGKILL and leave theirs behind, and this is the one place where the next build, which
  // holds the cache, can clear them.
  const QString temp = tool_temp_dir();
  QDir(temp).removeRecursively();
  QDir().mkpath(temp);
  platform::set_temp_folder(env, temp);
  if (!jdk.isEmpty()) env.insert("JAVA_HOME", jdk);
  // The fetched tools go before the system PATH, so they win over any installed copies of the same
  // names.
  QStringList path = {QDir::toNativeSeparators(QFileInfo(cmake).path()),
                      QDir::toNativeSeparators(QFileInfo(ninja).path())};
  if (!llvm_mingw.isEmpty()) path << QDir::toNativeSeparators(llvm_mingw + "/bin");
  if (!jdk.isEmpty()) path << QDir::toNativeSeparators(jdk + "/bin");
  const QString sep = platform::kPathSep;
  env.insert("PATH", path.join(sep) + sep + env.value("PATH"));
  return true;
}

bool Job::build_host_tools(QString& error) {
  const QString host = cache_dir() + "/build/host";
  const QStringList options = {
      "-DSKARNBOLT_TOOLS_ONLY=ON", "-DSKARNBOLT_SYSTEM_DEPS=OFF",
      "-DCMAKE_TOOLCHAIN_FILE=" + source + "/cmake/toolchains/llvm-mingw.cmake",
      "-DLLVM_MINGW=" + llvm_mingw};
  // Runs before the existence checks, so a moved source tree deletes the folder and forces the
  // configure below.
  reset_if_moved(host);
  const QString tool = host + "/host-tools/codelift" + platform::kExe;
  if (!QFileInfo::exists(tool) || !QFileInfo::exists(host + "/build.ninja")) {
    report("Preparing the build tools");
    if (!configure(host, options, error)) return false;
  }
  // Runs even when nothing was configured, so changed sources are rebuilt.
  if (run_process(cmake, {"--build", host, "-j", QString::number(jobs)}) != 0) {
    error = cancel.load() ? kCancelled : "Building the build tools failed.";
    return false;
  }
  // Set only on success. cmake_options passes it as SKARNBOLT_HOST_TOOLS.
  host_tools_dir = host + "/host-tools";
  return true;
}

}  // namespace builder
