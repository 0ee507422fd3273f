// The plain proximal-gradient iteration: the work memory of a call, the
// products, the passes, the stop test and the progress lines.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "blas.h"
#include "blocks.h"
#include "accel.h"
#include "ovracore.h"
#include "passes.h"

using namespace passes;

namespace {

// The twelve-input iteration over the whole arrays, on the crew.
void run_whole(const ovra_problem& problem, const ovra_point& point,
               const ovra_settings& settings, const ovra_host& host, ovra_report* report) {
  const double* A = problem.A;
  const double* y = problem.y;
  double* x = point.x;
  double* e = point.e;
  const unsigned char* ind = problem.ind;
  const double lambda1 = problem.lambda1;
  const double* lambda2 = problem.lambda2;
  const std::int32_t maxiter = settings.maxiter;
  const u64 M = problem.M, N = problem.N, K = problem.K;
  const double tol = settings.tol;
  const double mi = problem.mi;
  const bool verbose = settings.verbose;
  const unsigned threads = settings.threads;
  const bool mterm = problem.rule == ovra_rule_keep_m;
  const u64 pieces = sum_pieces(M, K);
  unsigned parts = run_parts(maxiter, threads, M, K);

  // Everything is taken before anything is written, and before any thread
  // starts: a refused block ends the call with x and e as they were.
  double* resid = static_cast<double*>(host.take(M * K * sizeof(double)));
  double* grad = static_cast<double*>(host.take(N * K * sizeof(double)));
  // The workers' stacks and what else threads take only with memory to
  // spare for the host and the BLAS, or else one thread; the same bits
  // either way.
  const u64 sums_bytes = (std::max(pieces, K) * sizeof(double) + 63) / 64 * 64;
  parts = parts_at_hand(parts, M, K, mterm, 0, sums_bytes);
  char* scratch = nullptr;
  u64 stride = 0;
  Hint* hints = nullptr;
  if (mterm) scratch = take_mterm_scratch(host, M, K, parts, &stride, &hints);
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
  void* crew_memory = nullptr;
  double* sums = nullptr;
  double* e_other = nullptr;
  char* columns = nullptr;
  if (parts > 1) {
    crew_memory = host.take(crew_bytes(parts) + sums_bytes + (fused ? fused_bytes : 0));
    char* at = static_cast<char*>(crew_memory) + crew_bytes(parts);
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
              mterm,  scratch, stride, hints, sums,   pieces,
              fused,  fused,   false, e_other, columns, column_stride, &next_unit, &next_slot,
              step_hold_count(host, K), &host};
  CrewGuard guard(crew_memory, parts);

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
      if (host.interrupt_pending()) {
        interrupted = true;
        break;
      }
      blas::gemm('t', 'n', N, K, M, 1.0, A, M, resid, M, 0.0, grad, N);
      {
        const BlasHold hold(host, p.blas_count);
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
        progress_line(host, guard, it, maxiter, fval, &reference);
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
  if (report && !interrupted) *report = ovra_report{it, 0.5 * norm(resid, M, K), 0.0, 0, 0.0, ovra_stop_maxiter};
  host.give_back(resid);
  host.give_back(grad);
  if (scratch) host.give_back(scratch);
  if (crew_memory) host.give_back(crew_memory);
  if (interrupted) host.interrupt_leave();
}

}  // namespace

void ovra_solve(const ovra_problem& problem, const ovra_point& point,
                const ovra_settings& settings, const ovra_host& host, ovra_report* report) {
  if (settings.objective) {
    run_objective(problem, point, settings, host, report);
    return;
  }
  // Many columns: the whole iteration by column blocks (blocks.h).
  if (const int blas = blocks::blocks_blas(host, settings.maxiter, problem.M, problem.N,
                                           problem.K, settings.threads)) {
    blocks::run_plain(problem, point, settings, host, blas, report);
    return;
  }
  run_whole(problem, point, settings, host, report);
}
