// Ending process trees on POSIX systems. A tree is killed, never stopped, and walked again until
// nothing of it runs: a stopped process stays forever once the walk is cut short, while a
// killed one ends whatever happens to this program next. A process that forks while the walk
// reads /proc shows up in the next walk, as this program's own (it adopts orphans while a tool
// runs) or in the tool's process group.
#include "builder/process_tree-posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace builder::platform {

namespace {

struct Entry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  bool zombie = false;  // ended, only waiting to be reaped
};

bool read_entry(pid_t pid, Entry& entry) {
  char path[48];
  snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char line[1024];
  const ssize_t size = read(fd, line, sizeof line - 1);
  close(fd);
  if (size <= 0) return false;
  line[size] = '\0';
  // The name in parentheses may hold blanks and parentheses; the fields follow the last one.
  const char* name_end = strrchr(line, ')');
  char state = 0;
  int parent = 0;
  int group = 0;
  if (!name_end || sscanf(name_end + 1, " %c %d %d", &state, &parent, &group) != 3) return false;
  entry = {pid, pid_t(parent), pid_t(group), state == 'Z' || state == 'X' || state == 'x'};
  return true;
}

std::vector<Entry> all_processes() {
  std::vector<Entry> found;
  DIR* dir = opendir("/proc");
  if (!dir) return found;
  while (const dirent* item = readdir(dir)) {
    char* end = nullptr;
    const long pid = strtol(item->d_name, &end, 10);
    Entry entry;
    if (*end == '\0' && pid > 0 && read_entry(pid_t(pid), entry)) found.push_back(entry);
  }
  closedir(dir);
  return found;
}

// `root`, the members of `group` (when above 0) and every process below one of them; with
// `adopted`, also the children this process adopted from a tool: those in a process group
// other than its own (Ninja starts each command in a group of its own), which a child that
// this process started itself never is, but for the tool at `root`.
std::vector<Entry> tree_of(pid_t root, pid_t group, bool adopted) {
  const std::vector<Entry> all = all_processes();
  const pid_t self = getpid();
  const pid_t own_group = getpgrp();
  std::vector<Entry> tree;
  for (const Entry& entry : all) {
    const bool orphan = adopted && entry.parent == self && entry.group != own_group;
    if (entry.pid == root || (group > 0 && entry.group == group) || orphan) tree.push_back(entry);
  }
  const auto in_tree = [&tree](pid_t pid) {
    return std::any_of(tree.begin(), tree.end(), [pid](const Entry& e) { return e.pid == pid; });
  };
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const Entry& entry : all)
      if (entry.parent == tree[i].pid && !in_tree(entry.pid)) tree.push_back(entry);
  }
  return tree;
}

// One walk: kills every process of the tree that can still run but this one, and
// reaps the ended ones that this process adopted (never `root`, whose owner reaps it). True
// while some process could still run.
bool kill_round(pid_t root, pid_t group, std::vector<pid_t>* seen = nullptr) {
  const pid_t self = getpid();
  // The root first: for a tool in a namespace of its own that is the waiter, whose end ends the
  // whole namespace at once. Then the whole group at once: none of it can fork past that.
  if (root > 0 && root != self) kill(root, SIGKILL);
  if (group > 0) kill(-group, SIGKILL);
  bool running = false;
  for (const Entry& entry : tree_of(root, group, group > 0)) {
    if (entry.pid == self) continue;
    if (seen && std::find(seen->begin(), seen->end(), entry.pid) == seen->end())
      seen->push_back(entry.pid);
    if (entry.zombie) {
      if (entry.parent == self && entry.pid != root && root != self)
        waitpid(entry.pid, nullptr, WNOHANG);
      continue;
    }
    kill(entry.pid, SIGKILL);
    running = true;
  }
  return running;
}

// Gives the kernel a moment to end what was killed before the next walk.
void pause_briefly() {
  const timespec moment = {0, 2 * 1000 * 1000};
  nanosleep(&moment, nullptr);
}

// How many PID namespaces deep the process `pid` lives, as its ids there show; 0 when unknown.
int namespace_depth(pid_t pid) {
  char path[48];
  snprintf(path, sizeof path, "/proc/%d/status", int(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  const ssize_t size = read(fd, text, sizeof text - 1);
  close(fd);
  if (size <= 0) return 0;
  text[size] = '\0';
  const char* line = strstr(text, "\nNSpid:");
  if (!line) return 0;
  int depth = 0;
  for (const char* c = line + 8; *c && *c != '\n'; ++c)
    if ((*c == ' ' || *c == '\t') && c[1] >= '0' && c[1] <= '9') ++depth;
  return depth;
}

std::mutex g_adopt_mutex;
int g_adopt_count = 0;

}  // namespace

void kill_process_tree(pid_t pid) {
  // 0 and below name process groups: 0 this program's own, -1 every process it may signal.
  if (pid <= 0) return;
  // The first processes of tools' namespaces come to this program as their waiters end.
  while (kill_round(pid, 0)) {
    reap_namespace_orphans();
    pause_briefly();
  }
}

void kill_tool_tree(pid_t root, pid_t group) {
  if (root < 0 || root == getpid() || (root == 0 && group <= 0)) return;
  std::vector<pid_t> seen;
  while (kill_round(root, group, &seen)) pause_briefly();
  // Whatever the tree's processes had not reaped before they ended was adopted by this one.
  for (const pid_t pid : seen)
    if (pid != root) reap_if_adopted(pid);
}

bool group_has_members(pid_t group) {
  if (group <= 0) return false;
  for (const Entry& entry : all_processes())
    if (entry.group == group) return true;
  return false;
}

void reap_if_adopted(pid_t pid) {
  Entry entry;
  if (pid > 0 && read_entry(pid, entry) && entry.parent == getpid() && entry.zombie)
    waitpid(pid, nullptr, WNOHANG);
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  for (const Entry& entry : all_processes())
    if (entry.parent == pid) children.push_back(entry.pid);
  return children;
}

void reap_namespace_orphans() {
  const pid_t self = getpid();
  const int own_depth = namespace_depth(self);
  for (const Entry& entry : all_processes())
    if (entry.parent == self && entry.zombie && namespace_depth(entry.pid) > own_depth)
      waitpid(entry.pid, nullptr, WNOHANG);
}

void adopt_orphans(bool on) {
  const std::lock_guard<std::mutex> lock(g_adopt_mutex);
  g_adopt_count += on ? 1 : -1;
  if (on ? g_adopt_count == 1 : g_adopt_count == 0)
    prctl(PR_SET_CHILD_SUBREAPER, on ? 1 : 0, 0, 0, 0);
}

}  // namespace builder::platform
