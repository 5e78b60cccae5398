// A child process tied to this program's life on POSIX systems: the parent-death signal, and a
// PID namespace of the child's own whose first process the kernel ends with this program. The
// started game and a build's tools both run this way. Every function here runs in a child
// between fork and exec (a copy of a possibly multi-threaded process): async-signal-safe calls
// only.
#pragma once

#include <sys/types.h>

namespace builder::platform {

// Makes the kernel send SIGKILL to this child when the thread that forked it ends, and ends the
// child at once when `parent` has already ended. Returns only while `parent` lives.
void die_with_parent(pid_t parent);

// Moves the rest of this child into a PID namespace of its own (inside a user namespace that
// keeps its ids when it is not root), below two waiters: the outer one stays this child's
// process and ends as the namespace's program ends, with its exit code or killed by its signal;
// the namespace's first process ends with the outer one, and the kernel then ends everything
// left in the namespace. Returns true in the process that goes on to exec, inside the
// namespace; never returns in the waiters; false when no namespace could be made (or this
// program's own file cannot be run), with this process still the one to exec. The outer waiter
// is this program started again (it runs nothing of main), so that QProcess, which holds its
// starting thread until its child has exec'd, returns from start. Call it after
// die_with_parent.
bool enter_pid_namespace();

}  // namespace builder::platform
