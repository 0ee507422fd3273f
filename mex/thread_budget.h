// How many threads a call uses: its own for the element-wise work, and the
// host BLAS's, held at the same count for the call.
#ifndef OVRA_MEX_THREAD_BUDGET_H
#define OVRA_MEX_THREAD_BUDGET_H

#include <cstdint>

#include "host.h"
#include "machine_load.h"
#include "mexapi.h"

// The thread count for a run that could use 'useful' threads, fixed by the
// user or the host: 1 when useful is 1 or less, with nothing asked of the
// host; otherwise at most useful, and within that, in this order,
// OVRA_NUM_THREADS when it holds a whole number from 1 up, the thread count
// of the host's BLAS where it can be asked at run time (OpenBLAS in Octave;
// maxNumCompThreads in MATLAB), or the number of processors the process may
// run on. Called on the host's thread.
unsigned thread_budget(unsigned useful);

// OVRA_NUM_THREADS read as a thread count, or 0 when it is unset or not a
// whole number from 1 to 4096.
unsigned threads_from_environment();

// Puts into host the calls that ask and set the thread count of the host's
// BLAS, where that BLAS can be told at run time: OpenBLAS in Octave, held at
// one thread for each pass of column steps and for a whole run by column
// blocks; maxNumCompThreads in MATLAB, for a run by column blocks only.
// Called on the host's thread before a run, after the thread_budget of the
// same call: in MATLAB the run takes the count that the budget read, and
// asks maxNumCompThreads only where the budget did not.
void offer_blas_threads(ovra_host* host);

// How the calls' thread count is decided.
enum thread_mode {
  threads_dynamic,  // from what the machine can give at the start of each call
  threads_fixed,    // OVRA_NUM_THREADS, or the BLAS's own count, as the user left them
};

// The mode for these environment values (null: unset): fixed where the user
// has chosen a count, in OVRA_NUM_THREADS (a whole number from 1 to 4096) or
// for OpenBLAS (OPENBLAS_NUM_THREADS, GOTO_NUM_THREADS or OMP_NUM_THREADS
// holding a number from 1 up), or where OVRA_DYNAMIC is "0"; else dynamic.
thread_mode mode_from(const char* ovra_num, const char* openblas_num, const char* goto_num,
                      const char* omp_num, const char* dynamic);

// For tests: the reader of the calls' dynamic choice (null: the machine's
// own, /proc/loadavg and /proc/self/task), and the seconds after which a
// long call chooses again (2 by default).
void set_machine_reader(machine_reader reader, double seconds);

// Whether a run on these dimensions is large enough that its thread count
// is worth asking for: it iterates, and its element-wise work can use
// threads or its products those of the BLAS.
bool worth_threads(std::int32_t maxiter, std::uint64_t M, std::uint64_t N, std::uint64_t K,
                   unsigned useful);

// The threads of one solver call, chosen on the host's thread before the run
// and given back when it ends, on every path out of the call. In the
// dynamic mode the count is what the machine can give (threads_free) at
// most the count that the fixed mode would take, and the host's BLAS is held
// at that count for the call, where it can be held (OpenBLAS in Octave,
// maxNumCompThreads in MATLAB); in a long call it is chosen again every few
// seconds at the solver's polls, for the BLAS and for the solver's own
// workers (host->workers_now). In the fixed mode it is thread_budget's.
// The solver is offered the BLAS's calls (offer_blas_threads) either way.
class CallThreads {
 public:
  // For a run of maxiter iterations on these dimensions. The host's BLAS
  // calls go into host (offer_blas_threads), and in the dynamic mode the
  // count its workers run on from one sweep to the next.
  CallThreads(std::int32_t maxiter, std::uint64_t M, std::uint64_t N, std::uint64_t K,
              ovra_host* host);
  ~CallThreads();
  CallThreads(const CallThreads&) = delete;
  CallThreads& operator=(const CallThreads&) = delete;
  // The most of the solver's own threads, at most useful, that the run
  // plans its memory and its schedule for: the fixed mode's count either
  // way, so that a dynamic run goes by blocks wherever a fixed one would,
  // and a re-choice never takes more memory than the run planned.
  unsigned solver() const { return solver_; }
  // The count of the call (the BLAS's and, at most, the solver's), as chosen
  // at its start; 1 for a run too small to ask.
  unsigned count() const { return count_; }

 private:
  unsigned solver_;
  unsigned count_;
};

// The hooks of the solver's poll: the thread count chosen again where a
// dynamic call has run for a few seconds, and the BLAS given back before the
// call leaves through the host's interrupt. No-ops outside a call.
void call_threads_poll();
void call_threads_give_back();

// ovra's hold of the host's BLAS around its own work (its products before
// and after the solver's call): [n, saved] = ovra_mex('threads') sets the
// BLAS to n, what the machine can give now in the dynamic mode (saved is the
// count it had; 0 and the BLAS as it was in the fixed mode or where it
// cannot be held), and ovra_mex('threads', saved) gives it back. Whether
// the inputs are this command; the command itself.
bool is_threads_command(int nrhs, const mxArray* prhs[]);
void threads_command(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// The thread count in force in the call that runs (its count, or the one
// chosen last in a long dynamic call), for its progress lines.
unsigned call_threads_now();

#endif
