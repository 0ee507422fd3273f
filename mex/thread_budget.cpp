// The thread budget of a run: the user's setting, else the host BLAS's own
// thread count, else the processors at hand.
#include "thread_budget.h"

#include <cstdlib>
#include <cstring>

#include "mexapi.h"
#include "ovracore.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif
#if defined(OVRA_HOST_OCTAVE)
#include <dlfcn.h>
#endif

namespace {

const unsigned kMostThreads = 4096;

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

// Processors this process may run on.
unsigned hardware_threads() {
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

#if !defined(OVRA_HOST_OCTAVE)
// MATLAB's count as the last thread_budget read it (-1: it did not ask), and
// as offer_blas_threads handed it on to the run that follows.
int budget_count = -1;
int offered_count = -1;

// MATLAB's computational threads, its BLAS's among them, for a run by
// blocks: the count the budget of this call read, asked only where it read
// none; set with maxNumCompThreads(n).
int matlab_threads_get() {
  if (offered_count < 0) offered_count = static_cast<int>(host_blas_threads());
  return offered_count;
}

void matlab_threads_set(int n) {
  mxArray* in[1] = {mxCreateDoubleMatrix(1, 1, mxREAL)};
  *mxGetPr(in[0]) = n;
  mxArray* out[1] = {nullptr};
  mexCallMATLAB(1, out, 1, in, "maxNumCompThreads");
}
#endif

}  // namespace

unsigned threads_from_environment() {
  const char* text = std::getenv("OVRA_NUM_THREADS");
  if (!text || !*text || std::strlen(text) > 4) return 0;
  unsigned n = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return 0;
    n = 10 * n + static_cast<unsigned>(*c - '0');
  }
  return n >= 1 && n <= kMostThreads ? n : 0;
}

unsigned thread_budget(unsigned useful) {
#if !defined(OVRA_HOST_OCTAVE)
  budget_count = -1;
#endif
  if (useful <= 1) return 1;
  unsigned n = threads_from_environment();
  if (n == 0) {
    n = host_blas_threads();
#if !defined(OVRA_HOST_OCTAVE)
    budget_count = static_cast<int>(n);
#endif
  }
  if (n == 0) n = hardware_threads();
  return n < useful ? n : useful;
}

void offer_blas_threads(ovra_host* host) {
#if defined(OVRA_HOST_OCTAVE)
  const OpenBlasThreads& openblas = openblas_threads();
  // OpenBLAS lets its threads go before a fork (parcellfun, system) and starts
  // them again in the next thread that needs them, which gives them that
  // thread's name, processor and signal mask. Setting its count starts them
  // here, on the host's thread, before a worker's daxpy could.
  if (openblas.get && openblas.set) openblas.set(openblas.get());
  host->blas_threads = openblas.get;
  host->set_blas_threads = openblas.set;
  host->blas_each_step = true;
#else
  // The run takes the count this call's budget read, so that MATLAB is
  // asked once; the next budget asks again.
  offered_count = budget_count;
  budget_count = -1;
  host->blas_threads = matlab_threads_get;
  host->set_blas_threads = matlab_threads_set;
  host->blas_each_step = false;
#endif
}
