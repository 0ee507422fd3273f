// The column-block mode: the cut, the rule for when a run goes by blocks,
// the BLAS held for the run, the sweep over the blocks, and the plain
// iteration by blocks.
#include "blocks.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "blas.h"
#include "operators.h"
#include "passes.h"

namespace blocks {

Cut cut_columns(u64 M, u64 N, u64 K) {
  (void)M;
  (void)N;
  const u64 wanted = (K + kBlocksWanted - 1) / kBlocksWanted;
  const u64 width = std::min(kMostWidth, std::max(kLeastWidth, wanted));
  return Cut{K, width, (K + width - 1) / width};
}

u64 grad_stride(u64 M, u64 N, u64 K) { return (N * cut_columns(M, N, K).width + 7) / 8 * 8; }

std::int32_t sweep_rounds(u64 M, u64 N, u64 K) {
  const double work = static_cast<double>(K) * (4.0 * M * N + 16.0 * M);
  const double rounds = std::floor(kRoundWork / work);
  if (rounds >= kMostRounds) return kMostRounds;
  return rounds >= 1.0 ? static_cast<std::int32_t>(rounds) : 1;
}

bool by_blocks(std::int32_t maxiter, u64 M, u64 N, u64 K, unsigned threads, int blas) {
  if (maxiter <= 0 || blas < 1 || threads < 2 || threads < static_cast<unsigned>(blas))
    return false;
  const u64 parts = std::min(threads, kMostBlockParts);
  return cut_columns(M, N, K).count >= kBlocksPerThread * parts;
}

int blocks_blas(const ovra_host& host, std::int32_t maxiter, u64 M, u64 N, u64 K,
                unsigned threads) {
  // The BLAS is asked only where the rest of the rule holds.
  if (!by_blocks(maxiter, M, N, K, threads, 1)) return 0;
  const int blas = block_hold_count(host);
  return by_blocks(maxiter, M, N, K, threads, blas) ? blas : 0;
}

namespace {

// Runs on part 'part' the untaken blocks of the run that part 'owner'
// owns, one at a time, until none is left.
void take_run(Sweep& s, unsigned part, unsigned owner, unsigned parts) {
  const u64 from = s.cut.count * owner / parts, to = s.cut.count * (owner + 1) / parts;
  for (;;) {
    const u64 b = from + s.shares[owner].taken.fetch_add(1, std::memory_order_relaxed);
    if (b >= to) break;
    const u64 k0 = b * s.cut.width;
    s.task(s.context, part, b, k0, std::min(k0 + s.cut.width, s.cut.K));
  }
}

// A part's share of a sweep: its own run of blocks, then what is left of
// the others', from the next part on.
void sweep_part(void* context, unsigned part, unsigned parts) {
  Sweep& s = *static_cast<Sweep*>(context);
  for (unsigned i = 0; i < parts; ++i) take_run(s, part, (part + i) % parts, parts);
}

}  // namespace

void sweep_blocks(Crew* crew, Sweep& sweep) {
  for (Share& share : sweep.shares) share.taken.store(0, std::memory_order_relaxed);
  if (crew)
    crew_run(crew, sweep_part, &sweep);
  else
    sweep_part(&sweep, 0, 1);
}

namespace {

using passes::Passes;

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
  return passes::mask_residual(p.y + at, p.e + at, p.ind + at, resid, (k1 - k0) * p.M);
}

// One plain step of columns [k0, k1) from their residual: the gradient
// product, the steps and shrinkage of x, the steps and the rule on e.
void plain_step(const Plain& r, unsigned part, u64 k0, u64 k1) {
  const Passes& p = r.p;
  double* grad = r.grads + part * r.grad_stride;
  blas::gemm('t', 'n', p.N, k1 - k0, p.M, 1.0, r.A, p.M, p.resid + k0 * p.M, p.M, 0.0, grad,
             p.N);
  for (u64 k = k0; k < k1; ++k) {
    double* xk = p.x + k * p.N;
    blas::axpy(p.N, p.mi, grad + (k - k0) * p.N, xk);
    ops::shrink_run(xk, static_cast<std::int64_t>(p.N), p.shrink);
  }
  double* scratch = reinterpret_cast<double*>(p.scratch + part * p.scratch_stride);
  for (u64 k = k0; k < k1; ++k) passes::step_e_column(p, k, p.e + k * p.M, scratch);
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

}  // namespace

void run_plain(const ovra_problem& problem, const ovra_point& point,
               const ovra_settings& settings, const ovra_host& host, int blas,
               ovra_report* report) {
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
  const Cut cut = cut_columns(M, N, K);
  unsigned parts = static_cast<unsigned>(std::min<u64>({threads, kMostBlockParts, cut.count}));

  // Everything is taken before anything is written, before the BLAS is held
  // and before any thread starts: a refused block ends the call with x and
  // e as they were. The residual is whole; the gradient is one block for
  // each part, the parts only with memory to spare (or else one).
  double* resid = static_cast<double*>(host.take(M * K * sizeof(double)));
  const u64 grad_stride = blocks::grad_stride(M, N, K);
  parts = passes::parts_at_hand(parts, M, K, mterm, grad_stride * sizeof(double) + kBlasPerCaller,
                                0);
  const u64 stride = mterm ? passes::mterm_stride(M) : 0;
  const u64 hint_bytes = mterm ? K * sizeof(keepm::Hint) : 0;
  const u64 sums_bytes = (cut.count * sizeof(double) + 63) / 64 * 64;
  const u64 crew_at = (parts * stride + hint_bytes + sums_bytes + 63) / 64 * 64;
  const u64 grads_at = (crew_at + crew_bytes(parts) + 63) / 64 * 64;
  char* block = static_cast<char*>(
      host.take(grads_at + parts * grad_stride * sizeof(double) + 64));
  // The block is aligned to 64 bytes from its start; the offsets keep it.
  char* base = reinterpret_cast<char*>(
      (reinterpret_cast<std::uintptr_t>(block) + 63) / 64 * 64);
  keepm::Hint* hints = reinterpret_cast<keepm::Hint*>(base + parts * stride);
  for (u64 k = 0; k < (mterm ? K : 0); ++k) hints[k] = keepm::Hint{0.0, 1.0};
  double* sums = reinterpret_cast<double*>(base + parts * stride + hint_bytes);

  Plain run = {};
  Passes& p = run.p;
  p.y = y;
  p.x = x;
  p.e = e;
  p.ind = ind;
  p.lambda2 = lambda2;
  p.resid = resid;
  p.M = M;
  p.N = N;
  p.K = K;
  p.mi = mi;
  p.shrink = lambda1 * mi;
  p.factor = 2.0 * mi;
  p.mterm = mterm;
  p.scratch = base;
  p.scratch_stride = stride;
  p.hints = hints;
  p.host = &host;
  run.A = A;
  run.grads = reinterpret_cast<double*>(base + grads_at);
  run.grad_stride = grad_stride;
  run.sums = sums;
  Sweep sweep;
  sweep.cut = cut;
  sweep.task = plain_block;
  sweep.context = &run;

  bool interrupted = false;
  std::int32_t it = 0;
  {
    BlasHold hold(host, blas);
    passes::CrewGuard guard(base + crew_at, parts);
    sweep_blocks(guard.crew, sweep);
    std::clock_t reference = 0;
    if (verbose) reference = std::clock();
    run.iterate = true;
    bool stop = false;
    // Where the stop on tol cannot come, a sweep takes each block through
    // several iterations, up to the next progress line, and no stop test
    // follows it.
    const bool can_stop = tol > 0.0;
    const std::int32_t most = can_stop ? 1 : sweep_rounds(M, N, K);
    while (!stop && it < maxiter) {
      std::int32_t rounds = std::min(most, maxiter - it);
      if (verbose) {
        const std::int32_t line = it == 0 ? 100 : (it + 99) / 100 * 100;
        rounds = std::min(rounds, line - it + 1);
      }
      // Ctrl-C: x and e keep the last finished iteration. One poll for each
      // iteration of the sweep, before it starts.
      run.rounds = 0;
      while (run.rounds < rounds && !host.interrupt_pending()) ++run.rounds;
      interrupted = run.rounds < rounds;
      if (run.rounds == 0) break;
      sweep_blocks(guard.crew, sweep);
      it += run.rounds - 1;
      if (verbose && it > 0 && it % 100 == 0) {
        const double fval = 0.5 * norm(resid, M, K);
        if (tol > fval) stop = true;
        // x and e are whole in the caller's arrays; while the host runs, no
        // worker lives and the BLAS has its count.
        guard.join();
        hold.give_back();
        passes::CrewGuard none(nullptr, 1);
        passes::progress_line(host, none, it, maxiter, fval, &reference);
        hold.again();
        guard.restart();
      } else if (can_stop && passes::below_tol(tol, lane_sum(sums, cut.count), resid, M, K)) {
        stop = true;
      }
      ++it;
      if (interrupted) break;
    }
  }
  if (report && !interrupted)
    *report = ovra_report{it, 0.5 * norm(resid, M, K), 0.0, 0, 0.0, ovra_stop_maxiter};
  host.give_back(resid);
  host.give_back(block);
  if (interrupted) host.interrupt_leave();
}

}  // namespace blocks
