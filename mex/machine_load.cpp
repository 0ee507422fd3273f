// What the machine can give: the processors this process may run on, and
// the runnable threads of the machine and of this process, from /proc.
#include "machine_load.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

// The start of the file at 'path', zero-terminated in buf; false when it
// cannot be read (and always on Windows, which has no such files).
bool read_text(const char* path, char* buf, unsigned long size) {
#if defined(_WIN32)
  (void)path;
  (void)buf;
  (void)size;
  return false;
#else
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, buf, size - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  return true;
#endif
}

// A whole number of at most 18 digits at the start of text, up to white
// space or the end, into *n; false for anything else.
bool whole_number(const char* text, const char** end, long long* n) {
  const char* p = text;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (p - text >= 18) return false;
    v = 10 * v + (*p - '0');
  }
  if (p == text || (*p && *p != ' ' && *p != '\n' && *p != '\t')) return false;
  *end = p;
  *n = v;
  return true;
}

// ceil(quota / period), or 0 where either is not positive.
unsigned quota_count(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  const long long n = (quota + period - 1) / period;
  return n < 4096 ? static_cast<unsigned>(n) : 4096;
}

// The least of two counts of which 0 is none.
unsigned least(unsigned a, unsigned b) { return a == 0 || (b != 0 && b < a) ? b : a; }

// The least quota of the group at root + path and of each group above it
// up to root, reading each group's files through 'read'; v2 reads cpu.max,
// v1 cpu.cfs_quota_us and cpu.cfs_period_us.
unsigned group_quota(text_reader read, const char* root, const char* path, bool v2) {
  char dir[4200];
  const int made = std::snprintf(dir, sizeof dir, "%s%s", root, path);
  if (made < 0 || static_cast<unsigned>(made) >= sizeof dir) return 0;
  const std::size_t root_length = std::strlen(root);
  unsigned found = 0;
  char file[4300], text[64], period[64];
  for (std::size_t length = std::strlen(dir);;) {
    while (length > root_length && dir[length - 1] == '/') dir[--length] = '\0';
    if (v2) {
      std::snprintf(file, sizeof file, "%s/cpu.max", dir);
      if (read(file, text, sizeof text)) found = least(found, cpu_max_count(text));
    } else {
      std::snprintf(file, sizeof file, "%s/cpu.cfs_quota_us", dir);
      const bool has_quota = read(file, text, sizeof text);
      std::snprintf(file, sizeof file, "%s/cpu.cfs_period_us", dir);
      if (has_quota && read(file, period, sizeof period))
        found = least(found, cfs_count(text, period));
    }
    if (length <= root_length) break;
    while (length > root_length && dir[length - 1] != '/') --length;
    dir[length] = '\0';
  }
  return found;
}

// Where the control groups are mounted: v2's hierarchy alone or beside
// v1's, and v1's cpu controller alone or with cpuacct.
const char* const kUnified[3] = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified", nullptr};
const char* const kCpuController[3] = {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct",
                                       "/sys/fs/cgroup/cpuacct,cpu"};

// Whether the comma-separated list [from, to) names the controller "cpu".
bool names_cpu(const char* from, const char* to) {
  for (const char* p = from; p < to;) {
    const char* comma = p;
    while (comma < to && *comma != ',') ++comma;
    if (comma - p == 3 && std::strncmp(p, "cpu", 3) == 0) return true;
    p = comma + 1;
  }
  return false;
}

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

unsigned cpu_max_count(const char* text) {
  // "150000 100000": the quota, then the period (microseconds); "max 100000"
  // where none is set.
  const char* p = text;
  long long quota = 0, period = 0;
  if (!whole_number(p, &p, &quota) || *p != ' ') return 0;
  if (!whole_number(p + 1, &p, &period)) return 0;
  return quota_count(quota, period);
}

unsigned cfs_count(const char* quota, const char* period) {
  // The quota "-1" where none is set.
  const char* end = nullptr;
  long long q = 0, t = 0;
  if (!whole_number(quota, &end, &q) || !whole_number(period, &end, &t)) return 0;
  return quota_count(q, t);
}

unsigned quota_processors(text_reader read) {
  // One line a hierarchy, "ID:controllers:path": v2's with no controllers.
  char groups[4096];
  if (!read("/proc/self/cgroup", groups, sizeof groups)) return 0;
  unsigned found = 0;
  char path[4096];
  for (const char* line = groups; *line;) {
    const char* end = std::strchr(line, '\n');
    if (!end) end = line + std::strlen(line);
    const char* first = static_cast<const char*>(std::memchr(line, ':', end - line));
    const char* second =
        first ? static_cast<const char*>(std::memchr(first + 1, ':', end - first - 1)) : nullptr;
    const std::size_t length = second ? static_cast<std::size_t>(end - second - 1) : 0;
    if (second && length > 0 && second[1] == '/' && length < sizeof path) {
      std::memcpy(path, second + 1, length);
      path[length] = '\0';
      const bool v2 = second == first + 1;
      if (v2 || names_cpu(first + 1, second)) {
        for (const char* root : v2 ? kUnified : kCpuController)
          if (root) found = least(found, group_quota(read, root, path, v2));
      }
    }
    line = *end ? end + 1 : end;
  }
  return found;
}

namespace {

// The quota's processors as last read, and the second of the calendar clock
// they were read in (-1: none yet).
text_reader quota_reader = read_text;
std::time_t quota_read_at = -1;
unsigned quota = 0;

}  // namespace

unsigned within_quota(unsigned n) {
  // A quota changes seldom: read again in a later second only.
  const std::time_t now = std::time(nullptr);
  if (now != quota_read_at) {
    quota = quota_processors(quota_reader);
    quota_read_at = now;
  }
  return quota > 0 && quota < n ? quota : n;
}

void set_quota_reader(text_reader read) {
  quota_reader = read ? read : read_text;
  quota_read_at = -1;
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
