// The certificate of a point (x, e): the duality gap of x given e, column by
// column (with e held fixed the problem in x is a masked Lasso), and the
// fixed-point test of e under its rule. Each column's figures are summed in
// storage order within the column and the columns are joined in column
// order, so the certificate does not depend on how the columns are shared
// out among threads.
#ifndef OVRA_CORE_CERTIFICATE_H
#define OVRA_CORE_CERTIFICATE_H

#include <cstdint>

#include "ovracore.h"

namespace certificate {

typedef std::uint64_t u64;

// Whether the certificate covers the problem's model of x: the gap is the
// masked Lasso's, so not under x >= 0, the simplex, weights by row or
// lambda1 per column. A run under another model reads its gaptol as 0.
inline bool covers(const ovra_problem& pb) {
  return pb.x_rule == ovra_x_soft && !pb.weights && !pb.lambda1_columns;
}

// Per column k: its gap, its F, the rule's largest move of e, max|e|, and
// whether the rule changes its support (1) or the support differs from the
// one stored at the previous check (1); K doubles each.
struct Columns {
  double* gap;
  double* F;
  double* change;
  double* emax;
  double* moves;
  double* changed;
};

// Words of a column's stored support (one bit an entry).
inline u64 support_words(u64 M) { return (M + 63) / 64; }

// Columns [k0, k1) of the point x, e with its masked residual r (columns k0
// on, as the whole arrays lay them out) and grad = A'*r of those columns
// (its column 0 is column k0): the gap terms, the dual point's scale
// min(1, lambda1 / max|g|), F as the run counts it, and the rule applied to
// a copy of e + mi*r in ecol (M doubles; the keep-m rule with keep_scratch
// and no hint). support holds support_words(M) words a column; a column's
// words are compared with its support and then replaced by it.
void columns(const ovra_problem& pb, const double* x, const double* e, const double* r,
             const double* grad, u64 k0, u64 k1, double* ecol, double* keep_scratch,
             std::uint64_t* support, const Columns& out);

// The certificate of the whole point from its columns: gap = sum gap_k / F,
// worst = max gap_k / F_k (0 / 0 counting 0), fixedpoint = max change /
// max|e| (Inf where e is 0 and the rule moves it), and whether any column's
// support moves under the rule or changed since the previous check.
struct Result {
  double gap, worst, fixedpoint;
  bool moves, changed;
};
Result join(const Columns& c, u64 K);

// Whether the point is certified to tol: its gap and e's fixed-point test
// at most tol, and the rule keeps e's support.
inline bool holds(const Result& r, double tol) {
  return r.gap <= tol && r.fixedpoint <= tol && !r.moves;
}

}  // namespace certificate

#endif
