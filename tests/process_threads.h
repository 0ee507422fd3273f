// The threads this test process has, for checks that nothing a call starts
// outlives it.
#ifndef OVRA_TESTS_PROCESS_THREADS_H
#define OVRA_TESTS_PROCESS_THREADS_H

#include <dirent.h>

#include <chrono>
#include <thread>

namespace ref {

// Entries of /proc/self/task: one per thread of the process (Linux).
inline int process_threads() {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int n = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

// process_threads() once it has come down to n, or after a second what it is
// then: a joined thread may linger in the list for a moment as it exits.
inline int process_threads_settled(int n) {
  int now = process_threads();
  for (int i = 0; i < 1000 && now != n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    now = process_threads();
  }
  return now;
}

}  // namespace ref

#endif
