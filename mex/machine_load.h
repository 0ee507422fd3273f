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

// The machine now, from /proc/loadavg and /proc/self/task: false where it
// cannot be read (no /proc, Windows). A machine_reader; a busy reading is
// reused for 50 ms.
bool read_machine(unsigned ceiling, MachineLoad* load);

#endif
