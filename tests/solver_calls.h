// The solver called the way the tests call it: the twelve-input iteration
// and the run with settings from plain arguments, with the substitute
// host's services and a BLAS thread count that a test may offer.
#ifndef OVRA_TESTS_SOLVER_CALLS_H
#define OVRA_TESTS_SOLVER_CALLS_H

#include <cstdint>

#include "host_services.h"
#include "ovracore.h"

// The host's services for the tests' solver calls: the substitute host's,
// with the BLAS thread calls a test offers.
inline ovra_host& test_host() {
  static ovra_host host = host_services();
  return host;
}

// Offers the BLAS thread calls as OpenBLAS in Octave has them: held for
// each pass of column steps and for a run by column blocks (null: none).
inline void offer_blas_each_step(int (*get)(void), void (*set)(int)) {
  test_host().blas_threads = get;
  test_host().set_blas_threads = set;
  test_host().blas_each_step = get != nullptr;
}

// Offers the BLAS thread calls as MATLAB has them: held only for a run by
// column blocks (null: none).
inline void offer_blas_for_blocks(int (*get)(void), void (*set)(int)) {
  test_host().blas_threads = get;
  test_host().set_blas_threads = set;
  test_host().blas_each_step = false;
}

// The run's description from the plain arguments.
inline ovra_problem problem_of(const double* A, const double* y, const unsigned char* ind,
                               double lambda1, const double* lambda2, std::uint64_t M,
                               std::uint64_t N, std::uint64_t K, const char* approach,
                               double mi) {
  return ovra_problem{A, y, ind, M, N, K, lambda1, lambda2, rule_named(approach), mi};
}

inline ovra_settings settings_of(ovra_settings s, std::int32_t maxiter, double tol,
                                 unsigned char verbose, unsigned threads, bool objective) {
  s.maxiter = maxiter;
  s.tol = tol;
  s.verbose = verbose != 0;
  s.threads = threads;
  s.objective = objective;
  return s;
}

// The twelve-input iteration on at most 'threads' threads; report, when
// given, receives the iterations and fval.
inline void run_twelve(const double* A, const double* y, double* x, double* e,
                       const unsigned char* ind, double lambda1, const double* lambda2,
                       std::int32_t maxiter, std::uint64_t M, std::uint64_t N, std::uint64_t K,
                       double tol, const char* approach, double mi, unsigned char verbose,
                       unsigned threads, ovra_report* report) {
  ovra_solve(problem_of(A, y, ind, lambda1, lambda2, M, N, K, approach, mi), ovra_point{x, e},
             settings_of(ovra_settings{ovra_method_plain, 0.0}, maxiter, tol, verbose, threads,
                         false),
             test_host(), report);
}

// The run with these settings (method and reltol) on at most 'threads'
// threads.
inline void run_settings(const double* A, const double* y, double* x, double* e,
                         const unsigned char* ind, double lambda1, const double* lambda2,
                         std::int32_t maxiter, std::uint64_t M, std::uint64_t N, std::uint64_t K,
                         double tol, const char* approach, double mi, unsigned char verbose,
                         unsigned threads, const ovra_settings& settings, ovra_report* report) {
  ovra_solve(problem_of(A, y, ind, lambda1, lambda2, M, N, K, approach, mi), ovra_point{x, e},
             settings_of(settings, maxiter, tol, verbose, threads, true), test_host(), report);
}

#endif
