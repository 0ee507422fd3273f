// The accelerated iteration's steps by column blocks: each block takes the
// extrapolated residual, the gradient product, the steps of x and e from the
// extrapolated point, the forward product and the masked residual of the
// result with its column sums, for its columns alone, and then the next step
// of the sweep.
#include <algorithm>

#include "accel.h"
#include "blas.h"

namespace accel {

namespace {

// The step of columns [k0, k1) alone: its arrays from their column k0 on,
// with this gradient block.
Step block_step(const Step& s, u64 k0, u64 k1, const double* grad) {
  Step b = s;
  b.lambda2 += k0;
  if (b.lambda1_columns) b.lambda1_columns += k0;
  b.K = k1 - k0;
  for (double** v : {&b.x, &b.x_next}) *v += k0 * s.N;
  for (double** v : {&b.e, &b.r, &b.e_next, &b.r_next}) *v += k0 * s.M;
  b.x_before += k0 * s.N;
  b.e_before += k0 * s.M;
  b.r_before += k0 * s.M;
  b.grad = grad;
  b.x_abs += k0;
  b.e_nnz += k0;
  b.r_lanes += k0;
  if (b.hints) b.hints += k0;
  return b;
}

// The forward product of columns [k0, k1) of x into r, and then the mask,
// with each column's lane sum in r_lanes.
void accel_forward(const AccelRun& run, const double* x, const double* e, double* r,
                   double* r_lanes, u64 k0, u64 k1) {
  const u64 M = run.plan[0].M, N = run.plan[0].N;
  blas::gemm('n', 'n', M, k1 - k0, N, 1.0, run.A, M, x + k0 * N, N, 0.0, r + k0 * M, M);
  for (u64 k = k0; k < k1; ++k) r_lanes[k] = column_lanes(run.y, e, run.ind, r, M, k);
}

// One accelerated block: run.rounds steps of columns [k0, k1) in a row,
// while they are in cache, or only the starting residual of the accepted
// point. No column depends on another, so the bits are those of one step
// of every block at a time.
void accel_block(void* context, unsigned part, u64, u64 k0, u64 k1) {
  AccelRun& run = *static_cast<AccelRun*>(context);
  const u64 M = run.plan[0].M, N = run.plan[0].N, at = k0 * M, n = (k1 - k0) * M;
  if (run.start) {
    const Step& s = run.plan[0];
    accel_forward(run, s.x, s.e, s.r, s.r_lanes, k0, k1);
    return;
  }
  double* grad = run.grads + part * run.grad_stride;
  for (std::int32_t j = 0; j < run.rounds; ++j) {
    const Step& s = run.plan[j];
    if (s.beta != 0.0) extrapolate_range(s, at, at + n);
    blas::gemm('t', 'n', N, k1 - k0, M, 1.0, run.A, M, step_residual(s, k0), M, 0.0, grad, N);
    if (j == 0 && run.check) run.check(run.check_context, part, grad, k0, k1);
    step_columns(part_step(block_step(s, k0, k1, grad), part), 0, k1 - k0,
                 reinterpret_cast<double*>(s.scratch + part * s.scratch_stride));
    accel_forward(run, s.x_next, s.e_next, s.r_next, s.r_lanes, k0, k1);
  }
}

}  // namespace

void accel_blocks(AccelRun& run, u64 M, u64 N, u64 K) {
  run.sweep.cut = blocks::cut_columns(M, N, K);
  run.sweep.task = accel_block;
  run.sweep.context = &run;
}

void accel_start(Crew* crew, AccelRun& run) {
  run.start = true;
  blocks::sweep_blocks(crew, run.sweep);
}

void accel_steps(Crew* crew, AccelRun& run) {
  run.start = false;
  blocks::sweep_blocks(crew, run.sweep);
}

}  // namespace accel
