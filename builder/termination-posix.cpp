// Termination signals on POSIX systems: the handler only touches lock-free atomics, kill, raise,
// write and _exit, which are safe in a signal handler. Ending the tools on a second signal walks
// /proc, which is not: a thread of its own does that, woken through a pipe.
#include "builder/termination.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "builder/process_tree-posix.hpp"

namespace builder::platform {

namespace {

std::atomic<std::atomic<bool>*> g_termination_flag{nullptr};
std::atomic<int> g_termination_signal{0};
// The started game's own process group, once it has one; kNoGroup for a started game without
// one; kStarting while a game starts (its group, if it gets one, is not known yet); 0 when no
// game is started.
constexpr pid_t kStarting = -1;
constexpr pid_t kNoGroup = -2;
std::atomic<pid_t> g_game_group{0};
// The first signal that came while a game started; 0 when none did.
std::atomic<int> g_held_signal{0};
// Marks a signal sent to the thread while a game starts.
constexpr unsigned char kWhileStarting = 0x80;
int g_second_signal_pipe[2] = {-1, -1};
// Set once the signal thread has been woken: it is ending the tools, and ends the program.
std::atomic<bool> g_ending{false};

const char kCancelling[] = "Cancelling the build; a second signal ends it at once.\n";

// The game's group first, then this process as the signal `signo` would have ended it.
void end_with_game(pid_t group, int signo) {
  if (group > 0) kill(-group, SIGKILL);
  signal(signo, SIG_DFL);
  raise(signo);
}

extern "C" void on_termination(int signo) {
  if (g_game_group.load() == kStarting) {
    // Noted before the group is read again: either end_group_on_termination, which stores the
    // group and then reads this, or this handler sees the other's store.
    int none = 0;
    g_held_signal.compare_exchange_strong(none, signo);
    if (const pid_t group = g_game_group.load(); group != kStarting) {
      end_with_game(group, signo);
      return;
    }
    // The game may already lead a group of its own that nobody here knows yet, and the starting
    // thread may wait in the start for as long as the game runs: the thread ends everything
    // this process started, then this process.
    g_ending.store(true);
    const unsigned char message = kWhileStarting | static_cast<unsigned char>(signo);
    if (write(g_second_signal_pipe[1], &message, 1) != 1) end_with_game(0, signo);
    return;
  }
  if (const pid_t group = g_game_group.load(); group > 0 || group == kNoGroup) {
    end_with_game(group, signo);
    return;
  }
  int none = 0;
  if (!g_termination_signal.compare_exchange_strong(none, signo)) {
    g_ending.store(true);
    const unsigned char number = static_cast<unsigned char>(signo);
    if (write(g_second_signal_pipe[1], &number, 1) != 1) _exit(128 + signo);
    return;
  }
  std::atomic<bool>* flag = g_termination_flag.load();
  if (!flag) _exit(128 + signo);
  flag->store(true);
  const ssize_t said = write(STDERR_FILENO, kCancelling, sizeof kCancelling - 1);
  (void)said;
}

// The second signal: the build's tools may still run, so they end first, whatever they are
// doing, and then the program, with that signal's number.
void end_on_second_signal() {
  // The one thread sure to take a signal while a game starts: the starting thread blocks them,
  // and on some roads it waits in the start for as long as the game runs.
  sigset_t ending;
  sigemptyset(&ending);
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, signo);
  pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
  unsigned char number = 0;
  while (read(g_second_signal_pipe[0], &number, 1) < 0 && errno == EINTR) {
  }
  if (number & kWhileStarting) {
    const int signo = number & ~kWhileStarting;
    if (const pid_t group = g_game_group.load(); group > 0) kill(-group, SIGKILL);
    kill_process_tree(getpid());
    end_with_game(0, signo);
    _exit(128 + signo);
  }
  kill_process_tree(getpid());
  _exit(128 + number);
}

// Any other way out waits for the second signal's thread, which ends the program once no tool
// is left; an exit meanwhile would cut its walk short and leave the rest of the tools running.
void wait_for_ending() {
  while (g_ending.load()) pause();
}

void install_handlers() {
  static const bool installed = [] {
    std::atexit(wait_for_ending);
    struct sigaction action = {};
    action.sa_handler = on_termination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) sigaction(signo, &action, nullptr);
    // After the handlers: the thread takes the signals as soon as it runs.
    if (pipe2(g_second_signal_pipe, O_CLOEXEC) == 0) std::thread(end_on_second_signal).detach();
    return true;
  }();
  (void)installed;
}

}  // namespace

void cancel_on_termination(std::atomic<bool>* flag) {
  g_termination_flag.store(flag);
  install_handlers();
}

int termination_signal() { return g_termination_signal.load(); }

void hold_termination() {
  g_game_group.store(kStarting);
  install_handlers();
}

void end_group_on_termination(qint64 group) {
  install_handlers();
  g_game_group.store(group > 0 ? pid_t(group) : kNoGroup);
  // Never back to the caller after a signal that came during the start.
  if (const int held = g_held_signal.load()) {
    kill_process_tree(getpid());
    end_with_game(pid_t(group), held);
    // The caller blocks the signal while it starts the game.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, held);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    _exit(128 + held);
  }
}

}  // namespace builder::platform
