// The certificate of a point (x, e): the duality gap of x given e, column by
// column (with e held fixed the problem in x is a masked Lasso, or one
// under another model of x: xgap.h), and the
// fixed-point test of e under its rule. Each column's figures are summed in
// storage order within the column and the columns are joined in column
// order, so the certificate does not depend on how the columns are shared
// out among threads.
#ifndef OVRA_CORE_CERTIFICATE_H
#define OVRA_CORE_CERTIFICATE_H

#include <cstdint>

#include "ovracore.h"
#include "tuning.h"

namespace certificate {

typedef std::uint64_t u64;

// Whether the columns take the dual point on x's support: under the masked
// Lasso alone (free sign, no weights, one lambda1), whose dual constraints
// it is formed for.
inline bool on_support_applies(const ovra_problem& pb) {
  return pb.x_rule == ovra_x_soft && !pb.weights && !pb.lambda1_columns;
}

// A dual point theta of a column as its gap needs it: h = A'*theta over the
// rows the mask includes (N values) and, with d = r - theta, <r, d> and
// ||d||^2 (theta = r: h = A'*r, rd = dd = 0).
struct DualPoint {
  const double* h;
  double rd, dd;
};

// The gap of a column x (N values, ||r||^2 = rr) with the dual point d
// scaled by s = min(1, lambda1 / max|h|) to be feasible:
// 0.5*||(1 - s)*r + s*d||^2 + sum_i max(0, lambda1*|x_i| - s*x_i*h_i), each
// part >= 0 (a term that rounding leaves below 0 counts 0).
double gap_of(double lambda1, const double* x, u64 N, double rr, const DualPoint& d);

// Whether a run on N atoms takes the Gram matrix for the support's dual
// point (below), the order of the largest support that has a dual point of
// its own, and the doubles of scratch a part needs to form one (0 where
// there is no Gram matrix).
inline bool takes_gram(u64 N) { return N <= tuning::kMostGramAtoms; }
u64 support_most(u64 M, u64 N);
// The refitted point's doubles (below) beside a dual point's.
inline u64 refit_doubles(u64 M, u64 N, u64 t) { return 4 * N + 2 * M + t * t + 2 * t; }
inline u64 support_scratch_doubles(u64 M, u64 N) {
  const u64 t = support_most(M, N);
  return takes_gram(N) ? t * t + 3 * t + N + M / 2 + M / 2 + 1 + refit_doubles(M, N, t) : 0;
}

// The multiply-adds of column k's dual point on its support (x, N values),
// 0 where it has none for its size (below).
double support_work(const ovra_problem& pb, u64 k, const double* xk);

// The dual point of column k whose A'*theta is lambda1*sign(x) on x's
// support T: theta = r - A_T*w with (A_T'*A_T) w = g_T - lambda1*sign(x_T)
// over the rows the mask includes, its Gram matrix taken from gram (A'*A,
// N*N) less the rows left out (or summed over the rows kept, where they are
// fewer). Near a solution whose support x has found, its gap closes as the
// square of the distance, where that of theta = r closes as the distance.
// False where there is none to be had: no support, one larger than
// support_most or whose work is above kSupportWork*M*N, or a Gram matrix
// that is not positive definite. out->h lies in scratch.
bool support_point(const ovra_problem& pb, const double* gram, u64 k, const double* xk,
                   const double* gk, double* scratch, DualPoint* out);

// Column k's point refitted on x's support, where the masked Lasso is the
// model: e's entries on its support take the residual there (those rows
// leave the fit of x), and x on its support T is solved with its signs,
// (A_T'*A_T) x_T = A_T'*b - lambda1*sign(x_T) over the rows left. Where a
// sign would flip, x moves as far as the first atom reaching 0 and that
// atom leaves T; where no sign flips, the atom off T that breaks its bound
// the most joins T with the sign of its pull; at most kRefitRounds
// solves. Near a solution whose support x has found, the refitted point
// is that solution to rounding. The dual point of the first solve bounds
// the gap of xk itself (out->first). False where no solve could be had
// (as support_point). The refitted point lies in scratch.
struct Refit {
  DualPoint first;
  bool point;        // a point whose last solve flipped no sign
  const double* x;   // N values
  const double* e;   // M values
  const double* r;   // its masked residual, M values
  const double* h;   // A'*r over the included rows, N values
  double rr;         // ||r||^2
};
// solved: support_point has just formed column k's point in scratch
// (its factor and solve are the first ones where e is 0 on the included
// rows).
bool refit(const ovra_problem& pb, const double* gram, u64 k, const double* xk, const double* ek,
           const double* rk, const double* gk, bool solved, double* scratch, Refit* out);

// Per column k: its gap, its F, the rule's largest move of e, max|e|, and
// whether the rule changes its support (1) or the support differs from the
// one stored at the previous check (1), and its gap with theta = r alone; K
// doubles each.
struct Columns {
  double* gap;
  double* F;
  double* change;
  double* emax;
  double* moves;
  double* changed;
  double* residual_gap;
  // The same of column k's refitted point (below): its gap (NaN where the
  // column has none), F, e's largest move and max|e|, and whether the rule
  // moves e's support there.
  double* refit_gap;
  double* refit_F;
  double* refit_change;
  double* refit_emax;
  double* refit_moves;
};
// The doubles of a check's figures, K of each.
const u64 kColumnFigures = 12;

// The columns of x (N-by-K) whose support is the one the last check stored
// in support (column_words(M, N) words a column).
u64 settled_columns(const double* x, const std::uint64_t* support, u64 M, u64 N, u64 K);

// Words of a column's stored support (one bit an entry), and of the
// supports of e and x that a check stores for each column.
inline u64 support_words(u64 M) { return (M + 63) / 64; }
inline u64 column_words(u64 M, u64 N) { return support_words(M) + support_words(N); }

// Columns [k0, k1) of the point x, e with its masked residual r (columns k0
// on, as the whole arrays lay them out) and grad = A'*r of those columns
// (its column 0 is column k0): the gap of x given e under the model of x
// (xgap::column; norms, the norms of A's columns where xgap::needs_norms,
// then A'*A after them where N <= xgap::kGramMost), under the masked Lasso
// the lower of that and, where dual has A'*A, the gap of the support's dual
// point; F as the run counts it, and the rule applied to a copy of e + mi*r
// in ecol (M doubles, the gap's scratch before; the keep-m rule with
// keep_scratch and no hint). support holds column_words(M, N) words a
// column, e's support then x's; a column's words are compared with its
// supports and then replaced by them.
// What the columns take to form the dual points on x's support: A'*A (null:
// none this check) and a part's scratch (support_scratch_doubles).
// Where write_x is set (x, e and the masked residual of the point, whole
// arrays), the pass follows a check of the same point whose figures are in
// 'out': each column that check took refitted (refit_taken) has its
// refitted point formed again and written there, and no figure is formed.
struct Dual {
  const double* gram;
  double* scratch;
  double* write_x = nullptr;
  double* write_e = nullptr;
  double* write_r = nullptr;
  // The run's gaptol: a column whose gap is already within a share of it
  // (kFineShare*gaptol of its F) takes neither (0: every column does).
  double gaptol = 0.0;
};

void columns(const ovra_problem& pb, const double* x, const double* e, const double* r,
             const double* grad, u64 k0, u64 k1, double* ecol, double* keep_scratch,
             const Dual& dual, std::uint64_t* support, const Columns& out,
             const double* norms);

// The certificate of the whole point from its columns: gap = sum gap_k / F,
// worst = max gap_k / F_k (0 / 0 counting 0), fixedpoint = max change /
// max|e| (Inf where e is 0 and the rule moves it), and whether any column's
// support moves under the rule or changed since the previous check.
struct Result {
  double gap, worst, fixedpoint;
  bool moves, changed;
};
Result join(const Columns& c, u64 K);

// Whether column k takes its refitted point: one was formed, its gap is
// below the column's own and the rule keeps e's support there.
inline bool refit_taken(const Columns& c, u64 k) {
  return c.refit_gap[k] < c.gap[k] && c.refit_moves[k] == 0.0;
}

// The certificate of the point whose columns are refitted where
// refit_taken, and how many are.
Result join_refitted(const Columns& c, u64 K, u64* taken);

// Whether the point is certified to tol: its gap and e's fixed-point test
// at most tol, and the rule keeps e's support.
inline bool holds(const Result& r, double tol) {
  return r.gap <= tol && r.fixedpoint <= tol && !r.moves;
}

}  // namespace certificate

#endif
