// What the machine can give: the processors this process may run on, and
// the runnable threads of the machine and of this process, from /proc.
#include "machine_load.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace {

#if !defined(_WIN32)
// The start of the file at 'path', zero-terminated in buf; false when it
// cannot be read.
bool read_text(const char* path, char* buf, std::size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, buf, size - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  return true;
}
#endif

#if !defined(_WIN32)
// The last reading of the machine busy enough that our threads were
// counted, and when (microseconds of the calendar clock): a loop of short
// calls takes it again for kReuseMicros instead of reading a file for each
// of our threads at each call.
const long long kReuseMicros = 50000;
struct Reading {
  long long at = -1;
  unsigned ceiling = 0;
  MachineLoad load = {0, 0, 0};
};
Reading last_reading;

long long micros_now() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec;
}
#endif

}  // namespace

unsigned processors_at_hand() {
#if defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
    unsigned n = 0;
    for (; process; process &= process - 1) ++n;
    return n;
  }
  return 1;
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
#endif
}

bool read_machine(unsigned ceiling, MachineLoad* load) {
#if defined(_WIN32)
  (void)ceiling;
  (void)load;
  return false;
#else
  const long long now = micros_now();
  if (last_reading.at >= 0 && now >= last_reading.at && now - last_reading.at < kReuseMicros &&
      ceiling <= last_reading.ceiling) {
    *load = last_reading.load;
    return true;
  }
  char text[512];
  if (!read_text("/proc/loadavg", text, sizeof text)) return false;
  const long running = loadavg_running(text);
  if (running < 0) return false;
  load->processors = processors_at_hand();
  load->running = static_cast<unsigned>(running);
  load->ours = 1;
  // Our threads are counted (a directory of files) only where it matters.
  if (threads_free(load->processors, load->running, 1, ceiling) >= ceiling) return true;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return false;
  unsigned ours = 0;
  char path[64];
  while (const dirent* d = readdir(tasks)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "/proc/self/task/%.20s/stat", d->d_name);
    if (read_text(path, text, sizeof text) && stat_running(text)) ++ours;
  }
  closedir(tasks);
  load->ours = ours;
  last_reading.at = now;
  last_reading.ceiling = ceiling;
  last_reading.load = *load;
  return true;
#endif
}

unsigned threads_free(unsigned processors, unsigned running, unsigned ours, unsigned ceiling) {
  const unsigned others = running > ours ? running - ours : 0;
  unsigned n = processors > others ? processors - others : 1;
  if (n > ceiling) n = ceiling;
  return n >= 1 ? n : 1;
}

long loadavg_running(const char* text) {
  // "0.10 1.76 1.44 1/257 17551": the fourth field, before its slash.
  const char* p = text;
  for (int field = 0; field < 3; ++field) {
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return -1;
  char* end = nullptr;
  const long n = std::strtol(p, &end, 10);
  return end && *end == '/' ? n : -1;
}

bool stat_running(const char* text) {
  // "TID (name) S ...": the name may hold spaces and parentheses.
  const char* close = std::strrchr(text, ')');
  return close && close[1] == ' ' && close[2] == 'R';
}
