// What the gateway hands the solver of the host: its memory, its console,
// the user's interrupt, and, once thread_budget has offered them, the calls
// that ask and set the thread count of its BLAS.
#ifndef OVRA_MEX_HOST_SERVICES_H
#define OVRA_MEX_HOST_SERVICES_H

#include <cstdint>

#include "ovracore.h"

// The host's services for one call: mxMalloc and mxFree, mexPrintf, the
// host command "drawnow;", the interrupt below; no BLAS thread calls.
ovra_host host_services();

// The rule on e that an approach name selects: only the exact text "mterm"
// keeps the largest magnitudes; any other text is the hard threshold.
ovra_rule rule_named(const char* approach);

// Whether the user has asked to stop the run (Ctrl-C); polled before every
// iteration.
bool ovra_interrupt_pending();
// Ends the call through the host's interrupt path, once no work memory is held.
[[noreturn]] void ovra_interrupt_leave();

// The solver on plain arrays with the fifteen values the gateway takes from
// the twelve inputs: the twelve-input iteration on one thread, with the
// host's services, and no report.
inline void ovracore(const double* A, const double* y, double* x, double* e,
                     const unsigned char* ind, double lambda1, const double* lambda2,
                     std::int32_t maxiter, std::uint64_t M, std::uint64_t N,
                     std::uint64_t K, double tol, const char* approach, double mi,
                     unsigned char verbose) {
  const ovra_problem problem = {A, y, ind, M, N, K, lambda1, lambda2, rule_named(approach), mi};
  ovra_settings settings = {ovra_method_plain, 0.0};
  settings.maxiter = maxiter;
  settings.tol = tol;
  settings.verbose = verbose != 0;
  ovra_solve(problem, ovra_point{x, e}, settings, host_services(), nullptr);
}

#endif
