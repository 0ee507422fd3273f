// The element-wise work of the accelerated iteration on a range of columns
// or entries, for whichever loop shares the columns out: momentum on x and e
// together, the step from the extrapolated point, and the per-column sums
// that the objective is formed from.
#ifndef OVRA_CORE_ACCEL_H
#define OVRA_CORE_ACCEL_H

#include <atomic>
#include <cstdint>

#include "blocks.h"
#include "keepm.h"
#include "ovracore.h"

namespace accel {

typedef std::uint64_t u64;

using keepm::Hint;

// What one step of the iteration reads and writes. The accepted point is in
// x, e and r (its masked residual); the point before it in x_before,
// e_before and r_before; the step writes its result to x_next, e_next and
// r_next, which may be the point before itself (each entry is read before it
// is written). A beta of 0 is a plain step from the accepted point, and then
// the earlier point is not read.
struct Step {
  const double* lambda2;
  u64 M, N, K;
  double mi, shrink, factor;
  bool keep_m;
  double beta;
  double* x;  // read only by the functions below
  double* e;
  double* r;
  const double* x_before;
  const double* e_before;
  const double* r_before;
  double* x_next;
  double* e_next;
  double* r_next;
  const double* grad;  // A'*(the residual at the extrapolated point)
  // Per column k of the result: sum of |x| (of w(n)*|x(n)| with weights), under the threshold rule the
  // nonzeros of e, and (where a run by blocks forms it) the lane sum of the
  // squares of the masked residual, as column_lanes gives it.
  double* x_abs;
  double* e_nnz;
  double* r_lanes;
  char* scratch;  // the keep-m rule's, scratch_stride bytes for each part
  u64 scratch_stride;
  Hint* hints;    // one per column of e
  std::atomic<u64>* next;  // the first unit not yet taken by a part
  // The rule on x, the weights of its rows and lambda1 per column (see
  // ovra_problem), and the simplex's scratch: N doubles for each part, the
  // part's own at x_scratch once the part's share has placed it.
  ovra_x_rule x_rule = ovra_x_soft;
  const double* weights = nullptr;
  const double* lambda1_columns = nullptr;
  double* x_scratch = nullptr;
};

// The threshold of column k's shrinkage: lambda1 (of the column, where
// each has its own) times mi.
inline double column_shrink(const Step& s, u64 k) {
  return s.lambda1_columns ? s.lambda1_columns[k] * s.mi : s.shrink;
}

// The same Step for part 'part', with its own share of the simplex's scratch.
inline Step part_step(const Step& s, unsigned part) {
  Step p = s;
  if (p.x_scratch) p.x_scratch += part * s.N;
  return p;
}

// The residual at the extrapolated point, entries [q0, q1): r_next becomes
// r + beta*(r - r_before). The mask is linear, so this is the masked residual
// of the extrapolated x and e, formed without a product.
void extrapolate_range(const Step& s, u64 q0, u64 q1);

// The residual the step of column k is taken with: r itself for a plain step,
// else the extrapolated residual in r_next.
inline const double* step_residual(const Step& s, u64 k) {
  return (s.beta == 0.0 ? s.r : s.r_next) + k * s.M;
}

// Columns [k0, k1) of the step: x_next and e_next from the extrapolated
// point, x shrunk and e ruled as in the plain iteration, and the column's
// sums. A plain step makes the plain iteration's
// BLAS calls; a momentum step its own arithmetic, (x + beta*(x - x_before))
// + mi*grad, in one pass a column, with the extrapolated residual already in
// r_next. The keep-m rule uses this scratch.
void step_columns(const Step& s, u64 k0, u64 k1, double* scratch);

// A momentum step in two halves, the same bits as step_columns: first, for
// columns [k0, k1), the extrapolated residual into r_next and, in the same
// pass, e_next and its sums, since e's step needs no gradient; then, once
// the gradient of that residual is in grad, x_next and its sums.
void lead_columns(const Step& s, u64 k0, u64 k1, double* scratch);
void x_columns(const Step& s, u64 k0, u64 k1);

// The sums of columns [k0, k1) of the accepted point x, e.
void measure_columns(const Step& s, u64 k0, u64 k1);

// The objective's penalties from the per-column sums, added in column order:
// lambda1 * sum|x| (each column's lambda1 times its weighted sum where the
// columns have their own; nothing on the simplex without weights, where
// sum|x| is 1) and, under the threshold rule, lambda2(k) * nnz(e(:,k))
// for each column whose weight is positive (the rule clears nothing
// otherwise).
double penalty(const Step& s, double lambda1);

// Entries of v[0..n) that are not zero (NaN counts).
double nonzeros_of(const double* v, u64 n);

// The masked residual of column k, r <- ind o (y - r) - e, and the lane sum
// of its squares: the column in pieces of kSumPiece entries, each
// summed as passes::mask_residual sums it, the pieces added in order. The
// objective's data term is these column sums added in column order, however
// the work is shared out.
double column_lanes(const double* y, const double* e, const unsigned char* ind, double* r, u64 M,
                    u64 k);

// The column sums r_lanes[0..K) added in column order.
double column_total(const double* r_lanes, u64 K);

// The accelerated iteration's steps by blocks, over the arrays of the
// Step of each step of a sweep: each block takes the extrapolated
// residual, the gradient product, the steps of x and e from the extrapolated
// point, the forward product and the masked residual of the result with its
// column sums, for its columns alone, and then the next step of the sweep.
struct AccelRun {
  const Step* plan;  // the steps of the sweep, in order
  std::int32_t rounds;      // how many of them each block takes
  double* grads;            // part i's gradient block at grads + i * grad_stride
  u64 grad_stride;          // doubles
  const double* A;
  const double* y;
  const unsigned char* ind;
  bool start;               // the starting residual of plan[0]'s accepted point only
  blocks::Sweep sweep;
  // Where given, called on each block's first step right after its
  // gradient product (the gradient of plan[0]'s point where it is plain),
  // with check_context, the part, the gradient block and the columns.
  void (*check)(void* context, unsigned part, const double* grad, u64 k0, u64 k1);
  void* check_context;
};

// Sets up the sweep of an AccelRun over the cut of its problem.
void accel_blocks(AccelRun& run, u64 M, u64 N, u64 K);

// The masked residual of plan[0]'s accepted point by blocks, with its column
// sums in plan[0].r_lanes.
void accel_start(Crew* crew, AccelRun& run);

// The first run.rounds steps of run.plan by blocks, one sweep.
void accel_steps(Crew* crew, AccelRun& run);

}  // namespace accel

// The run with settings (ovra_solve with settings.objective): either method,
// over the whole arrays or by column blocks.
void run_objective(const ovra_problem& problem, const ovra_point& point,
                   const ovra_settings& settings, const ovra_host& host, ovra_report* report);

#endif
