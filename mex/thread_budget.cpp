// The threads of a call: the user's setting, else the host BLAS's own thread
// count, else the processors at hand; and by default no more than the
// machine can give at the time, with the host's BLAS held at that count for
// the call.
#include "thread_budget.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "blocks.h"
#include "mexapi.h"
#include "mexutils.h"
#include "ovracore.h"
#include "poll_hooks.h"

#if defined(OVRA_HOST_OCTAVE)
#include <dlfcn.h>
#endif

namespace {

const unsigned kMostThreads = 4096;

// Products of at least this many multiply-adds (M*N*K) are worth the BLAS's
// threads: OpenBLAS shares a dgemm among its threads from 2^18 on.
const double kThreadedProduct = 262144.0;

#if defined(OVRA_HOST_OCTAVE)
// OpenBLAS's thread-count calls, where Octave's BLAS is OpenBLAS (null
// otherwise); looked up once, since the process's BLAS does not change.
struct OpenBlasThreads {
  int (*get)(void);
  void (*set)(int);
};

const OpenBlasThreads& openblas_threads() {
  static const OpenBlasThreads calls = {
      reinterpret_cast<int (*)(void)>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads")),
      reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))};
  return calls;
}
#endif

// The BLAS's thread count as the host reports it, or 0 when it cannot say.
unsigned host_blas_threads() {
#if defined(OVRA_HOST_OCTAVE)
  // Octave's BLAS is whatever libblas.so.3 is; only OpenBLAS can be asked.
  const OpenBlasThreads& openblas = openblas_threads();
  const int n = openblas.get ? openblas.get() : 0;
  return n > 0 ? static_cast<unsigned>(n) : 0;
#else
  mxArray* out[1] = {nullptr};
  if (mexCallMATLAB(1, out, 0, nullptr, "maxNumCompThreads") != 0 || !out[0] ||
      !mxIsDouble(out[0]) || mxIsEmpty(out[0]))
    return 0;
  const double n = mxGetScalar(out[0]);
  return n >= 1 && n <= kMostThreads ? static_cast<unsigned>(n) : 0;
#endif
}

// Sets the host BLAS's thread count (OpenBLAS in Octave; maxNumCompThreads
// in MATLAB).
void host_blas_set(int n) {
#if defined(OVRA_HOST_OCTAVE)
  const OpenBlasThreads& openblas = openblas_threads();
  if (openblas.set) openblas.set(n);
#else
  mxArray* in[1] = {mxCreateDoubleMatrix(1, 1, mxREAL)};
  *mxGetPr(in[0]) = n;
  mxArray* out[1] = {nullptr};
  mexCallMATLAB(1, out, 1, in, "maxNumCompThreads");
#endif
}

// Whether the host's BLAS count can be set at run time.
bool host_blas_settable() {
#if defined(OVRA_HOST_OCTAVE)
  return openblas_threads().get && openblas_threads().set;
#else
  return true;
#endif
}

machine_reader reader = read_machine;
// The uncapped count that the last thread_budget read (0: none).
unsigned budget_read = 0;
double rechoose_seconds = 2.0;

// The state of a dynamic call, on the host's thread: whether it chooses
// its count again at the polls (active) and holds the host's BLAS at it;
// the count to give back, the ceiling and the count now; whether the solver
// has the BLAS at one thread at the moment.
struct Hold {
  bool active = false;
  bool blas = false;
  bool held_one = false;
  int saved = 0;  // 0: nothing to give back
  int base = 0;   // the BLAS's own count
  unsigned ceiling = 1;
  unsigned least = 1;  // 2 for a run by blocks
  int current = 0;
  std::time_t chosen = 0;  // the calendar clock, which every C library has
};
Hold hold;
// The count of the call that runs, as CallThreads chose it.
unsigned call_count = 1;

// The most a dynamic choice gives, where the BLAS has 'base' threads (0:
// it cannot tell): that count or the processors at hand, within a CPU quota.
unsigned dynamic_ceiling(unsigned base) {
  return within_quota(base ? base : processors_at_hand());
}

// What the machine can give now, at least 'least' and at most the ceiling;
// the ceiling where it cannot be read.
unsigned choose(unsigned ceiling, unsigned least = 1) {
  MachineLoad load = {0, 0, 0};
  if (!reader || !reader(ceiling, &load)) return ceiling;
  const unsigned n = threads_free(load.processors, load.running, load.ours, ceiling);
  return n > least ? n : least;
}

void give_back() {
  ovra_poll_hook = nullptr;
  ovra_leave_hook = nullptr;
  if (!hold.active) return;
  hold.active = false;
  hold.blas = false;
  hold.held_one = false;
  if (hold.saved > 0) host_blas_set(hold.saved);
  hold.saved = 0;
}

// The BLAS's calls as the solver gets them: while a dynamic call holds the
// BLAS, the solver's give-back restores the count chosen last.
void offered_set(int n) {
  hold.held_one = n <= 1;
  host_blas_set(n > 1 && hold.blas ? hold.current : n);
}

#if defined(OVRA_HOST_OCTAVE)
int offered_get() {
  const OpenBlasThreads& openblas = openblas_threads();
  return openblas.get ? openblas.get() : 0;
}
#else
// MATLAB's count as the last thread_budget read it (-1: it did not ask), and
// as offer_blas_threads handed it on to the run that follows.
int budget_count = -1;
int offered_count = -1;

// MATLAB's computational threads, its BLAS's among them, for a run by
// blocks: the count the budget of this call read (or the dynamic choice),
// asked only where it read none.
int offered_get() {
  if (hold.blas) return hold.current;
  if (offered_count < 0) offered_count = static_cast<int>(host_blas_threads());
  return offered_count;
}
#endif

// The text read as a thread count, or 0 when it is null or not a whole
// number from 1 to 4096.
unsigned count_from_text(const char* text) {
  if (!text || !*text || std::strlen(text) > 4) return 0;
  unsigned n = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return 0;
    n = 10 * n + static_cast<unsigned>(*c - '0');
  }
  return n >= 1 && n <= kMostThreads ? n : 0;
}

// The mode that the environment gives now.
thread_mode mode_now() {
  return mode_from(std::getenv("OVRA_NUM_THREADS"), std::getenv("OPENBLAS_NUM_THREADS"),
                   std::getenv("GOTO_NUM_THREADS"), std::getenv("OMP_NUM_THREADS"),
                   std::getenv("OVRA_DYNAMIC"));
}

// A whole number from 1 up at the start of text (as OpenBLAS reads its
// settings).
bool positive_count(const char* text) {
  return text && std::atoi(text) >= 1;
}

// The uncapped count of the fixed mode, or 0 when neither the user nor the
// host gives one.
unsigned fixed_count() {
  unsigned n = threads_from_environment();
  if (n == 0) {
    n = host_blas_threads();
#if !defined(OVRA_HOST_OCTAVE)
    budget_count = static_cast<int>(n);
#endif
  }
  return n;
}

}  // namespace

unsigned threads_from_environment() { return count_from_text(std::getenv("OVRA_NUM_THREADS")); }

unsigned thread_budget(unsigned useful) {
#if !defined(OVRA_HOST_OCTAVE)
  budget_count = -1;
#endif
  budget_read = 0;
  if (useful <= 1) return 1;
  unsigned n = fixed_count();
  budget_read = n;
  if (n == 0) n = within_quota(processors_at_hand());
  return n < useful ? n : useful;
}

void offer_blas_threads(ovra_host* host) {
#if defined(OVRA_HOST_OCTAVE)
  const OpenBlasThreads& openblas = openblas_threads();
  // OpenBLAS lets its threads go before a fork (parcellfun, system) and starts
  // them again in the next thread that needs them, which gives them that
  // thread's name, processor and signal mask. Setting its count starts them
  // here, on the host's thread, before a worker's daxpy could.
  if (openblas.get && openblas.set) {
    if (!hold.blas) openblas.set(openblas.get());
    host->blas_threads = offered_get;
    host->set_blas_threads = offered_set;
  } else {
    host->blas_threads = nullptr;
    host->set_blas_threads = nullptr;
  }
  host->blas_each_step = true;
#else
  // The run takes the count this call's budget read, so that MATLAB is
  // asked once; the next budget asks again.
  offered_count = budget_count;
  budget_count = -1;
  host->blas_threads = offered_get;
  host->set_blas_threads = offered_set;
  host->blas_each_step = false;
#endif
}

thread_mode mode_from(const char* ovra_num, const char* openblas_num, const char* goto_num,
                      const char* omp_num, const char* dynamic) {
  if (dynamic && std::strcmp(dynamic, "0") == 0) return threads_fixed;
  if (positive_count(openblas_num) || positive_count(goto_num) || positive_count(omp_num))
    return threads_fixed;
  return count_from_text(ovra_num) ? threads_fixed : threads_dynamic;
}

bool worth_threads(std::int32_t maxiter, std::uint64_t M, std::uint64_t N, std::uint64_t K,
                   unsigned useful) {
  if (maxiter <= 0) return false;
  return useful > 1 ||
         static_cast<double>(M) * static_cast<double>(N) * static_cast<double>(K) >= kThreadedProduct;
}

void set_machine_reader(machine_reader r, double seconds) {
  reader = r ? r : read_machine;
  rechoose_seconds = seconds;
}

CallThreads::CallThreads(std::int32_t maxiter, std::uint64_t M, std::uint64_t N, std::uint64_t K,
                         ovra_host* host)
    : solver_(1), count_(1) {
  const unsigned useful = maxiter > 0 ? ovra_useful_threads(M, N, K) : 1;
  const bool worth = worth_threads(maxiter, M, N, K, useful);
  // A call that left without its give-back (the host's error path) gives the
  // BLAS its count now.
  give_back();
  const thread_mode mode = mode_now();
  if (mode == threads_fixed || !worth) {
    solver_ = thread_budget(useful);
    // The count the budget read (the user's, the BLAS's or the processors).
    if (useful > 1) count_ = budget_read > 0 ? budget_read : within_quota(processors_at_hand());
    call_count = count_;
    offer_blas_threads(host);
    return;
  }
#if !defined(OVRA_HOST_OCTAVE)
  budget_count = -1;
#endif
  const unsigned base = host_blas_threads();
  const unsigned ceiling = dynamic_ceiling(base);
  // The run plans its memory and its schedule for the count of the fixed
  // mode, so that it goes by blocks where that would, at any load, and can
  // take more workers later; its workers run on the count chosen now. By
  // blocks that is at least 2: the BLAS is held at one thread, and on a
  // busy machine a second worker gets the run a second share of it.
  solver_ = useful > 1 ? (ceiling < useful ? ceiling : useful) : 1;
  const unsigned least =
      blocks::by_blocks(maxiter, M, N, K, solver_, static_cast<int>(base)) ? 2 : 1;
  const unsigned n = choose(ceiling, least);
  count_ = call_count = n;
  const bool held = base && host_blas_settable();
  if (held || solver_ > 1) {
    hold.active = true;
    hold.blas = held;
    hold.held_one = false;
    hold.saved = 0;
    hold.base = 0;
    hold.ceiling = ceiling;
    hold.least = least;
    hold.current = static_cast<int>(n);
    hold.chosen = std::time(nullptr);
    ovra_poll_hook = call_threads_poll;
    ovra_leave_hook = call_threads_give_back;
    if (solver_ > 1) host->workers_now = call_threads_now;
  }
  if (held) {
    hold.saved = hold.base = static_cast<int>(base);
#if defined(OVRA_HOST_OCTAVE)
    // Setting it also starts OpenBLAS's threads here, on the host's thread.
    host_blas_set(hold.current);
#else
    if (n != base) host_blas_set(hold.current);
    else hold.saved = 0;
#endif
  }
  offer_blas_threads(host);
}

CallThreads::~CallThreads() { give_back(); }

unsigned call_threads_now() {
  return hold.active && hold.current > 0 ? static_cast<unsigned>(hold.current) : call_count;
}

void call_threads_poll() {
  if (!hold.active) return;
  const std::time_t now = std::time(nullptr);
  // A clock set back counts as time gone by.
  if (now >= hold.chosen && std::difftime(now, hold.chosen) < rechoose_seconds) return;
  hold.chosen = now;
  const int n = static_cast<int>(choose(hold.ceiling, hold.least));
  if (n == hold.current) return;
  hold.current = n;
  if (!hold.blas) return;
#if !defined(OVRA_HOST_OCTAVE)
  // MATLAB had the call's count set only where it differed from its own.
  if (hold.saved == 0) hold.saved = hold.base;
#endif
  if (!hold.held_one) host_blas_set(n);
}

void call_threads_give_back() { give_back(); }

bool is_threads_command(int nrhs, const mxArray* prhs[]) {
  char name[8] = {0};
  return (nrhs == 1 || nrhs == 2) && mxIsChar(prhs[0]) && !mxIsEmpty(prhs[0]) &&
         mxGetString(prhs[0], name, sizeof name) == 0 && std::strcmp(name, "threads") == 0;
}

void threads_command(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nlhs > 2) fail("ovra_mex('threads') returns at most two outputs.");
  if (nrhs == 2) {
    // The give-back: a count from 1 up, or 0 for nothing held.
    const mxArray* a = prhs[1];
    const double n = mxIsDouble(a) && !mxIsEmpty(a) ? mxGetScalar(a) : -1.0;
    if (!(n >= 0 && n <= kMostThreads && n == static_cast<int>(n)))
      fail("ovra_mex('threads', saved) takes the count that ovra_mex('threads') returned.");
    if (n >= 1) host_blas_set(static_cast<int>(n));
    return;
  }
  unsigned n = 0, saved = 0;
  const thread_mode mode = mode_now();
  const unsigned base = host_blas_threads();
  if (mode == threads_fixed) {
    n = thread_budget(kMostThreads);
  } else {
    n = choose(dynamic_ceiling(base));
    if (base && host_blas_settable() && n != base) {
      host_blas_set(static_cast<int>(n));
      saved = base;
    }
  }
  for (int i = 0; i < (nlhs < 1 ? 1 : nlhs); ++i) {
    plhs[i] = mxCreateDoubleMatrix(1, 1, mxREAL);
    *mxGetPr(plhs[i]) = i == 0 ? n : saved;
  }
}
