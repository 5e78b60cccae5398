// Ending process trees on POSIX systems, found through /proc. The walks use no Qt, so that they
// also run while this program exits.
#pragma once

#include <sys/types.h>

namespace builder::platform {

// Kills the process `pid` and every process below it, again and again until none of them can
// run any more; this process itself stays. Does nothing for a pid of 0 or below, which would
// name a process group (this program's own for 0) rather than a process.
void kill_process_tree(pid_t pid);

// Kills the process group `group`, every process below one of its members and the tree of
// `group` itself, until none of them can run any more, and reaps those of them that this
// process adopted (a child subreaper adopts the orphans below it).
void kill_process_group(pid_t group);

// Kills everything below the process `root` but `root` itself, until nothing below it can run
// any more, then waits until `root` has ended as well: for a root that ends by itself once its
// children have.
void kill_below_and_wait(pid_t root);

// Makes this process adopt the orphans of its descendants while `on`, so that a tree being
// ended cannot lose them to init. Counted: it stays on until every `true` had its `false`.
void adopt_orphans(bool on);

}  // namespace builder::platform
