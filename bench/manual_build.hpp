// The rebuild benchmarks' peer: the same configure and build as the build job's, run by hand
// with the seeded CMake in the job's own build folder.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "builder/job.hpp"
#include "tests/support/job_runner.hpp"

namespace bench_support {

inline QString q(const testing_support::fs::path& path) {
  return QString::fromStdString(path.string());
}

// Runs `program` to its end with Ninja's status lines as the job sets them; true when it
// exited with 0.
inline bool run_program(const QString& program, const QStringList& arguments) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("NINJA_STATUS", "[%f/%t] ");
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  process.waitForFinished(-1);
  process.readAll();
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The seeded CMake and its arguments for the pinball game's configure and compile.
struct ManualBuild {
  QString cmake;
  QStringList configure;
  QStringList compile;
};

inline ManualBuild manual_build(const testing_support::JobWorkspace& ws,
                                const builder::Request& request) {
  const QString source = q(ws.cache() / "source");
  const QString build = q(ws.build("windows"));
  ManualBuild manual;
  manual.cmake = q(ws.cache() / "tools/cmake/bin/cmake");
  manual.configure = {"-S",
                      source,
                      "-B",
                      build,
                      "-G",
                      "Ninja",
                      "-DCMAKE_MAKE_PROGRAM=" + q(ws.cache() / "tools/ninja/ninja"),
                      "-DCMAKE_BUILD_TYPE=Release",
                      "-DGAME_APKS=" + request.apk,
                      "-DSKARNBOLT_DEFAULT_MODS=default",
                      "-DGAME_EXTRA_starwars2=",
                      "-DCMAKE_TOOLCHAIN_FILE=" + source + "/cmake/toolchains/llvm-mingw.cmake",
                      "-DLLVM_MINGW=" + q(ws.cache() / "tools/llvm-mingw")};
  manual.compile = {"--build",           build, "--target",
                    "skarnbolt-pinball", "-j",  QString::number(builder::job_count())};
  return manual;
}

}  // namespace bench_support
