// Ending process trees on POSIX systems, found through /proc. The walks use no Qt, so that they
// also run while this program exits.
#pragma once

#include <sys/types.h>

#include <vector>

namespace builder::platform {

// Kills the process `pid` and every process below it, again and again until none of them can
// run any more; this process itself stays. Does nothing for a pid of 0 or below, which would
// name a process group (this program's own for 0) rather than a process.
void kill_process_tree(pid_t pid);

// Kills the process `root` (when above 0), the members of the process group `group` (when above
// 0) and every process below one of them, again and again until none of them can run any more,
// and reaps those of them that this process adopted (it adopts the orphans below it while a
// tool runs). Does nothing for this process itself.
void kill_tool_tree(pid_t root, pid_t group);

// Whether some process is a member of the process group `group`; while one is, no new process
// can take that id.
bool group_has_members(pid_t group);

// Reaps the process `pid` when it has ended and is an adopted child of this process.
void reap_if_adopted(pid_t pid);

// The children of the process `pid`; none when it has ended.
std::vector<pid_t> children_of(pid_t pid);

// Reaps the ended children of this process that lived in a PID namespace below its own: the
// first processes of tools' namespaces, adopted when their waiters were killed.
void reap_namespace_orphans();

// Makes this process adopt the orphans of its descendants while `on`, so that a tree being
// ended cannot lose them to init. Counted: it stays on until every `true` had its `false`.
void adopt_orphans(bool on);

}  // namespace builder::platform
