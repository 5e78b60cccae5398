// A child's own PID namespace below a first process that the kernel ends with this program;
// when that first process ends, the kernel ends everything else in the namespace.
//
// The code runs between fork and exec in a copy of a possibly multi-threaded process: it calls
// only async-signal-safe functions and forks with _Fork, which runs no fork handlers. The outer
// waiter alone runs in this program started again, from a constructor, before main.
#include "builder/pid_namespace-posix.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace builder::platform {

namespace {

// Writes `text` into the file `path`. A map that cannot be written leaves the child seeing the
// overflow ids, which changes nothing it may do.
void write_small_file(const char* path, const char* text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  write(fd, text, strlen(text));
  close(fd);
}

// Writes `value` in decimal digits at `text` and returns the end of them; no terminating zero.
char* write_number(char* text, unsigned value) {
  char digits[16];
  int count = 0;
  do {
    digits[count++] = char('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0) *text++ = digits[--count];
  return text;
}

// Writes "<id> <id> 1\n", an id map that keeps `id` as it is, into `line`.
void identity_map(char* line, unsigned id) {
  for (int copy = 0; copy < 2; ++copy) {
    line = write_number(line, id);
    *line++ = ' ';
  }
  strcpy(line, "1\n");
}

// Makes the children of this process start a new PID namespace. An unprivileged user needs a
// user namespace for that, in which the child keeps its own user and group ids.
bool unshare_pid_namespace() {
  if (unshare(CLONE_NEWPID) == 0) return true;
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) return false;
  char map[48];
  identity_map(map, uid);
  write_small_file("/proc/self/uid_map", map);
  write_small_file("/proc/self/setgroups", "deny");
  identity_map(map, gid);
  write_small_file("/proc/self/gid_map", map);
  return true;
}

// Closes every descriptor from 3 up but `keep`, above all the one through which QProcess learns
// that the child has started: it must close with the child's exec, not live on in a waiter.
void close_all_but(int keep) {
  if (keep > 3) close_range(3, unsigned(keep) - 1, 0);
  close_range(unsigned(keep) + 1, ~0u, 0);
}

// Ends this process as the wait status `status` says: with the same exit code, or killed by
// the same signal, so that QProcess sees a crash as a crash.
[[noreturn]] void end_as(int status) {
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  // The child has dumped its core already if it was to.
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  kill(getpid(), sig);
  kill(getpid(), SIGKILL);
  _exit(1);
}

// The outer waiter's name in its argv[0]: this program, started again to do nothing else.
constexpr char kOuterWaiter[] = "skarnbolt-namespace-waiter";

// The outer waiter's work: the exec'd program's status comes over `link` once the namespace
// has ended; none comes when its first process was killed. Ends as that program ended.
[[noreturn]] void wait_as_outer_waiter(int link) {
  int status = SIGKILL;
  ssize_t got;
  while ((got = read(link, &status, sizeof status)) < 0 && errno == EINTR) {
  }
  if (got != ssize_t(sizeof status)) status = SIGKILL;
  // The namespace's first process is this one's only child.
  while (wait(nullptr) > 0 || errno == EINTR) {
  }
  end_as(status);
}

// This program's own file, which the outer waiter runs.
constexpr char kThisProgram[] = "/proc/self/exe";

// Becomes the outer waiter. QProcess forks with vfork semantics: its starting thread waits
// until this process execs, so the waiter is this program itself, started again.
[[noreturn]] void become_outer_waiter(int link) {
  close_all_but(link);
  fcntl(link, F_SETFD, 0);
  char fd_text[16];
  *write_number(fd_text, unsigned(link)) = '\0';
  char name[sizeof kOuterWaiter];
  memcpy(name, kOuterWaiter, sizeof kOuterWaiter);
  char* const argv[] = {name, fd_text, nullptr};
  // This program's own environment: whatever its libraries need to load (an AppImage's
  // library path among them) holds for the waiter too.
  execve(kThisProgram, argv, environ);
  // Waiting here would hold the starting thread until the end, with nobody to read the
  // output; ending takes the namespace with it, and the start fails plainly instead.
  _exit(127);
}

// Runs before main when this program was started again as an outer waiter, and never returns
// then. glibc hands constructors the program's arguments.
__attribute__((constructor)) void run_as_outer_waiter(int argc, char** argv, char**) {
  if (argc != 2 || argv == nullptr || strcmp(argv[0], kOuterWaiter) != 0) return;
  int link = 0;
  for (const char* digit = argv[1]; *digit >= '0' && *digit <= '9'; ++digit)
    link = link * 10 + (*digit - '0');
  wait_as_outer_waiter(link);
}

// In the process QProcess started, after unshare_pid_namespace: forks the namespace's first
// process, which forks the one to exec. Returns true in that one; never returns in the two
// waiters; false when nothing could be forked, with this process still the one to exec.
// The one to exec is not the first process itself: that one ignores every signal it has no
// handler for, so a game or tool could no longer be ended by SIGTERM or crash through its own
// kill().
bool fork_namespace() {
  // A waiter must see its child end, whatever this program did with SIGCHLD.
  signal(SIGCHLD, SIG_DFL);
  int link[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) return false;
  const pid_t first = _Fork();
  if (first < 0) {
    close(link[0]);
    close(link[1]);
    return false;
  }
  if (first > 0) {
    close(link[1]);
    become_outer_waiter(link[0]);
  }

  // The namespace's first process: it ends with the outer waiter, even one that has already
  // ended before the signal was armed (its end of the link is then closed).
  close(link[0]);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  struct pollfd peer = {link[1], POLLIN, 0};
  if (poll(&peer, 1, 0) != 0) _exit(1);
  const pid_t inner = _Fork();
  if (inner == 0) return true;
  close_all_but(link[1]);
  int status = SIGKILL;
  // As a namespace's first process it also reaps the orphans of the exec'd program.
  for (;;) {
    int each = 0;
    const pid_t ended = waitpid(-1, &each, 0);
    if (ended == inner) {
      status = each;
      break;
    }
    if (ended < 0 && errno != EINTR) break;
  }
  write(link[1], &status, sizeof status);
  _exit(0);
}

}  // namespace

void die_with_parent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have ended before the signal was armed; then nobody would send it.
  if (getppid() != parent) _exit(1);
}

bool enter_pid_namespace() {
  // Without its own file this program cannot start its waiter.
  return access(kThisProgram, X_OK) == 0 && unshare_pid_namespace() && fork_namespace();
}

}  // namespace builder::platform
