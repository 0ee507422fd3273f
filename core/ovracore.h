// The solver: proximal-gradient iterations on column-major arrays, and the
// shrinkage operators they use. No host types appear here.
//
// Preconditions, established by the gateway: every pointer is present,
// M >= 1 and N >= 1, lambda2 holds at least K values, x and e share no memory
// with each other or with the other arrays, every count fits the BLAS
// integers, and the row count handed to a keep-m-largest rule is below 2^31.
#ifndef OVRA_CORE_OVRACORE_H
#define OVRA_CORE_OVRACORE_H

#include <cstdint>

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

// Sum of the squares of a rows-by-cols array, in storage order, one accumulator.
double norm(const double* values, std::uint64_t rows, std::uint64_t cols);

// A count taken from a double: truncated toward zero; NaN, an infinity or a
// value whose truncation leaves the signed 32-bit range gives INT32_MIN.
std::int32_t truncate_count(double v);

// -1 when a < b, 0 when a == b, 1 otherwise (NaN on either side included).
int compare(double a, double b);

// 1 for positive, -1 for negative, 0 for either zero and NaN.
int sign(double v);

// Moves every entry towards zero by t; entries within t become a zero that
// carries the sign of sign(v) (negative zero for negative entries).
void soft_threshold(double* values, std::uint64_t rows, std::uint64_t cols,
                    double t);

// Sets to +0.0 the entries of column k whose magnitude is below
// sqrt(factor*lambda2[k]).
void hard_threshold(double* values, std::uint64_t rows, std::uint64_t cols,
                    const double* lambda2, double factor);

// Keeps the lambda2[k] largest magnitudes of each column k (truncated toward
// zero; ties go to lower rows) and sets the others to +0.0. A count that is
// negative, NaN, out of range or not below rows leaves the column alone, and
// so does a refused scratch allocation.
void hard_threshold_mterm(double* values, std::uint64_t rows,
                          std::uint64_t cols, const double* lambda2);

// Sorts values by decreasing magnitude in place, exactly as a stable insertion
// sort that never moves an entry past a NaN magnitude; index[p] receives the
// earlier place of values[p]. cmp is handed the two magnitudes.
void qsort_my(double* values, std::int32_t* index, std::uint64_t n,
              int (*cmp)(double, double));

// Sets to +0.0 every entry whose magnitude is below thr.
void hard_threshold_global(double* values, std::uint64_t rows,
                           std::uint64_t cols, double thr);

// Keeps the m largest magnitudes of the whole array of n entries; a count that
// is negative or not below n, or a refused scratch allocation, changes nothing.
void hard_threshold_mterm_global(double* values, std::int32_t n, double m);

// dst[i] = src[i] for i < n.
void copy(const double* src, double* dst, std::uint64_t n);

#endif
