// A started game's life tied to the launcher's. Where the system allows it, the game runs in a
// PID namespace of its own, below a small first process that the kernel ends with the launcher;
// when that first process ends, the kernel ends everything else in the namespace, the game's
// own children included. Otherwise the game gets the parent-death signal alone and, away from
// a terminal, a process group of its own that the launcher ends on the signals it can catch.
#include "builder/game_tie.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <QProcess>

#include "builder/pid_namespace-posix.hpp"
#include "builder/termination.hpp"

namespace builder::platform {

namespace {

// The signals that end a launcher: SIGTERM, SIGINT and SIGHUP.
sigset_t termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signo);
  return set;
}

}  // namespace

void tie_child_before_start(QProcess& process) {
  // From now until the game's group is known, a signal ends everything this process started
  // and then this process, whichever thread takes it. This thread, which forks the game, takes
  // none, so no handler of the launcher's runs in the child before its exec.
  hold_termination();
  const sigset_t ending = termination_signals();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  const pid_t launcher = getpid();
  // Tests force the fallback with it.
  const bool namespaces = qEnvironmentVariableIsEmpty("SKARNBOLT_NO_GAME_NAMESPACE");
  process.setChildProcessModifier([launcher, namespaces, ending] {
    // The game takes these signals as any program does.
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) signal(signo, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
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
  // A game without a group of its own ends with the launcher by the kernel's doing.
  end_group_on_termination(game > 0 && getpgid(game) == game ? game : 0);
  // Unblocked whatever the launcher's parent left blocked: the handler is in place now.
  const sigset_t ending = termination_signals();
  pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
}

}  // namespace builder::platform
