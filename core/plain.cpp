// The twelve-input iteration: plain steps in place on x and e, stopped by
// maxiter and tol alone, over the whole arrays or by column blocks, each run
// through the driver's loop; and the solver's entry, which picks the run.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "accel.h"
#include "blas.h"
#include "blocks.h"
#include "driver.h"
#include "ovracore.h"
#include "passes.h"
#include "step.h"

using namespace passes;

namespace {

// The progress line of a twelve-input run after step n of maxiter.
void print_fval_line(const ovra_host& host, std::int32_t n, std::int32_t maxiter, double fval,
                     double seconds) {
  host.print("  Iter. %d / %d, fval = %.1f (%.1f s)\n", static_cast<int>(n),
             static_cast<int>(maxiter), fval, seconds);
}

// The work memory of a run over the whole arrays. Everything is taken
// before anything is written, and before any thread starts: a refused block
// ends the call with x and e as they were.
struct WholeMemory {
  double* resid;
  double* grad;
  unsigned parts;
  char* scratch;   // the keep-m rule's slots, then its hints
  u64 stride;
  Hint* hints;
  bool fused;      // the residual pass steps e, into a second e
  void* crew;      // the crew's state, then a lane sum per piece or column,
  double* sums;    // then, fused, a column for each part and the second e
  char* columns;
  u64 column_stride;
  double* e_other;
};

WholeMemory take_whole(const ovra_problem& pb, const ovra_settings& st, const ovra_host& host) {
  const u64 M = pb.M, N = pb.N, K = pb.K;
  const bool keep_m = pb.rule == ovra_rule_keep_m;
  WholeMemory w = {};
  w.resid = static_cast<double*>(host.take(M * K * sizeof(double)));
  w.grad = static_cast<double*>(host.take(N * K * sizeof(double)));
  // The workers' stacks and what else threads take only with memory to
  // spare for the host and the BLAS, or else one thread; the same bits
  // either way.
  const u64 pieces = sum_pieces(M, K);
  const u64 sums_bytes = (std::max(pieces, K) * sizeof(double) + 63) / 64 * 64;
  w.parts = parts_at_hand(run_parts(st.maxiter, st.threads, M, K), M, K, keep_m, 0, sums_bytes);
  if (keep_m) w.scratch = take_keep_scratch(host, M, K, w.parts, &w.stride, &w.hints);
  // The residual pass needs whole columns for each part to step e, and the
  // second e only where it can be had with as much again to spare.
  w.column_stride = (M * sizeof(double) + 63) / 64 * 64;
  const u64 e_bytes = M * K * sizeof(double);
  const u64 fused_bytes = e_bytes + w.parts * w.column_stride + 64;
  w.fused = w.parts > 1 && K >= kFusedColumns * w.parts &&
            memory_at_hand(fused_bytes + (w.parts - 1) * kWorkerStack +
                           std::max(e_bytes, kSpareBytes));
  if (w.parts > 1) {
    w.crew = host.take(crew_bytes(w.parts) + sums_bytes + (w.fused ? fused_bytes : 0));
    char* at = static_cast<char*>(w.crew) + crew_bytes(w.parts);
    w.sums = reinterpret_cast<double*>(at);
    if (w.fused) {
      w.columns = reinterpret_cast<char*>(
          (reinterpret_cast<std::uintptr_t>(at + sums_bytes) + 63) / 64 * 64);
      w.e_other = reinterpret_cast<double*>(w.columns + w.parts * w.column_stride);
    }
  }
  return w;
}

// The twelve-input iteration over the whole arrays, its element-wise
// passes shared among the crew; one step a sweep.
class WholePlain {
 public:
  WholePlain(const ovra_problem& pb, const ovra_point& pt, const ovra_settings& st,
             const ovra_host& host)
      : pb_(pb), st_(st), host_(host), e_(pt.e), w_(take_whole(pb, st, host)),
        p_{pb.y,     pt.x,      pt.e,     pb.ind,    pb.lambda2, w_.resid,  w_.grad,
           pb.M,     pb.N,      pb.K,     pb.mi,     pb.lambda1 * pb.mi, 2.0 * pb.mi,
           pb.rule == ovra_rule_keep_m, w_.scratch, w_.stride, w_.hints, w_.sums,
           sum_pieces(pb.M, pb.K), w_.fused, w_.fused, false, w_.e_other, w_.columns,
           w_.column_stride, &next_unit_, &next_slot_, step_hold_count(host, pb.K), &host},
        none_(host, 0),
        guard_(w_.crew, w_.parts, host) {}

  bool start() {
    blas::gemm('n', 'n', pb_.M, pb_.K, pb_.N, 1.0, pb_.A, pb_.M, p_.x, pb_.N, 0.0, w_.resid, pb_.M);
    residual_pass(p_, guard_.crew);
    return false;
  }

  std::int32_t most_rounds() const { return 1; }
  CrewGuard& crew() { return guard_; }
  static const bool kCountedLines = false;

  driver::Swept sweep(std::int32_t it, std::int32_t) {
    const u64 M = pb_.M, N = pb_.N, K = pb_.K;
    blas::gemm('t', 'n', N, K, M, 1.0, pb_.A, M, w_.resid, M, 0.0, w_.grad, N);
    {
      const BlasHold hold(host_, p_.blas_count);
      if (guard_.crew)
        run_pass(guard_.crew, step_part, p_);
      else
        step_columns(p_, 0, K, reinterpret_cast<double*>(w_.scratch));
    }
    // The e that the last residual pass formed is this iteration's.
    if (p_.e_stepped) std::swap(p_.e, p_.e_next);
    blas::gemm('n', 'n', M, K, N, 1.0, pb_.A, M, p_.x, N, 0.0, w_.resid, M);
    // An iteration with a progress line forms no next e: the call may end
    // inside the line, with x and e of this iteration in the caller's arrays.
    const bool line = st_.verbose && it > 0 && it % 100 == 0;
    p_.step_e = w_.fused && it + 1 < st_.maxiter && !line;
    const double lanes = residual_pass(p_, guard_.crew);
    // fval itself is formed only where a progress line shows it, which then
    // makes the stop test.
    if (line) return driver::Swept{1, false};
    return driver::Swept{1, below_tol(st_.tol, lanes, w_.resid, M, K)};
  }

  bool line(std::int32_t index, driver::LineClock* clock) {
    const double fval = 0.5 * norm(w_.resid, pb_.M, pb_.K);
    settle_e(p_, e_, guard_.crew);
    driver::host_line(host_, guard_, none_, clock, [&](double seconds) {
      print_fval_line(host_, index, st_.maxiter, fval, seconds);
    });
    return st_.tol > fval;
  }

  void finish(const driver::Driven& d, ovra_report* report) {
    // The caller's e receives the last finished iteration's.
    if (w_.fused) settle_e(p_, e_, guard_.crew);
    guard_.join();
    if (report && !d.interrupted)
      *report = ovra_report{d.iterations, 0.5 * norm(w_.resid, pb_.M, pb_.K)};
    host_.give_back(w_.resid);
    host_.give_back(w_.grad);
    if (w_.scratch) host_.give_back(w_.scratch);
    if (w_.crew) host_.give_back(w_.crew);
    if (d.interrupted) host_.interrupt_leave();
  }

 private:
  const ovra_problem& pb_;
  const ovra_settings& st_;
  const ovra_host& host_;
  double* e_;  // the caller's
  WholeMemory w_;
  std::atomic<u64> next_unit_{0}, next_slot_{0};
  Passes p_;
  BlasHold none_;  // the column steps hold the BLAS themselves
  CrewGuard guard_;
};

// What the blocks of a plain run share: the steps' view of the arrays
// (passes::Passes, without its pass machinery), the dictionary, a gradient
// block and keep-m scratch for each part, and a lane sum for each block.
struct Plain {
  Passes p;
  const double* A;
  double* grads;       // part i's gradient block at grads + i * grad_stride
  u64 grad_stride;     // doubles
  double* sums;
  bool iterate;        // false: the starting residual only
  std::int32_t rounds; // iterations that each block runs in a sweep
};

// The forward product of columns [k0, k1) into their residual, and then
// the mask; returns the block's lane sum.
double block_residual(const Plain& r, u64 k0, u64 k1) {
  const Passes& p = r.p;
  double* resid = p.resid + k0 * p.M;
  blas::gemm('n', 'n', p.M, k1 - k0, p.N, 1.0, r.A, p.M, p.x + k0 * p.N, p.N, 0.0, resid, p.M);
  const u64 at = k0 * p.M;
  return mask_residual(p.y + at, p.e + at, p.ind + at, resid, (k1 - k0) * p.M);
}

// One plain step of columns [k0, k1) from their residual: the gradient
// product, the steps and shrinkage of x, the steps and the rule on e.
void plain_step(const Plain& r, unsigned part, u64 k0, u64 k1) {
  const Passes& p = r.p;
  double* grad = r.grads + part * r.grad_stride;
  blas::gemm('t', 'n', p.N, k1 - k0, p.M, 1.0, r.A, p.M, p.resid + k0 * p.M, p.M, 0.0, grad,
             p.N);
  for (u64 k = k0; k < k1; ++k)
    step::x_column(p.x + k * p.N, grad + (k - k0) * p.N, p.N, p.mi, p.shrink);
  double* scratch = reinterpret_cast<double*>(p.scratch + part * p.scratch_stride);
  for (u64 k = k0; k < k1; ++k) step_e_column(p, k, p.e + k * p.M, scratch);
}

// r.rounds plain iterations on columns [k0, k1), one after another while
// the block is in cache, each ending with the new residual; the block's lane
// sum is the last one's. Columns depend on no other column, so the bits are
// those of one iteration of every block at a time.
void plain_block(void* context, unsigned part, u64 b, u64 k0, u64 k1) {
  Plain& r = *static_cast<Plain*>(context);
  if (!r.iterate) {
    r.sums[b] = block_residual(r, k0, k1);
    return;
  }
  double lanes = 0.0;
  for (std::int32_t round = 0; round < r.rounds; ++round) {
    plain_step(r, part, k0, k1);
    lanes = block_residual(r, k0, k1);
  }
  r.sums[b] = lanes;
}

// The blocks' lane sums added in block order.
double lane_sum(const double* sums, u64 count) {
  double total = 0.0;
  for (u64 b = 0; b < count; ++b) total = total + sums[b];
  return total;
}

// The work memory of a plain run by blocks, taken before anything is
// written, before the BLAS is held and before any thread starts: a refused
// block ends the call with x and e as they were. The residual is whole; the
// gradient is one block for each part, the parts only with memory to spare
// (or else one); in one block, aligned to 64 bytes: the keep-m slots and
// hints, a lane sum per block, the crew's state and the gradient blocks.
struct BlockMemory {
  double* resid;
  char* block;
  char* base;
  unsigned parts;
  u64 stride, grad_stride;
  Hint* hints;
  double* sums;
  char* crew;
  double* grads;
};

BlockMemory take_blocks(const ovra_problem& pb, const ovra_settings& st, const ovra_host& host,
                        const blocks::Cut& cut) {
  const u64 M = pb.M, N = pb.N, K = pb.K;
  const bool keep_m = pb.rule == ovra_rule_keep_m;
  BlockMemory m = {};
  m.parts = static_cast<unsigned>(std::min<u64>({st.threads, kMostBlockParts, cut.count}));
  m.resid = static_cast<double*>(host.take(M * K * sizeof(double)));
  m.grad_stride = blocks::grad_stride(M, N, K);
  m.parts = parts_at_hand(m.parts, M, K, keep_m, m.grad_stride * sizeof(double) + kBlasPerCaller, 0);
  m.stride = keep_m ? keep_stride(M) : 0;
  const u64 hint_bytes = keep_m ? K * sizeof(Hint) : 0;
  const u64 sums_bytes = (cut.count * sizeof(double) + 63) / 64 * 64;
  const u64 crew_at = (m.parts * m.stride + hint_bytes + sums_bytes + 63) / 64 * 64;
  const u64 grads_at = (crew_at + crew_bytes(m.parts) + 63) / 64 * 64;
  m.block = static_cast<char*>(host.take(grads_at + m.parts * m.grad_stride * sizeof(double) + 64));
  m.base = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(m.block) + 63) / 64 * 64);
  m.hints = reinterpret_cast<Hint*>(m.base + m.parts * m.stride);
  for (u64 k = 0; k < (keep_m ? K : 0); ++k) m.hints[k] = Hint{0.0, 1.0};
  m.sums = reinterpret_cast<double*>(m.base + m.parts * m.stride + hint_bytes);
  m.crew = m.base + crew_at;
  m.grads = reinterpret_cast<double*>(m.base + grads_at);
  return m;
}

// The twelve-input iteration by column blocks, the BLAS held at one thread
// for the run. Where the stop on tol cannot come, a sweep takes each block
// through several iterations, up to the next progress line, and no stop
// test follows it.
class BlockPlain {
 public:
  BlockPlain(const ovra_problem& pb, const ovra_point& pt, const ovra_settings& st,
             const ovra_host& host, int blas)
      : pb_(pb), st_(st), host_(host), cut_(blocks::cut_columns(pb.M, pb.N, pb.K)),
        m_(take_blocks(pb, st, host, cut_)), run_(plain_run(pb, pt, host)),
        most_(st.tol > 0.0 ? 1 : blocks::sweep_rounds(pb.M, pb.N, pb.K)),
        hold_(host, blas), guard_(m_.crew, m_.parts, host) {
    sweep_.cut = cut_;
    sweep_.task = plain_block;
    sweep_.context = &run_;
  }

  bool start() {
    blocks::sweep_blocks(guard_.crew, sweep_);
    run_.iterate = true;
    return false;
  }

  std::int32_t most_rounds() const { return most_; }
  CrewGuard& crew() { return guard_; }
  static const bool kCountedLines = false;

  driver::Swept sweep(std::int32_t it, std::int32_t rounds) {
    run_.rounds = rounds;
    blocks::sweep_blocks(guard_.crew, sweep_);
    const std::int32_t index = it + rounds - 1;
    if (st_.verbose && index > 0 && index % 100 == 0) return driver::Swept{rounds, false};
    const bool stop = st_.tol > 0.0 && below_tol(st_.tol, lane_sum(m_.sums, cut_.count),
                                                 m_.resid, pb_.M, pb_.K);
    return driver::Swept{rounds, stop};
  }

  bool line(std::int32_t index, driver::LineClock* clock) {
    const double fval = 0.5 * norm(m_.resid, pb_.M, pb_.K);
    // x and e are whole in the caller's arrays.
    driver::host_line(host_, guard_, hold_, clock, [&](double seconds) {
      print_fval_line(host_, index, st_.maxiter, fval, seconds);
    });
    return st_.tol > fval;
  }

  void finish(const driver::Driven& d, ovra_report* report) {
    guard_.join();
    hold_.give_back();
    if (report && !d.interrupted)
      *report = ovra_report{d.iterations, 0.5 * norm(m_.resid, pb_.M, pb_.K)};
    host_.give_back(m_.resid);
    host_.give_back(m_.block);
    if (d.interrupted) host_.interrupt_leave();
  }

 private:
  Plain plain_run(const ovra_problem& pb, const ovra_point& pt, const ovra_host& host) const {
    Plain run = {};
    Passes& p = run.p;
    p.y = pb.y;
    p.x = pt.x;
    p.e = pt.e;
    p.ind = pb.ind;
    p.lambda2 = pb.lambda2;
    p.resid = m_.resid;
    p.M = pb.M;
    p.N = pb.N;
    p.K = pb.K;
    p.mi = pb.mi;
    p.shrink = pb.lambda1 * pb.mi;
    p.factor = 2.0 * pb.mi;
    p.keep_m = pb.rule == ovra_rule_keep_m;
    p.scratch = m_.base;
    p.scratch_stride = m_.stride;
    p.hints = m_.hints;
    p.host = &host;
    run.A = pb.A;
    run.grads = m_.grads;
    run.grad_stride = m_.grad_stride;
    run.sums = m_.sums;
    return run;
  }

  const ovra_problem& pb_;
  const ovra_settings& st_;
  const ovra_host& host_;
  const blocks::Cut cut_;
  BlockMemory m_;
  Plain run_;
  blocks::Sweep sweep_;
  const std::int32_t most_;
  BlasHold hold_;
  CrewGuard guard_;
};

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
    BlockPlain run(problem, point, settings, host, blas);
    run.finish(driver::drive(run, settings, host), report);
    return;
  }
  WholePlain run(problem, point, settings, host);
  run.finish(driver::drive(run, settings, host), report);
}
