// The solver: proximal-gradient iterations on column-major arrays. The
// shrinkage operators they use are in operators.h. No host types appear here.
//
// Preconditions, established by the gateway: every pointer is present,
// M >= 1 and N >= 1, lambda2 holds at least K values, x and e share no memory
// with each other or with the other arrays, every count fits the BLAS
// integers, and the row count handed to a keep-m-largest rule is below 2^31.
#ifndef OVRA_CORE_OVRACORE_H
#define OVRA_CORE_OVRACORE_H

#include <cstdint>

#include "operators.h"

// Runs the solver on y ~ A*x + e over the entries where ind is non-zero,
// writing the result into x (N-by-K) and e (M-by-K) in place. Stops after
// maxiter iterations, or after the first iteration whose fval = 0.5*||resid||^2
// lies below tol. approach "mterm" keeps the lambda2[k] largest magnitudes of
// each column of e; any other text applies the hard threshold
// sqrt(2*mi*lambda2[k]). verbose non-zero prints a line every 100 iterations.
void ovracore(const double* A, const double* y, double* x, double* e,
              const unsigned char* ind, double lambda1, const double* lambda2,
              std::int32_t maxiter, std::uint64_t M, std::uint64_t N,
              std::uint64_t K, double tol, const char* approach, double mi,
              unsigned char verbose);

// How a solver run ended: the iterations it ran, and the data term
// 0.5*norm(resid) of the x and e it returns, summed in storage order.
struct ovra_outcome {
  std::int32_t iterations;
  double fval;
};

// ovracore with at most 'threads' threads for the element-wise work (the
// result does not depend on it), and then, when outcome is given, how the run
// ended.
void ovracore_run(const double* A, const double* y, double* x, double* e,
                  const unsigned char* ind, double lambda1,
                  const double* lambda2, std::int32_t maxiter, std::uint64_t M,
                  std::uint64_t N, std::uint64_t K, double tol,
                  const char* approach, double mi, unsigned char verbose,
                  unsigned threads, ovra_outcome* outcome);

// The iterations a run with settings can take.
enum ovra_method { ovra_method_plain = 0, ovra_method_accelerated = 1 };

// How a run with settings ends (ovra_report::stop).
enum ovra_stop {
  ovra_stop_maxiter = 0,    // maxiter iterations ran
  ovra_stop_tol = 1,        // fval fell below tol
  ovra_stop_converged = 2,  // the relative change of F fell below reltol
  ovra_stop_diverged = 3    // F became NaN or infinite, or grew a thousandfold
};

struct ovra_settings {
  ovra_method method;
  double reltol;  // 0: no stop on convergence
  // The thread count in force, shown in the progress lines (null: not shown).
  unsigned (*threads_now)(void) = nullptr;
};

// How a run with settings ended. F = fval + lambda1*sum|x| (+ the weighted
// nonzeros of e under the threshold rule); iterations counts every gradient
// step, the refused ones included; relchange = |F before - F after| / |F
// before| of the last iteration (0 when both are 0, NaN when none ran).
struct ovra_report {
  std::int32_t iterations;
  double fval;
  double objective;
  std::int32_t restarts;
  double relchange;
  ovra_stop stop;
};

// ovracore_run with settings: the plain iteration or the accelerated one
// (momentum on x and e together, a step that would raise F refused and
// followed by a plain one), each with a stop on convergence and one on
// divergence. x and e receive the last accepted point: on a diverging run the
// last one whose F was finite. A plain run that stops on neither gives the
// bits of ovracore_run. report, when given, receives how the run ended.
void ovracore_solve(const double* A, const double* y, double* x, double* e,
                    const unsigned char* ind, double lambda1,
                    const double* lambda2, std::int32_t maxiter, std::uint64_t M,
                    std::uint64_t N, std::uint64_t K, double tol,
                    const char* approach, double mi, unsigned char verbose,
                    unsigned threads, const ovra_settings& settings,
                    ovra_report* report);

// The most threads that a run on these dimensions can use to advantage: 1
// when the element-wise work is too small to pay for a second thread.
unsigned ovra_useful_threads(std::uint64_t M, std::uint64_t N, std::uint64_t K);

// How the solver can ask and set the thread count of the BLAS. Where both are
// given and there are at least as many columns as BLAS threads, the BLAS is
// held at one thread while the column steps run, and then given back the
// count it had: each daxpy then runs whole on the thread that calls it,
// instead of the solver's threads queueing for the BLAS's. Null pointers (the
// default) hold nothing. Called on the host's thread between runs.
void ovra_blas_threads(int (*get)(void), void (*set)(int));

// How a run by column blocks can ask and set the BLAS's thread count: it
// holds the BLAS at one thread for the whole run, each worker then calling
// dgemm on its own blocks, and gives it back the count it had on every way
// out. Without these calls (null, the default) no run goes by blocks. Called
// on the host's thread between runs; the calls are made on it too.
void ovra_block_blas(int (*get)(void), void (*set)(int));

#endif
