// What the machine can give a call at a moment: the processors this process
// may run on, and the runnable threads of the machine and of this process.
#ifndef OVRA_MEX_MACHINE_LOAD_H
#define OVRA_MEX_MACHINE_LOAD_H

// What the machine can give: the processors the process may run on, less
// the runnable threads of the machine that are not ours ('running' less
// 'ours'), at least 1 and at most 'ceiling'.
unsigned threads_free(unsigned processors, unsigned running, unsigned ours, unsigned ceiling);

// The runnable threads of the machine in the text of /proc/loadavg (its
// fourth field, "running/total"), or -1 when the text has none.
long loadavg_running(const char* text);

// Whether the text of a /proc/.../task/TID/stat file is of a thread that is
// runnable (state R).
bool stat_running(const char* text);

// What the machine can give at a moment: the processors the process may run
// on, the runnable threads of the machine, and ours among them.
struct MachineLoad {
  unsigned processors, running, ours;
};

// Reads the machine into load; false where it cannot be read. Our own
// threads need only be counted where the others leave fewer than 'ceiling'
// processors free (else 1, the reader, will do).
typedef bool (*machine_reader)(unsigned ceiling, MachineLoad* load);

// Processors this process may run on (its affinity), at least 1.
unsigned processors_at_hand();

// Reads the start of the file at 'path' into buf, zero-terminated; false
// when it cannot be read.
typedef bool (*text_reader)(const char* path, char* buf, unsigned long size);

// The processors a CPU quota of the process's control group lets it use:
// ceil(quota / period) of cgroup v2's cpu.max, or of v1's cpu.cfs_quota_us
// and cpu.cfs_period_us, the least over the group and the groups above it
// (under /sys/fs/cgroup, /sys/fs/cgroup/unified, and v1's cpu
// controller); 0 where none is set or it cannot be read. The files come
// through 'read' (/proc/self/cgroup first).
unsigned quota_processors(text_reader read);

// The processors of the quota as a cpu.max text ("150000 100000" gives 2),
// or of v1's quota and period texts ("-1": none); 0 for none or garbage.
unsigned cpu_max_count(const char* text);
unsigned cfs_count(const char* quota, const char* period);

// n, at most the processors of the CPU quota of this process's control
// group, where one is set (read at most once a second).
unsigned within_quota(unsigned n);

// For tests: the reader of the quota's files (null: the files themselves),
// read anew at the next within_quota.
void set_quota_reader(text_reader read);

// The machine now, from /proc/loadavg and /proc/self/task: false where it
// cannot be read (no /proc, Windows). A machine_reader; a busy reading is
// reused for 50 ms.
bool read_machine(unsigned ceiling, MachineLoad* load);

#endif
