// The solver: proximal-gradient iterations on column-major arrays. The
// shrinkage operators they use are in operators.h. No host types appear
// here: the host's services come in through ovra_host (host.h).
//
// Preconditions, established by the gateway: every pointer is present,
// M >= 1 and N >= 1, lambda2 holds at least K values, x and e share no memory
// with each other or with the other arrays, every count fits the BLAS
// integers, and the row count handed to a keep-m-largest rule is below 2^31.
#ifndef OVRA_CORE_OVRACORE_H
#define OVRA_CORE_OVRACORE_H

#include <cstdint>

#include "host.h"
#include "operators.h"

// The rule on each column k of e after its gradient step.
enum ovra_rule {
  ovra_rule_threshold = 0,  // clears the entries below sqrt(2*mi*lambda2[k])
  ovra_rule_keep_m = 1      // keeps the lambda2[k] largest magnitudes
};

// The rule on each column of x after its gradient step v (for a run with
// settings; the twelve-input runs shrink softly).
enum ovra_x_rule {
  ovra_x_soft = 0,         // sign(v) * max(|v| - t, 0)
  ovra_x_nonnegative = 1,  // max(v - t, 0)
  ovra_x_simplex = 2       // the projection of v - t*weights onto {x >= 0, sum(x) = 1}
};

// What is solved: y ~ A*x + e over the entries where ind is non-zero, with
// the shrinkage of x by t = lambda1*mi and the rule on e, step size mi. A
// run with settings also takes the rule on x, a weight per row of x (row n
// shrunk by t*weights[n], none where it is 0) and lambda1 per column of x
// (column k by lambda1_columns[k]*mi), all entering F as they enter the step.
struct ovra_problem {
  const double* A;          // M-by-N
  const double* y;          // M-by-K
  const unsigned char* ind; // M-by-K mask bytes
  std::uint64_t M, N, K;
  double lambda1;
  const double* lambda2;    // one value per column of e
  ovra_rule rule;
  double mi;
  ovra_x_rule x_rule = ovra_x_soft;
  const double* weights = nullptr;          // N values >= 0, or none: all 1
  const double* lambda1_columns = nullptr;  // K values >= 0, or none: lambda1
};

// The point the run starts from and leaves its result in, in place.
struct ovra_point {
  double* x;  // N-by-K
  double* e;  // M-by-K
};

// The iterations a run with settings can take.
enum ovra_method { ovra_method_plain = 0, ovra_method_accelerated = 1 };

// How a run ends (ovra_report::stop).
enum ovra_stop {
  ovra_stop_maxiter = 0,    // maxiter iterations ran
  ovra_stop_tol = 1,        // fval fell below tol
  ovra_stop_converged = 2,  // the relative change of F fell below reltol
  ovra_stop_diverged = 3,   // F became NaN or infinite, or 1000 times the least seen
  ovra_stop_certified = 4   // the certificate held to gaptol at a check
};

// How a run goes. The first two are the thirteenth input's settings.
struct ovra_settings {
  ovra_method method;
  double reltol;  // 0: no stop on convergence
  // At most maxiter iterations, the last one the first whose fval =
  // 0.5*||resid||^2 lies below tol; a progress line every 100 iterations
  // where verbose; at most 'threads' threads for the element-wise work (the
  // result does not depend on it).
  std::int32_t maxiter = 0;
  double tol = 0.0;
  bool verbose = false;
  unsigned threads = 1;
  // Whether the run forms the objective F of every step (the call with
  // settings): the method, the stops on convergence and on divergence, and
  // progress lines that show F. Else the twelve-input iteration: plain
  // steps, stopped by maxiter and tol alone, lines that show fval.
  bool objective = false;
  // With the objective: the stop on the certificate, checked every
  // tuning::kCheckEvery accepted iterations, where the relative duality gap
  // of x given e and e's fixed-point test are at most gaptol and the rule
  // keeps e's support (0: no stop; the certificate of the point returned is
  // still reported).
  double gaptol = 0.0;
};

// How a run ended. F = fval + lambda1*sum|x| (per column, weighted by row;
// no term in x on the simplex without weights) (+ the weighted nonzeros of e under the
// threshold rule); iterations counts every gradient step, the
// refused ones included; fval is the data term 0.5*norm(resid) of the x and
// e it returns, summed in storage order; relchange = |F before - F after| /
// |F before| of the last iteration (0 when both are 0, NaN when none ran).
// A twelve-input run fills iterations and fval alone. A run with settings
// also certifies the x and e it returns (NaN after a divergence): gap, the
// sum of the columns' duality gaps of x given e over F; worst_gap, the
// largest gap of a column over its F; fixedpoint, the rule's largest move of
// e at the point over max|e|; support_moves, whether the rule changes e's
// support there; support_changed, whether e's support differs from that of
// the previous check (true where there was none).
struct ovra_report {
  std::int32_t iterations = 0;
  double fval = 0.0;
  double objective = 0.0;
  std::int32_t restarts = 0;
  double relchange = 0.0;
  ovra_stop stop = ovra_stop_maxiter;
  double gap = 0.0;
  double worst_gap = 0.0;
  double fixedpoint = 0.0;
  bool support_moves = false;
  bool support_changed = false;
};

// Runs the solver on problem from point, writing the result into point's x
// and e in place. With settings.objective, the plain iteration or the
// accelerated one (momentum on x and e together, a step that would raise F
// refused and followed by a plain one); x and e then receive the last
// accepted point, on a diverging run the one of the least F seen (the start
// included), and a plain run that stops on neither gives the bits of the
// twelve-input run.
// report, when given, receives how the run ended; after a Ctrl-C the call
// ends through host.interrupt_leave, x and e holding the last finished (or
// accepted) iteration.
void ovra_solve(const ovra_problem& problem, const ovra_point& point,
                const ovra_settings& settings, const ovra_host& host, ovra_report* report);

// The most threads that a run on these dimensions can use to advantage: 1
// when the element-wise work is too small to pay for a second thread.
unsigned ovra_useful_threads(std::uint64_t M, std::uint64_t N, std::uint64_t K);

#endif
