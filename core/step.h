// The plain step of one column, the one kernel of every run's plain steps
// (a momentum step with beta 0 is one): x + mi*grad shrunk by lambda1*mi, and
// e + mi*r under the rule on e, in place, with the BLAS's daxpy.
#ifndef OVRA_CORE_STEP_H
#define OVRA_CORE_STEP_H

#include <cmath>
#include <cstdint>

#include "blas.h"
#include "keepm.h"
#include "operators.h"
#include "ovracore.h"
#include "simplex.h"

namespace step {

// Column xk of N entries stepped with its gradient column gk and shrunk by
// 'shrink'.
inline void x_column(double* xk, const double* gk, std::uint64_t N, double mi, double shrink) {
  blas::axpy(N, mi, gk, xk);
  ops::shrink_run(xk, static_cast<std::int64_t>(N), shrink);
}

// Column xk of N entries, already stepped, under the rule on x with the
// column's threshold t and the weights of its rows (none: all 1). On the
// simplex, with N doubles of scratch: the projection of xk - t*w, the
// weights a linear cost (without weights t is a constant's and unused),
// with the column of the point before the step as its hint. Soft shrinkage
// without weights is shrink_run's.
inline void x_rule_column(double* xk, std::uint64_t N, ovra_x_rule rule, double t,
                          const double* weights, double* scratch, const double* before) {
  const std::int64_t n = static_cast<std::int64_t>(N);
  if (rule == ovra_x_simplex) {
    if (weights && t != 0.0)
      for (std::uint64_t i = 0; i < N; ++i) xk[i] = xk[i] - t * weights[i];
    simplex::project_column(xk, N, scratch, before);
  } else if (rule == ovra_x_nonnegative)
    weights ? ops::shrink_nonneg_weighted_run(xk, weights, n, t) : ops::shrink_nonneg_run(xk, n, t);
  else
    weights ? ops::shrink_weighted_run(xk, weights, n, t) : ops::shrink_run(xk, n, t);
}

// Column xk stepped with gk and then ruled, as x_rule_column; before is
// the column it was stepped from.
inline void x_column_ruled(double* xk, const double* gk, std::uint64_t N, double mi,
                           ovra_x_rule rule, double t, const double* weights, double* scratch,
                           const double* before) {
  blas::axpy(N, mi, gk, xk);
  x_rule_column(xk, N, rule, t, weights, scratch, before);
}

// Column ek of M entries stepped with its residual column rk and ruled: the
// lambda2k largest magnitudes kept (keep_m, with this scratch and the
// column's hint), or the entries below sqrt(factor * lambda2k) cleared.
inline void e_column(double* ek, const double* rk, std::uint64_t M, double mi, bool keep_m,
                     double lambda2k, double factor, double* scratch, keepm::Hint* hint) {
  blas::axpy(M, mi, rk, ek);
  if (keep_m)
    keepm::keep_largest_column(ek, M, lambda2k, scratch, hint);
  else
    keepm::clear_below(ek, static_cast<std::int64_t>(M), std::sqrt(factor * lambda2k));
}

}  // namespace step

#endif
