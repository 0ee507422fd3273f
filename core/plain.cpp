// The plain proximal-gradient iteration: the work memory of a call, the
// products, the passes, the stop test and the progress lines.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "blas.h"
#include "blocks.h"
#include "hostops.h"
#include "ovracore.h"
#include "passes.h"

using namespace passes;

void ovracore(const double* A, const double* y, double* x, double* e,
              const unsigned char* ind, double lambda1, const double* lambda2,
              std::int32_t maxiter, std::uint64_t M, std::uint64_t N,
              std::uint64_t K, double tol, const char* approach, double mi,
              unsigned char verbose) {
  ovracore_run(A, y, x, e, ind, lambda1, lambda2, maxiter, M, N, K, tol,
               approach, mi, verbose, 1, nullptr);
}

void ovracore_run(const double* A, const double* y, double* x, double* e,
                  const unsigned char* ind, double lambda1,
                  const double* lambda2, std::int32_t maxiter, std::uint64_t M,
                  std::uint64_t N, std::uint64_t K, double tol,
                  const char* approach, double mi, unsigned char verbose,
                  unsigned threads, ovra_outcome* outcome) {
  const bool mterm = std::strcmp(approach, "mterm") == 0;
  // Many columns: the whole iteration by column blocks (blocks.h).
  if (const int blas = blocks::blocks_blas(maxiter, M, N, K, threads)) {
    blocks::run_plain(A, y, x, e, ind, lambda1, lambda2, maxiter, M, N, K, tol, mterm, mi,
                      verbose, threads, blas, outcome);
    return;
  }
  const u64 blocks = sum_blocks(M, K);
  unsigned parts = run_parts(maxiter, threads, M, K);

  // Everything is taken before anything is written, and before any thread
  // starts: a refused block ends the call with x and e as they were.
  double* resid = static_cast<double*>(mxMalloc(M * K * sizeof(double)));
  double* grad = static_cast<double*>(mxMalloc(N * K * sizeof(double)));
  // The workers' stacks and what else threads take only with memory to
  // spare for the host and the BLAS, or else one thread; the same bits
  // either way.
  const u64 sums_bytes = (std::max(blocks, K) * sizeof(double) + 63) / 64 * 64;
  parts = parts_at_hand(parts, M, K, mterm, 0, sums_bytes);
  char* scratch = nullptr;
  u64 stride = 0;
  Hint* hints = nullptr;
  if (mterm) scratch = take_mterm_scratch(M, K, parts, &stride, &hints);
  // The workers' state and a lane sum per block or column; where the
  // residual pass steps e, also the second e and a column for each part.
  // That pass needs whole columns for each part, and the second e only
  // where it can be had with as much again to spare.
  const u64 column_stride = (M * sizeof(double) + 63) / 64 * 64;
  const u64 e_bytes = M * K * sizeof(double);
  const u64 fused_bytes = e_bytes + parts * column_stride + 64;
  const bool fused = parts > 1 && K >= kFusedColumns * parts &&
                     memory_at_hand(fused_bytes + (parts - 1) * kWorkerStack +
                                    std::max(e_bytes, kSpareBytes));
  void* crew_block = nullptr;
  double* sums = nullptr;
  double* e_other = nullptr;
  char* columns = nullptr;
  if (parts > 1) {
    crew_block = mxMalloc(crew_bytes(parts) + sums_bytes + (fused ? fused_bytes : 0));
    char* at = static_cast<char*>(crew_block) + crew_bytes(parts);
    sums = reinterpret_cast<double*>(at);
    if (fused) {
      columns = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(at + sums_bytes) + 63) /
                                        64 * 64);
      e_other = reinterpret_cast<double*>(columns + parts * column_stride);
    }
  }

  std::atomic<u64> next_unit{0}, next_slot{0};
  Passes p = {y,      x,      e,     ind,    lambda2, resid, grad,
              M,      N,      K,     mi,     lambda1 * mi, 2.0 * mi,
              mterm,  scratch, stride, hints, sums,   blocks,
              fused,  fused,   false, e_other, columns, column_stride, &next_unit, &next_slot,
              held_blas_count(K)};
  CrewGuard guard(crew_block, parts);

  blas::gemm('n', 'n', M, K, N, 1.0, A, M, x, N, 0.0, resid, M);
  residual_pass(p, guard.crew);
  std::clock_t reference = 0;
  if (verbose) reference = std::clock();

  bool interrupted = false;
  std::int32_t it = 0;
  if (maxiter > 0) {
    bool stop = false;
    for (;;) {
      // Ctrl-C: x and e keep the last finished iteration.
      if (ovra_interrupt_pending()) {
        interrupted = true;
        break;
      }
      blas::gemm('t', 'n', N, K, M, 1.0, A, M, resid, M, 0.0, grad, N);
      {
        const OneBlasThread hold(p.blas_count);
        if (guard.crew)
          run_pass(guard.crew, step_part, p);
        else
          step_columns(p, 0, K, reinterpret_cast<double*>(scratch));
      }
      // The e that the last residual pass formed is this iteration's.
      if (p.e_stepped) std::swap(p.e, p.e_next);
      blas::gemm('n', 'n', M, K, N, 1.0, A, M, x, N, 0.0, resid, M);
      // An iteration with a progress line forms no next e: the call may end
      // inside the line, with x and e of this iteration in the caller's arrays.
      const bool line = verbose && it > 0 && it % 100 == 0;
      p.step_e = fused && it + 1 < maxiter && !line;
      const double lanes = residual_pass(p, guard.crew);
      // fval itself is formed only where a progress line shows it.
      if (line) {
        const double fval = 0.5 * norm(resid, M, K);
        if (tol > fval) stop = true;
        settle_e(p, e, guard.crew);
        progress_line(guard, it, maxiter, fval, &reference);
      } else if (below_tol(tol, lanes, resid, M, K)) {
        stop = true;
      }
      ++it;
      if (stop || !(it < maxiter)) break;
    }
  }

  // The caller's e receives the last finished iteration's.
  if (fused) settle_e(p, e, guard.crew);
  guard.join();
  if (outcome && !interrupted) *outcome = ovra_outcome{it, 0.5 * norm(resid, M, K)};
  mxFree(resid);
  mxFree(grad);
  if (scratch) mxFree(scratch);
  if (crew_block) mxFree(crew_block);
  if (interrupted) ovra_interrupt_leave();
}
