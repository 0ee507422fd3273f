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

#endif
