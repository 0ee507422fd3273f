// Worker threads of one solver call: POSIX threads that sleep between passes
// on one word holding the number of the pass to run (a futex on Linux, a
// condition variable elsewhere), and a count of the parts still running that
// wakes the caller.
#include "workers.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "tuning.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#endif
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using tuning::kCallerSpin;
using tuning::kWorkerStack;

namespace {

// A word that threads wait on until another thread changes it.
struct Signal {
  std::atomic<std::uint32_t> word{0};
#if !defined(__linux__)
  pthread_mutex_t lock;
  pthread_cond_t changed;
#endif
};

void signal_init(Signal* s) {
#if defined(__linux__)
  (void)s;
#else
  pthread_mutex_init(&s->lock, nullptr);
  pthread_cond_init(&s->changed, nullptr);
#endif
}

void signal_destroy(Signal* s) {
#if defined(__linux__)
  (void)s;
#else
  pthread_cond_destroy(&s->changed);
  pthread_mutex_destroy(&s->lock);
#endif
}

// Sleeps until the word no longer holds old, and returns what it holds.
std::uint32_t signal_wait(Signal* s, std::uint32_t old) {
  std::uint32_t now;
  while ((now = s->word.load(std::memory_order_acquire)) == old) {
#if defined(__linux__)
    // Returns at once when the word has changed in between.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&s->word), FUTEX_WAIT_PRIVATE, old,
            nullptr, nullptr, 0);
#else
    pthread_mutex_lock(&s->lock);
    while (s->word.load(std::memory_order_acquire) == old) pthread_cond_wait(&s->changed, &s->lock);
    pthread_mutex_unlock(&s->lock);
#endif
  }
  return now;
}

// Wakes up to 'count' threads waiting on the word, after it has changed.
void signal_wake(Signal* s, int count) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&s->word), FUTEX_WAKE_PRIVATE, count,
          nullptr, nullptr, 0);
#else
  (void)count;
  // A waiter tests the word under the lock: past it, it is already waiting.
  pthread_mutex_lock(&s->lock);
  pthread_mutex_unlock(&s->lock);
  pthread_cond_broadcast(&s->changed);
#endif
}

// Sets the word and wakes every thread waiting on it.
void signal_set(Signal* s, std::uint32_t value) {
  s->word.store(value, std::memory_order_release);
  signal_wake(s, INT32_MAX);
}

inline void spin_pause() {
#if defined(__SSE2__)
  _mm_pause();
#endif
}


// A worker: its thread, its part and the processor it keeps to (-1: any).
struct Slot {
  pthread_t thread;
  Crew* crew;
  unsigned part;
  int cpu;
};

}  // namespace

struct Crew {
  Slot* slots;          // slots[1 .. parts-1] are the workers
  unsigned parts;
  bool ending;          // set before the last pass number: the workers return
  crew_task task;
  void* context;
  alignas(64) Signal pass;     // the number of the last pass handed out
  alignas(64) Signal running;  // parts of the current pass not yet finished
};

namespace {

// Keeps the calling thread to one processor.
void keep_to(int cpu) {
  if (cpu < 0) return;
#if defined(_WIN32)
  SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR(1) << cpu);
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
#endif
}

void* worker_main(void* arg) {
  const Slot* slot = static_cast<const Slot*>(arg);
  Crew* crew = slot->crew;
#if defined(__linux__)
  prctl(PR_SET_NAME, "ovra worker", 0, 0, 0);
#endif
  keep_to(slot->cpu);
  // Each pass runs once: a pass is known by its number.
  std::uint32_t seen = 0;
  for (;;) {
    seen = signal_wait(&crew->pass, seen);
    if (crew->ending) break;
    crew->task(crew->context, slot->part, crew->parts);
    if (crew->running.word.fetch_sub(1, std::memory_order_acq_rel) == 1) signal_wake(&crew->running, 1);
  }
  return nullptr;
}

// The processors for the workers, one each, when the parts are at least as
// many as the processors this process may use (-1 each otherwise): with
// fewer, the system places them better. The caller's processor comes last.
void choose_processors(Slot* slots, unsigned parts) {
  for (unsigned i = 1; i < parts; ++i) slots[i].cpu = -1;
  int cpus[1024];
  int count = 0;
#if defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return;
  const int here = static_cast<int>(GetCurrentProcessorNumber());
  for (int c = 0; c < static_cast<int>(8 * sizeof process); ++c)
    if ((process >> c) & 1) cpus[count++] = c;
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  const int here = sched_getcpu();
  for (int c = 0; c < CPU_SETSIZE && count < 1024; ++c)
    if (CPU_ISSET(c, &set)) cpus[count++] = c;
#endif
  if (count == 0 || parts < static_cast<unsigned>(count)) return;
  for (int i = 0; i + 1 < count; ++i)
    if (cpus[i] == here) {
      cpus[i] = cpus[count - 1];
      cpus[count - 1] = here;
    }
  for (unsigned i = 1; i < parts; ++i) slots[i].cpu = cpus[(i - 1) % static_cast<unsigned>(count)];
}

}  // namespace

std::size_t crew_bytes(unsigned parts) {
  return sizeof(Crew) + alignof(Crew) + std::size_t(parts) * sizeof(Slot);
}

Crew* crew_start(void* memory, unsigned parts) {
  if (parts == 0) parts = 1;
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(memory);
  at = (at + alignof(Crew) - 1) / alignof(Crew) * alignof(Crew);
  Crew* crew = new (reinterpret_cast<void*>(at)) Crew();
  crew->slots = reinterpret_cast<Slot*>(at + sizeof(Crew));
  crew->parts = 1;
  crew->ending = false;
  crew->task = nullptr;
  crew->context = nullptr;
  signal_init(&crew->pass);
  signal_init(&crew->running);
  for (unsigned i = 1; i < parts; ++i) new (&crew->slots[i]) Slot();
  choose_processors(crew->slots, parts);
#if !defined(_WIN32)
  // Workers take no signals: they inherit a mask that blocks them all.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
#endif
  // Small stacks: a threaded call takes little more address space than one
  // on a single thread.
  pthread_attr_t attr;
  const bool small = pthread_attr_init(&attr) == 0;
  if (small) pthread_attr_setstacksize(&attr, kWorkerStack);
  for (unsigned i = 1; i < parts; ++i) {
    Slot* slot = &crew->slots[i];
    slot->crew = crew;
    slot->part = i;
    if (pthread_create(&slot->thread, small ? &attr : nullptr, worker_main, slot) != 0) break;
    crew->parts = i + 1;
  }
  if (small) pthread_attr_destroy(&attr);
#if !defined(_WIN32)
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
  return crew;
}

void crew_run(Crew* crew, crew_task task, void* context) {
  const unsigned parts = crew->parts;
  if (parts == 1) {
    task(context, 0, 1);
    return;
  }
  crew->task = task;
  crew->context = context;
  crew->running.word.store(parts - 1, std::memory_order_relaxed);
  signal_set(&crew->pass, crew->pass.word.load(std::memory_order_relaxed) + 1);
  task(context, 0, parts);
  std::uint32_t left = crew->running.word.load(std::memory_order_acquire);
  for (int n = 0; left != 0 && n < kCallerSpin; ++n) {
    spin_pause();
    left = crew->running.word.load(std::memory_order_acquire);
  }
  while (left != 0) left = signal_wait(&crew->running, left);
}

void crew_join(Crew* crew) {
  crew->ending = true;
  signal_set(&crew->pass, crew->pass.word.load(std::memory_order_relaxed) + 1);
  for (unsigned i = 1; i < crew->parts; ++i) pthread_join(crew->slots[i].thread, nullptr);
  signal_destroy(&crew->running);
  signal_destroy(&crew->pass);
}

bool memory_at_hand(std::size_t bytes) {
  if (bytes == 0) return true;
#if defined(_WIN32)
  void* block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!block) return false;
  VirtualFree(block, 0, MEM_RELEASE);
  return true;
#else
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  munmap(block, bytes);
  return true;
#endif
}
