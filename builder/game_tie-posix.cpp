// A started game's life tied to the launcher's. Where the system allows it, the game runs in a
// PID namespace of its own, below a small first process that the kernel ends with the launcher;
// when that first process ends, the kernel ends everything else in the namespace, the game's
// own children included. Otherwise the game gets the parent-death signal alone and, away from
// a terminal, a process group of its own that the launcher ends on the signals it can catch.
#include "builder/game_tie.hpp"

#include <unistd.h>
#include <QProcess>

#include "builder/pid_namespace-posix.hpp"
#include "builder/termination.hpp"

namespace builder::platform {

void tie_child_before_start(QProcess& process) {
  const pid_t launcher = getpid();
  // Tests force the fallback with it.
  const bool namespaces = qEnvironmentVariableIsEmpty("SKARNBOLT_NO_GAME_NAMESPACE");
  process.setChildProcessModifier([launcher, namespaces] {
    // The kernel ends the game when the thread that started it ends, which for the main
    // thread is when the launcher ends.
    die_with_parent(launcher);
    if (namespaces && enter_pid_namespace()) return;
    // A game in a group of its own could not read the terminal the launcher runs in: there it
    // stays in the terminal's job, which the terminal's own signals reach whole.
    if (isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp()) return;
    setpgid(0, 0);
  });
}

void tie_child_after_start(QProcess& process) {
  const pid_t game = pid_t(process.processId());
  if (game <= 0 || getpgid(game) != game) return;
  end_group_on_termination(game);
}

}  // namespace builder::platform
