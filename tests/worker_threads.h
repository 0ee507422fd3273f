// The solver's worker threads alive in this test process, for checks that
// nothing a call starts outlives it.
#ifndef OVRA_TESTS_WORKER_THREADS_H
#define OVRA_TESTS_WORKER_THREADS_H

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace ref {

// Threads of this process named as the solver names its workers (Linux).
inline int solver_workers() {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int n = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    n += name == "ovra worker";
  }
  closedir(dir);
  return n;
}

// solver_workers() once none is left, or what it is after a second: a
// joined thread may linger in the list for a moment as it exits.
inline int solver_workers_left() {
  int now = solver_workers();
  for (int i = 0; i < 1000 && now != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    now = solver_workers();
  }
  return now;
}

}  // namespace ref

#endif
