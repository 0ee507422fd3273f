// The iteration with settings: plain steps or momentum steps with the "mono"
// restart, the objective F of every step from per-column sums, the stops on
// tol, on convergence and on divergence, and progress lines that show F.
#include "accel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "blas.h"
#include "blocks.h"
#include "certificate.h"
#include "driver.h"
#include "ovracore.h"
#include "passes.h"
#include "simplex.h"
#include "step.h"
#include "xgap.h"

namespace accel {

using keepm::clear_below;
using keepm::keep_largest_column;
using namespace tuning;
typedef std::int64_t i64;

void extrapolate_range(const Step& s, u64 q0, u64 q1) {
  const double b = s.beta;
  for (u64 q = q0; q < q1; ++q) s.r_next[q] = s.r[q] + b * (s.r[q] - s.r_before[q]);
}

// Entries that are not zero (NaN counts), as a double.
static double nonzeros(const double* v, u64 n) {
  u64 c = 0;
  for (u64 i = 0; i < n; ++i) c += v[i] != 0.0;
  return static_cast<double>(c);
}

// Sum of magnitudes in storage order.
static double abs_sum(const double* v, u64 n) {
  double sum = 0.0;
  for (u64 i = 0; i < n; ++i) sum = sum + std::fabs(v[i]);
  return sum;
}

using passes::load_pair;
using passes::magnitude;
using passes::masked;
using passes::pair_d;
using passes::pair_m;
using passes::store_pair;

// A pair of v.
inline pair_d both(double v) { return pair_d{v, v}; }

// The sums of magnitudes of 'cols' columns of n entries at v, into sums:
// each in storage order, as abs_sum forms it, four columns side by side in
// the lanes of two pairs, so that four sums grow at once.
static void column_abs_sums(const double* v, u64 n, u64 cols, double* sums) {
  u64 c = 0;
  for (; c + 4 <= cols; c += 4) {
    const double* a = v + c * n;
    const double* b = a + n;
    const double* d = b + n;
    const double* f = d + n;
    pair_d front = both(0.0), back = both(0.0);
    for (u64 i = 0; i < n; ++i) {
      front = front + magnitude(pair_d{a[i], b[i]});
      back = back + magnitude(pair_d{d[i], f[i]});
    }
    sums[c] = front[0];
    sums[c + 1] = front[1];
    sums[c + 2] = back[0];
    sums[c + 3] = back[1];
  }
  for (; c < cols; ++c) sums[c] = abs_sum(v + c * n, n);
}

// The sums of |x| of columns [k0, k1) of x (an N-by-K array, from column
// 0), weighted by row where the rows have weights, into x_abs[k0..k1); none
// on the simplex without weights, where F has no term in x.
static void x_sums(const Step& s, const double* x, u64 k0, u64 k1) {
  if (s.x_rule == ovra_x_simplex && !s.weights) {
    for (u64 k = k0; k < k1; ++k) s.x_abs[k] = 0.0;
  } else if (s.weights) {
    for (u64 k = k0; k < k1; ++k)
      s.x_abs[k] = ops::weighted_abs_sum(x + k * s.N, s.weights, static_cast<i64>(s.N));
  } else {
    column_abs_sums(x + k0 * s.N, s.N, k1 - k0, s.x_abs + k0);
  }
}

// Column k of x from the extrapolated point in one pass, stepped and
// shrunk: the arithmetic of the plain step, daxpy's included (no gradient
// term where mi is 0), with the extrapolation in front:
// (x + beta*(x - x_before)) + mi*grad.
// Under the rule on x, weights or the simplex, the same arithmetic entry by
// entry, and then the rule on the column (step::x_rule_column).
template <bool kGradient>
static void momentum_x_column(const Step& s, u64 k) {
  const u64 N = s.N;
  const double* xk = s.x + k * N;
  const double* g = s.grad + k * N;
  const double* before = s.x_before + k * N;
  double* out = s.x_next + k * N;
  const double beta = s.beta, step = s.mi, shrink = column_shrink(s, k);
  const pair_d b = both(beta), mi = both(step), t = both(shrink), one = both(1.0),
               zero = both(0.0);
  u64 i = 0;
  if (s.x_rule != ovra_x_soft || s.weights) {
    for (; i + 2 <= N; i += 2) {
      const pair_d xi = load_pair(xk + i);
      pair_d v = xi + b * (xi - load_pair(before + i));
      if (kGradient) v = v + mi * load_pair(g + i);
      store_pair(out + i, v);
    }
    for (; i < N; ++i) {
      double v = xk[i] + beta * (xk[i] - before[i]);
      if (kGradient) v = v + step * g[i];
      out[i] = v;
    }
    step::x_rule_column(out, N, s.x_rule, shrink, s.weights, s.x_scratch, xk);
    return;
  }
  for (; i + 2 <= N; i += 2) {
    const pair_d xi = load_pair(xk + i);
    pair_d v = xi + b * (xi - load_pair(before + i));
    if (kGradient) v = v + mi * load_pair(g + i);
    const pair_d sgn = masked(one, (pair_m)(v > zero)) - masked(one, (pair_m)(v < zero));
    const pair_d d = magnitude(v) - t;
    store_pair(out + i, sgn * masked(d, (pair_m)(d > zero)));
  }
  for (; i < N; ++i) {
    double v = xk[i] + beta * (xk[i] - before[i]);
    if (kGradient) v = v + step * g[i];
    const double sgn = (v > 0.0 ? 1.0 : 0.0) - (v < 0.0 ? 1.0 : 0.0);
    const double d = std::fabs(v) - shrink;
    out[i] = sgn * (d > 0.0 ? d : 0.0);
  }
}

// Column k of e from the extrapolated point, stepped with the extrapolated
// residual (no residual term where mi is 0): under the threshold rule cleared
// and counted in the same pass, under the keep-m rule then kept. Where
// kExtrapolate, the column of that residual, r + beta*(r - r_before), is
// formed in r_next on the way; else r_next holds it already.
template <bool kExtrapolate, bool kResidual, bool kKeepM>
static void momentum_e_column(const Step& s, u64 k, double* scratch) {
  const double* ek = s.e + k * s.M;
  const double* rk = s.r + k * s.M;
  const double* r_before = s.r_before + k * s.M;
  const double* e_before = s.e_before + k * s.M;
  double* rx = s.r_next + k * s.M;
  double* out = s.e_next + k * s.M;
  const u64 M = s.M;
  const double beta = s.beta, step = s.mi;
  const pair_d b = both(beta), mi = both(step), zero = both(0.0);
  // The threshold rule's cut; under the keep-m rule nothing is cleared here.
  const double thr = kKeepM ? 0.0 : std::sqrt(s.factor * s.lambda2[k]);
  const pair_d cut = both(thr);
  pair_m counted = {0, 0};
  u64 i = 0;
  for (; i + 2 <= M; i += 2) {
    pair_d r;
    if (kExtrapolate) {
      const pair_d ri = load_pair(rk + i);
      r = ri + b * (ri - load_pair(r_before + i));
      store_pair(rx + i, r);
    } else {
      r = load_pair(rx + i);
    }
    const pair_d ei = load_pair(ek + i);
    pair_d v = ei + b * (ei - load_pair(e_before + i));
    if (kResidual) v = v + mi * r;
    if (!kKeepM) {
      v = masked(v, ~(pair_m)(cut > magnitude(v)));
      counted -= (pair_m)(v != zero);
    }
    store_pair(out + i, v);
  }
  u64 nnz = static_cast<u64>(counted[0] + counted[1]);
  for (; i < M; ++i) {
    double r = kExtrapolate ? rk[i] + beta * (rk[i] - r_before[i]) : rx[i];
    if (kExtrapolate) rx[i] = r;
    double v = ek[i] + beta * (ek[i] - e_before[i]);
    if (kResidual) v = v + step * r;
    if (!kKeepM) {
      v = thr > std::fabs(v) ? 0.0 : v;
      nnz += v != 0.0;
    }
    out[i] = v;
  }
  if (kKeepM)
    keep_largest_column(out, M, s.lambda2[k], scratch, s.hints + k);
  else
    s.e_nnz[k] = static_cast<double>(nnz);
}

// The momentum step of columns [k0, k1) of x, and of e where kE, with the
// residual at the extrapolated point in r_next (formed here where kExtrapolate).
template <bool kX, bool kE, bool kExtrapolate>
static void momentum_columns(const Step& s, u64 k0, u64 k1, double* scratch) {
  const bool grad = s.mi != 0.0;
  if (kX) {
    for (u64 k = k0; k < k1; ++k)
      grad ? momentum_x_column<true>(s, k) : momentum_x_column<false>(s, k);
    x_sums(s, s.x_next, k0, k1);
  }
  if (!kE) return;
  // One loop for each case, so that none of them is decided per entry.
  void (*column)(const Step&, u64, double*) =
      s.keep_m ? (grad ? momentum_e_column<kExtrapolate, true, true>
                      : momentum_e_column<kExtrapolate, false, true>)
              : (grad ? momentum_e_column<kExtrapolate, true, false>
                      : momentum_e_column<kExtrapolate, false, false>);
  for (u64 k = k0; k < k1; ++k) column(s, k, scratch);
}

void lead_columns(const Step& s, u64 k0, u64 k1, double* scratch) {
  momentum_columns<false, true, true>(s, k0, k1, scratch);
}

void x_columns(const Step& s, u64 k0, u64 k1) {
  momentum_columns<true, false, false>(s, k0, k1, nullptr);
}

void step_columns(const Step& s, u64 k0, u64 k1, double* scratch) {
  if (s.beta != 0.0) {
    momentum_columns<true, true, false>(s, k0, k1, scratch);
    return;
  }
  // A plain step: the plain iteration's own calls, on a copy of the point.
  for (u64 k = k0; k < k1; ++k) {
    double* xk = s.x_next + k * s.N;
    std::memcpy(xk, s.x + k * s.N, s.N * sizeof(double));
    if (s.x_rule == ovra_x_soft && !s.weights)
      step::x_column(xk, s.grad + k * s.N, s.N, s.mi, column_shrink(s, k));
    else
      step::x_column_ruled(xk, s.grad + k * s.N, s.N, s.mi, s.x_rule, column_shrink(s, k),
                           s.weights, s.x_scratch, s.x + k * s.N);
  }
  x_sums(s, s.x_next, k0, k1);
  for (u64 k = k0; k < k1; ++k) {
    double* ek = s.e_next + k * s.M;
    std::memcpy(ek, s.e + k * s.M, s.M * sizeof(double));
    step::e_column(ek, s.r + k * s.M, s.M, s.mi, s.keep_m, s.lambda2[k], s.factor, scratch,
                   s.keep_m ? s.hints + k : nullptr);
    if (!s.keep_m) s.e_nnz[k] = nonzeros(ek, s.M);
  }
}

void measure_columns(const Step& s, u64 k0, u64 k1) {
  x_sums(s, s.x, k0, k1);
  for (u64 k = k0; k < k1; ++k) s.e_nnz[k] = nonzeros(s.e + k * s.M, s.M);
}

double nonzeros_of(const double* v, u64 n) { return nonzeros(v, n); }

// The masked residual of piece p of column k (entries p*kSumPiece on), and
// the lane sum of its squares.
static double piece_lanes(const double* y, const double* e, const unsigned char* ind, double* r,
                          u64 M, u64 k, u64 p) {
  const u64 i = p * kSumPiece, at = k * M + i;
  return passes::mask_residual(y + at, e + at, ind + at, r + at,
                               std::min(kSumPiece, M - i));
}

double column_lanes(const double* y, const double* e, const unsigned char* ind, double* r, u64 M,
                    u64 k) {
  double lanes = 0.0;
  for (u64 p = 0; p * kSumPiece < M; ++p) lanes = lanes + piece_lanes(y, e, ind, r, M, k, p);
  return lanes;
}

double column_total(const double* r_lanes, u64 K) {
  double total = 0.0;
  for (u64 k = 0; k < K; ++k) total = total + r_lanes[k];
  return total;
}

double penalty(const Step& s, double lambda1) {
  double x_abs = 0.0, weighted = 0.0, by_column = 0.0;
  for (u64 k = 0; k < s.K; ++k) {
    x_abs = x_abs + s.x_abs[k];
    if (s.lambda1_columns) by_column = by_column + s.lambda1_columns[k] * s.x_abs[k];
    if (!s.keep_m && s.lambda2[k] > 0.0 && s.e_nnz[k] > 0.0)
      weighted = weighted + s.lambda2[k] * s.e_nnz[k];
  }
  if (s.x_rule == ovra_x_simplex && !s.weights) return weighted;
  return (s.lambda1_columns ? by_column : lambda1 * x_abs) + weighted;
}

namespace {

// Runs work(u0, u1) on chunks of [0, units) taken in turn until none is left.
template <typename Work>
void take_chunks(std::atomic<u64>* next, u64 units, unsigned parts, Work work) {
  const u64 chunk = std::max<u64>(1, units / (parts * kChunksPerPart));
  for (;;) {
    const u64 u0 = next->fetch_add(chunk, std::memory_order_relaxed);
    if (u0 >= units) break;
    work(u0, std::min(units, u0 + chunk));
  }
}

// A part's share of the column steps. Under the keep-m rule only the first
// K parts take columns, so that its scratch grows with the columns, not with
// the threads.
void step_part(void* context, unsigned part, unsigned parts) {
  const Step s = part_step(*static_cast<const Step*>(context), part);
  if (s.scratch && part >= s.K) return;
  double* scratch = reinterpret_cast<double*>(s.scratch + part * s.scratch_stride);
  take_chunks(s.next, s.K, parts, [&](u64 k0, u64 k1) { step_columns(s, k0, k1, scratch); });
}

// A part's share of the first half of a momentum step (lead_columns), its
// keep-m scratch as in step_part.
void lead_part(void* context, unsigned part, unsigned parts) {
  const Step& s = *static_cast<const Step*>(context);
  if (s.scratch && part >= s.K) return;
  double* scratch = reinterpret_cast<double*>(s.scratch + part * s.scratch_stride);
  take_chunks(s.next, s.K, parts, [&](u64 k0, u64 k1) { lead_columns(s, k0, k1, scratch); });
}

// A part's share of the second half of a momentum step (x_columns).
void x_part(void* context, unsigned part, unsigned parts) {
  const Step s = part_step(*static_cast<const Step*>(context), part);
  take_chunks(s.next, s.K, parts, [&](u64 k0, u64 k1) { x_columns(s, k0, k1); });
}


// Runs a pass on every part of the crew, its units all untaken.
void run_step_pass(Crew* crew, crew_task task, Step& s) {
  s.next->store(0, std::memory_order_relaxed);
  crew_run(crew, task, &s);
}

// |before - after| / |before|, and 0 when they are equal.
double relative_change(double before, double after) {
  const double d = std::fabs(before - after);
  return d == 0.0 ? 0.0 : d / std::fabs(before);
}

// Swaps the contents of two runs of n doubles.
void swap_runs(double* a, double* b, u64 n) { std::swap_ranges(a, a + n, b); }

// The masked residual of an iteration's point on the whole arrays, its
// columns cut into pieces as column_lanes cuts them, shared out a piece at a
// time: each piece's lane sum goes to sums.
struct Residual {
  const double* y;
  const double* e;
  const unsigned char* ind;
  double* r;
  u64 M, K, pieces;  // pieces a column
  double* sums;      // K * pieces
  std::atomic<u64>* next;
};

void residual_part(void* context, unsigned, unsigned parts) {
  const Residual& w = *static_cast<const Residual*>(context);
  take_chunks(w.next, w.K * w.pieces, parts, [&](u64 u0, u64 u1) {
    for (u64 u = u0; u < u1; ++u)
      w.sums[u] = piece_lanes(w.y, w.e, w.ind, w.r, w.M, u / w.pieces, u % w.pieces);
  });
}

// The residual of e and r (r holding A*x) on every part of the crew, and
// its lane sum: the column sums of column_lanes added in column order.
double residual_columns(Crew* crew, Residual& w) {
  double total = 0.0;
  if (!crew) {
    for (u64 k = 0; k < w.K; ++k) total = total + column_lanes(w.y, w.e, w.ind, w.r, w.M, k);
    return total;
  }
  w.next->store(0, std::memory_order_relaxed);
  crew_run(crew, residual_part, &w);
  for (u64 k = 0; k < w.K; ++k) {
    double lanes = 0.0;
    for (u64 i = 0; i < w.pieces; ++i) lanes = lanes + w.sums[k * w.pieces + i];
    total = total + lanes;
  }
  return total;
}

}  // namespace

}  // namespace accel

using namespace passes;
using accel::Step;

namespace {

// A step whose F is above this many times the least F seen, the start's
// included, ends the run as diverged.
const double kDivergence = 1000.0;

// The progress line of a run with settings after step n of maxiter.
void print_objective_line(const ovra_host& host, std::int32_t n, std::int32_t maxiter, double F,
                          double relchange, double x_nonzeros, double e_nonzeros, double seconds) {
  char threads[32] = "";
  if (host.threads_now) std::snprintf(threads, sizeof threads, ", threads = %u", host.threads_now());
  host.print("  Iter. %d / %d, F = %.6e, change = %.1e, nnz(x) = %.0f, nnz(e) = %.0f%s (%.1f s)\n",
             static_cast<int>(n), static_cast<int>(maxiter), F, relchange, x_nonzeros,
             e_nonzeros, threads, seconds);
}

// The work memory of a run with settings. Everything is taken before
// anything is written, and before any thread starts: a refused block ends
// the call with x and e as they were. Beside the plain iteration's residual
// and gradient: a second residual, x and e for the point before the
// accepted one, x and e for the point of the least F, three sums a column
// for each step of a sweep, and the two further points of a run that goes
// ahead.
struct ObjectiveMemory {
  int block_blas;     // the BLAS's count where the run goes by blocks, else 0
  std::int32_t most;  // the most steps a sweep takes
  u64 pieces;         // of a column's residual sum
  u64 grad_stride;    // by blocks: doubles of each part's gradient block
  unsigned parts;
  double* resid;
  double* resid_other;
  double* x_other;
  double* e_other;
  double* best;       // x, then e
  double* column_sums;
  double* further;    // the two further points of a run that goes ahead
  double* grad;
  char* scratch;
  u64 stride;
  Hint* hints;
  void* crew;
  double* sums;       // whole arrays, on a crew: a lane sum per piece
  double* cert;       // the certificate's: a column of e for each part, six
                      // figures a column, e's support at the last check, the
                      // scratch of a dual point for each part and A'*A (the
                      // masked Lasso), or the norms of A's columns (and A'*A
                      // where N is small) where the model frees atoms
  double* x_scratch;  // on the simplex: N doubles for each part
};

// The parts that form the certificate's columns: no more than there are
// columns.
unsigned cert_parts(unsigned parts, u64 K) {
  return static_cast<unsigned>(std::max<u64>(1, std::min<u64>(parts, K)));
}

// The doubles of a part's scratch for the dual point on x's support, and of
// the A'*A it is formed from: under the masked Lasso alone.
u64 dual_scratch_doubles(const ovra_problem& pb) {
  return certificate::on_support_applies(pb) ? certificate::support_scratch_doubles(pb.M, pb.N)
                                             : 0;
}
u64 dual_gram_doubles(const ovra_problem& pb) {
  return certificate::on_support_applies(pb) && certificate::takes_gram(pb.N) ? pb.N * pb.N : 0;
}

// Doubles of the certificate's memory, with a column of e and the scratch
// of a dual point for each of 'columns' parts, the Gram matrix of the dual
// points, and where the model of x frees unpenalised atoms the norms of A's
// columns and, for few columns, A'*A.
u64 cert_doubles(const ovra_problem& pb, unsigned columns) {
  const u64 M = pb.M, N = pb.N, K = pb.K;
  const u64 norms = xgap::needs_norms(pb) ? N + (N <= xgap::kGramMost ? N * N : 0) : 0;
  return columns * (M + dual_scratch_doubles(pb)) + certificate::kColumnFigures * K +
         K * certificate::column_words(M, N) + dual_gram_doubles(pb) + norms;
}

ObjectiveMemory take_objective(const ovra_problem& pb, const ovra_settings& st,
                               const ovra_host& host) {
  const u64 M = pb.M, N = pb.N, K = pb.K;
  const bool keep_m = pb.rule == ovra_rule_keep_m;
  ObjectiveMemory m = {};
  m.pieces = (M + kSumPiece - 1) / kSumPiece;
  // Many columns: each step by column blocks, the BLAS held at one thread
  // for the run (blocks.h).
  m.block_blas = blocks::blocks_blas(host, st.maxiter, M, N, K, st.threads);
  unsigned parts = run_parts(st.maxiter, st.threads, M, K);
  if (m.block_blas) parts = std::min(parts, blocks::kMostBlockParts);
  // By blocks the gradient is one block for each part; else a whole
  // gradient, and for a crew a lane sum for each piece of a column.
  m.grad_stride = m.block_blas ? blocks::grad_stride(M, N, K) : 0;
  const u64 sums_bytes = m.block_blas ? 0 : K * m.pieces * sizeof(double);
  // Going ahead: by blocks, where nothing but F decides when the run stops
  // (tol not above 0), a sweep takes each block through several steps in a
  // row while it is in cache, each step taken as if the one before it were
  // accepted, with either method. Once F tells otherwise, the steps after
  // the first refused or last one are dropped: the accepted point is then
  // still in one of four points, or is taken again from the sweep's first
  // two, which no step of the sweep writes. Two further points, as many
  // steps a sweep as a plain run by blocks takes, and only where they are
  // small.
  const u64 ahead_bytes = 2 * (2 * M * K + N * K) * sizeof(double);
  const std::int32_t rounds = m.block_blas && !(st.tol > 0.0) && ahead_bytes <= kMostAheadBytes
                                  ? blocks::sweep_rounds(M, N, K)
                                  : 1;
  // All that the call takes with p parts and 'most' steps a sweep: its
  // blocks, and for each further part a worker's stack and, by blocks, the
  // BLAS's memory.
  auto bytes = [&](unsigned p, std::int32_t most) {
    const u64 doubles = 3 * M * K + N * K + (N + M) * K + 3 * K * static_cast<u64>(most) +
                        (m.block_blas ? p * m.grad_stride : N * K);
    return (doubles + cert_doubles(pb, cert_parts(p, K)) +
            (pb.x_rule == ovra_x_simplex ? p * simplex::scratch_doubles(N) : 0)) *
               sizeof(double) +
           (most > 1 ? ahead_bytes : 0) +
           (keep_m ? keep_take_bytes(M, K, p) : 0) +
           (p > 1 || m.block_blas ? crew_bytes(p) + sums_bytes : 0) +
           (p - 1) * (kWorkerStack + (m.block_blas ? kBlasPerCaller : 0));
  };
  // Threads, and then going ahead, only where all of it can be had at once
  // with kSpareBytes to spare, asked before any of it is taken; else fewer
  // threads and one step a sweep, with the same bits.
  m.parts = parts;
  while (m.parts > 1 && !memory_at_hand(bytes(m.parts, 1) + kSpareBytes)) m.parts /= 2;
  m.most = rounds > 1 && memory_at_hand(bytes(m.parts, rounds) + kSpareBytes) ? rounds : 1;
  m.resid = static_cast<double*>(host.take(M * K * sizeof(double)));
  m.resid_other = static_cast<double*>(host.take(M * K * sizeof(double)));
  m.x_other = static_cast<double*>(host.take(N * K * sizeof(double)));
  m.e_other = static_cast<double*>(host.take(M * K * sizeof(double)));
  m.best = static_cast<double*>(host.take((N + M) * K * sizeof(double)));
  m.column_sums = static_cast<double*>(host.take(3 * K * m.most * sizeof(double)));
  m.further = m.most > 1 ? static_cast<double*>(host.take(ahead_bytes)) : nullptr;
  m.grad = static_cast<double*>(
      host.take((m.block_blas ? m.parts * m.grad_stride : N * K) * sizeof(double)));
  if (keep_m) m.scratch = take_keep_scratch(host, M, K, m.parts, &m.stride, &m.hints);
  // The certificate's columns of e: one for each part that takes columns.
  m.cert = static_cast<double*>(
      host.take(cert_doubles(pb, cert_parts(m.parts, K)) * sizeof(double)));
  if (pb.x_rule == ovra_x_simplex)
    m.x_scratch = static_cast<double*>(
        host.take(m.parts * simplex::scratch_doubles(N) * sizeof(double)));
  if (m.parts > 1 || m.block_blas) {
    m.crew = host.take(crew_bytes(m.parts) + sums_bytes);
    m.sums = reinterpret_cast<double*>(static_cast<char*>(m.crew) + crew_bytes(m.parts));
  }
  return m;
}

// The run with settings: the plain or the accelerated method (momentum
// (t - 1) / t_next after an accepted step, t the FISTA sequence; a momentum
// step that would raise F refused, "mono", and followed by a plain one from
// the accepted point), over the whole arrays or by column blocks, each
// step's F formed from its per-column sums.
class ObjectiveRun {
 public:
  ObjectiveRun(const ovra_problem& pb, const ovra_point& pt, const ovra_settings& st,
               const ovra_host& host);

  bool start();

  // This sweep's steps: for the accelerated method no more than an eighth
  // of the steps accepted since the last refusal, so that a refusal drops
  // few (the plain method refuses no step). A sweep also ends at the
  // accepted step that a check of the certificate is due after.
  std::int32_t most_rounds() const {
    const std::int32_t most =
        accelerated_ ? std::min(m_.most, std::max<std::int32_t>(1, streak_ / kStreakShare))
                     : m_.most;
    if (!(gaptol_ > 0.0)) return most;
    // A sweep that a check rides on takes one step: where it holds, one
    // step is dropped.
    if (check_rides_) return 1;
    return std::min(most, kCheckEvery - accepted_ % kCheckEvery);
  }

  driver::Swept sweep(std::int32_t, std::int32_t rounds) {
    plan_steps(rounds);
    // A check due under the plain method by blocks rides on this sweep's
    // first step, which takes the gradient of the accepted point anyway;
    // where it holds, the run ends with that point and the step is dropped.
    const bool riding = check_rides_;
    if (riding) begin_check();
    by_blocks_.check = riding ? certify_in_step : nullptr;
    check_rides_ = false;
    const double whole_lanes = take_steps(rounds);
    by_blocks_.check = nullptr;
    if (riding && end_check(gaptol_)) {
      stop_ = ovra_stop_certified;
      return driver::Swept{0, true};
    }
    const std::int32_t decided = decide(rounds, whole_lanes);
    if (stop_ == ovra_stop_maxiter && gaptol_ > 0.0 && accepted_ % kCheckEvery == 0 &&
        accepted_ != checked_at_) {
      if (m_.block_blas && !accelerated_)
        check_rides_ = true;
      else if (certify_accepted(gaptol_))
        stop_ = ovra_stop_certified;
    }
    return driver::Swept{decided, stop_ != ovra_stop_maxiter};
  }

  CrewGuard& crew() { return guard_; }
  static const bool kCountedLines = true;
  bool line(std::int32_t n, driver::LineClock* clock);
  void finish(const driver::Driven& d, ovra_report* report);

 private:
  void place(std::int32_t j);
  void plan_steps(std::int32_t rounds);
  double take_steps(std::int32_t rounds);
  std::int32_t decide(std::int32_t rounds, double whole_lanes);
  void keep_accepted(std::int32_t taken, std::int32_t rounds);
  bool certify_accepted(double tol);
  void check_columns(bool formed);
  void begin_check();
  bool end_check(double tol);
  bool support_affordable() const;
  static void certify_in_step(void* context, unsigned part, const double* grad, u64 k0, u64 k1);
  bool gram_due() const;
  static void certify_block(void* context, unsigned part, u64, u64 k0, u64 k1);
  static void certify_part(void* context, unsigned part, unsigned parts);
  void certify_columns(unsigned part, const double* grad, u64 g0, u64 k0, u64 k1);
  void keep_best(std::int32_t rounds);
  void give_best();
  void take_refit();

  const ovra_problem& pb_;
  const ovra_settings& st_;
  const ovra_host& host_;
  // The stop on the certificate: the settings' gaptol, 0 where the
  // certificate does not cover the model of x (no check is due, no sweep
  // is cut for one).
  const double gaptol_;
  double* const x_;  // the caller's
  double* const e_;
  const bool accelerated_;
  ObjectiveMemory m_;
  const bool ahead_;
  // The points: the accepted one, the one before it and, going ahead, two
  // more; each x, e and its masked residual.
  double* xs_[4];
  double* es_[4];
  double* rs_[4];
  int acc_ = 0, prev_ = 1, free1_ = 2, free2_ = 3;
  std::atomic<u64> next_unit_{0};
  // The steps of a sweep: plan_[j] the j-th, its three sums a column apart,
  // and where it writes (out_[j], one of the points).
  Step plan_[kMostRounds];
  int out_[kMostRounds];
  double t_after_[kMostRounds];
  accel::Residual whole_;
  int blas_count_;
  accel::AccelRun by_blocks_;
  BlasHold run_hold_;
  CrewGuard guard_;
  double F_ = 0.0, penalty_ = 0.0;
  double t_ = 1.0;
  // The point of the least F seen, the start included: one of the points
  // (best_), or, once a step was to write over it, its x and e copied to
  // m_.best (best_ = kCopied), with its F and penalty.
  static const int kCopied = -1;
  int best_ = 0;
  double F_least_ = 0.0;
  double penalty_least_ = 0.0;
  double relchange_;
  std::int32_t restarts_ = 0;
  std::int32_t streak_ = 0;  // steps accepted since the last refusal
  ovra_stop stop_ = ovra_stop_maxiter;
  // The certificate: its memory, the sweep that forms it by blocks, the
  // accepted steps so far and at the last check (-1: none yet), its result.
  certificate::Columns cert_columns_;
  double* cert_ecols_;
  std::uint64_t* cert_support_;
  double* cert_norms_ = nullptr;
  double* cert_dual_;
  // A'*A for the dual point on x's support (none where N is large, or
  // under another model of x), formed at the first check after enough
  // iterations.
  double* gram_ = nullptr;
  bool gram_formed_ = false;
  // Whether the last check formed the points, and the accepted iterations
  // when they were last formed (their budget grows from there).
  bool cert_on_support_ = false;
  std::int32_t support_from_ = 0;
  // Under the plain method by blocks: a check is due, to ride on the next
  // sweep's first step.
  bool check_rides_ = false;
  blocks::Sweep cert_sweep_;
  std::int32_t accepted_ = 0;
  std::int32_t checked_at_ = -1;
  // Over the whole arrays: the gradient holds A'*r of the accepted point (a
  // check formed it), which the next plain step takes as it is.
  bool grad_at_accepted_ = false;
  certificate::Result cert_ = {0.0, 0.0, 0.0, false, false};
  // The last check held with some columns refitted: the run ends with them
  // (written into the accepted point by a check that writes).
  bool refit_due_ = false;
  bool writing_ = false;
  // Whether this check is a trial of the points beyond their budget, and
  // the accepted iterations from the last points to the next trial.
  bool trial_ = false;
  std::int32_t refit_wait_ = 2 * kCheckEvery;
  // The run's last check, of the point it returns as it is.
  bool finishing_ = false;
};

ObjectiveRun::ObjectiveRun(const ovra_problem& pb, const ovra_point& pt, const ovra_settings& st,
                           const ovra_host& host)
    : pb_(pb), st_(st), host_(host), gaptol_(st.gaptol),
      x_(pt.x), e_(pt.e),
      accelerated_(st.method == ovra_method_accelerated),
      m_(take_objective(pb, st, host)), ahead_(m_.most > 1),
      xs_{pt.x, m_.x_other, nullptr, nullptr},
      es_{pt.e, m_.e_other, nullptr, nullptr},
      rs_{m_.resid, m_.resid_other, nullptr, nullptr},
      whole_{pb.y, pt.e, pb.ind, m_.resid, pb.M, pb.K, m_.pieces, m_.sums, &next_unit_},
      blas_count_(step_hold_count(host, pb.K)),
      by_blocks_{plan_, 1, m_.grad, m_.grad_stride, pb.A, pb.y, pb.ind, false, {}, nullptr, this},
      run_hold_(host, m_.block_blas),
      guard_(m_.crew, m_.parts, host),
      relchange_(std::nan("")) {
  const u64 M = pb.M, N = pb.N, K = pb.K;
  for (int q = 2; ahead_ && q < 4; ++q) {
    double* at = m_.further + (q - 2) * (2 * M * K + N * K);
    xs_[q] = at;
    es_[q] = at + N * K;
    rs_[q] = at + N * K + M * K;
  }
  const bool keep_m = pb.rule == ovra_rule_keep_m;
  for (std::int32_t j = 0; j < m_.most; ++j) {
    double* sums_j = m_.column_sums + 3 * K * j;
    plan_[j] = Step{pb.lambda2, M, N, K, pb.mi, pb.lambda1 * pb.mi, 2.0 * pb.mi, keep_m, 0.0,
                    pt.x, pt.e, m_.resid, m_.x_other, m_.e_other, m_.resid_other, m_.x_other,
                    m_.e_other, m_.resid_other, m_.grad, sums_j, sums_j + K, sums_j + 2 * K,
                    m_.scratch, m_.stride, m_.hints, &next_unit_, pb.x_rule, pb.weights,
                    pb.lambda1_columns, m_.x_scratch};
  }
  accel::accel_blocks(by_blocks_, M, N, K);
  double* c = m_.cert + cert_parts(m_.parts, K) * M;
  cert_columns_ = certificate::Columns{c,          c + K,      c + 2 * K,  c + 3 * K,
                                       c + 4 * K,  c + 5 * K,  c + 6 * K,  c + 7 * K,
                                       c + 8 * K,  c + 9 * K,  c + 10 * K, c + 11 * K};
  cert_ecols_ = m_.cert;
  const u64 figures = certificate::kColumnFigures * K;
  cert_support_ = reinterpret_cast<std::uint64_t*>(c + figures);
  std::memset(cert_support_, 0, K * certificate::column_words(M, N) * sizeof(std::uint64_t));
  cert_dual_ = c + figures + K * certificate::column_words(M, N);
  double* after = cert_dual_ + cert_parts(m_.parts, K) * dual_scratch_doubles(pb);
  if (dual_gram_doubles(pb) > 0) {
    gram_ = after;
    after += dual_gram_doubles(pb);
  }
  // The norms of A's columns, where unpenalised atoms take part in the gap.
  if (xgap::needs_norms(pb)) {
    cert_norms_ = after;
    xgap::column_norms(pb.A, M, N, cert_norms_);
    if (N <= xgap::kGramMost) xgap::gram(pb.A, M, N, cert_norms_ + N);
  }
  cert_sweep_.cut = by_blocks_.sweep.cut;
  cert_sweep_.task = certify_block;
  cert_sweep_.context = this;
}

// The certificate of columns [k0, k1) of the accepted point by blocks, on
// crew part 'part': its gradient into the part's gradient block, then the
// columns' figures.
void ObjectiveRun::certify_block(void* context, unsigned part, u64, u64 k0, u64 k1) {
  ObjectiveRun& run = *static_cast<ObjectiveRun*>(context);
  const ovra_problem& pb = run.pb_;
  const u64 M = pb.M, N = pb.N;
  double* grad = run.m_.grad + part * run.m_.grad_stride;
  blas::gemm('t', 'n', N, k1 - k0, M, 1.0, pb.A, M, run.rs_[run.acc_] + k0 * M, M, 0.0, grad, N);
  run.certify_columns(part, grad, k0, k0, k1);
}

// Columns [k0, k1) of the accepted point's certificate on crew part 'part',
// with its own column of e and keep-m scratch; grad holds the gradient from
// column g0 on.
void ObjectiveRun::certify_columns(unsigned part, const double* grad, u64 g0, u64 k0, u64 k1) {
  const u64 M = pb_.M, N = pb_.N;
  double* keep = m_.scratch ? reinterpret_cast<double*>(m_.scratch + part * m_.stride) : nullptr;
  const certificate::Dual dual{gram_formed_ && cert_on_support_ ? gram_ : nullptr,
                               cert_dual_ + part * dual_scratch_doubles(pb_),
                               writing_ ? xs_[acc_] : nullptr, writing_ ? es_[acc_] : nullptr,
                               writing_ ? rs_[acc_] : nullptr, finishing_ ? 0.0 : gaptol_};
  certificate::columns(pb_, xs_[acc_], es_[acc_], rs_[acc_], grad + (k0 - g0) * N, k0, k1,
                       cert_ecols_ + part * M, keep, dual, cert_support_, cert_columns_,
                       cert_norms_);
}

// A part's share of the certificate's columns over the whole arrays, the
// gradient whole: only the first K parts take columns, as in step_part.
void ObjectiveRun::certify_part(void* context, unsigned part, unsigned parts) {
  ObjectiveRun& run = *static_cast<ObjectiveRun*>(context);
  if (part >= run.pb_.K) return;
  accel::take_chunks(&run.next_unit_, run.pb_.K, parts, [&](u64 k0, u64 k1) {
    run.certify_columns(part, run.m_.grad, 0, k0, k1);
  });
}

// Checks the certificate of the accepted point: one more product A'*r of
// its residual (into the gradient, which no step needs until the next one
// forms it anew), and the columns' figures. The point, its residual and
// every later step are left as they were. True where it holds to tol.
// Whether this check can afford the dual points on x's support: their
// work, estimated column by column from x's support and the mask, at most
// kSupportShare of the products of the accepted iterations since they were
// last formed (a multiply-add of their scalar code counted kScalarCost of
// the products'), or at most kSupportFree.
bool ObjectiveRun::support_affordable() const {
  const u64 M = pb_.M, N = pb_.N, K = pb_.K;
  const double* x = xs_[acc_];
  double work = 0.0;
  for (u64 k = 0; k < K; ++k) work = work + certificate::support_work(pb_, k, x + k * N);
  work = work * kRefitCost;
  const double budget = kSupportShare * double(accepted_ - support_from_) * 2.0 * double(M) *
                        double(N) * double(K) / kScalarCost;
  return work <= std::max(budget, kSupportFree);
}

// Whether a check forms A'*A for the dual points on x's support: where it
// costs next to nothing, or a small share of the run's products so far.
bool ObjectiveRun::gram_due() const {
  const u64 N = pb_.N, K = pb_.K;
  return double(pb_.M) * double(N) * double(N) <= kGramFree ||
         static_cast<u64>(accepted_) * K >= kGramAfter * N * (m_.block_blas ? m_.parts : 1);
}

bool ObjectiveRun::certify_accepted(double tol) {
  begin_check();
  check_columns(false);
  return end_check(tol);
}

// The columns' pass of a check over the accepted point: by blocks, each
// block's gradient then its columns; over the whole arrays the gradient
// (unless 'formed' and a check has just formed it), then the columns on
// the crew.
void ObjectiveRun::check_columns(bool formed) {
  const u64 M = pb_.M, N = pb_.N, K = pb_.K;
  if (m_.block_blas) {
    blocks::sweep_blocks(guard_.crew, cert_sweep_);
    return;
  }
  if (!(formed && grad_at_accepted_))
    blas::gemm('t', 'n', N, K, M, 1.0, pb_.A, M, rs_[acc_], M, 0.0, m_.grad, N);
  grad_at_accepted_ = true;
  const BlasHold hold(host_, blas_count_);
  if (guard_.crew) {
    next_unit_.store(0, std::memory_order_relaxed);
    crew_run(guard_.crew, certify_part, this);
  } else {
    certify_columns(0, m_.grad, 0, 0, K);
  }
}

// Before a check's columns: A'*A where it is due, and whether the check
// forms the points on x's support (at the end; before it, unless backing
// off).
void ObjectiveRun::begin_check() {
  const u64 M = pb_.M, N = pb_.N;
  if (gram_ && !gram_formed_ && gram_due()) {
    blas::gemm('t', 'n', N, N, M, 1.0, pb_.A, M, pb_.A, M, 0.0, gram_, N);
    gram_formed_ = true;
  }
  cert_on_support_ = gram_formed_ && (writing_ || support_affordable());
  // A check that writes the refitted columns forms them as the check that
  // decided on them did.
  if (writing_) return;
  // Beyond the budget, a trial where x's supports have settled and the
  // last check's gap was within reach of gaptol: a wait
  // that doubles after each trial the certificate did not hold at (a stop
  // is what a trial is for: none at the run's last check).
  trial_ = !cert_on_support_ && !finishing_ && gram_formed_ && checked_at_ >= 0 &&
           accepted_ - support_from_ >= refit_wait_ && cert_.gap <= kTrialReach * gaptol_ &&
           double(certificate::settled_columns(xs_[acc_], cert_support_, pb_.M, N, pb_.K)) >=
               kSettledShare * double(pb_.K);
  if (trial_) cert_on_support_ = true;
  if (cert_on_support_) support_from_ = accepted_;
}

// After a check's columns: the certificate joined, and whether it holds to
// tol.
bool ObjectiveRun::end_check(double tol) {
  const u64 K = pb_.K;
  cert_ = certificate::join(cert_columns_, K);
  if (checked_at_ < 0) cert_.changed = true;
  checked_at_ = accepted_;
  bool held = certificate::holds(cert_, tol);
  // Or the point with some columns refitted on their supports: the run
  // then ends with it.
  if (!held && cert_on_support_ && tol > 0.0 && !finishing_) {
    u64 taken = 0;
    const certificate::Result refitted = certificate::join_refitted(cert_columns_, K, &taken);
    refit_due_ = taken > 0 && certificate::holds(refitted, tol);
    held = refit_due_;
    if (trial_ && !held) refit_wait_ = 2 * refit_wait_;
    // The certificate is that of the point the run returns.
    if (refit_due_) cert_ = certificate::Result{refitted.gap, refitted.worst, refitted.fixedpoint,
                                                refitted.moves, cert_.changed};
  }
  return held;
}

// The check of the accepted point inside the first step of a plain sweep
// by blocks, on crew part 'part': grad holds the gradient of columns
// [k0, k1) of that point, the one the step takes.
void ObjectiveRun::certify_in_step(void* context, unsigned part, const double* grad, u64 k0,
                                   u64 k1) {
  static_cast<ObjectiveRun*>(context)->certify_columns(part, grad, k0, k0, k1);
}

// Step j's points: it starts from the point of the step before it (from
// the accepted one for the first) and writes in place of the point two
// steps back, except that the first two steps keep the sweep's own two.
void ObjectiveRun::place(std::int32_t j) {
  const int cur = j == 0 ? acc_ : out_[j - 1];
  const int before = j == 0 ? prev_ : (j == 1 ? acc_ : out_[j - 2]);
  out_[j] = j == 0 ? (ahead_ ? free1_ : prev_) : (j == 1 ? free2_ : out_[j - 2]);
  Step& st = plan_[j];
  st.x = xs_[cur], st.e = es_[cur], st.r = rs_[cur];
  st.x_before = xs_[before], st.e_before = es_[before], st.r_before = rs_[before];
  st.x_next = xs_[out_[j]], st.e_next = es_[out_[j]], st.r_next = rs_[out_[j]];
}

// The starting point's residual and sums, and its F; a start whose F is
// not finite stops the run before its first step.
bool ObjectiveRun::start() {
  const u64 M = pb_.M, N = pb_.N, K = pb_.K;
  place(0);
  double lanes = 0.0;
  if (m_.block_blas) {
    accel::accel_start(guard_.crew, by_blocks_);
    lanes = accel::column_total(plan_[0].r_lanes, K);
  } else {
    blas::gemm('n', 'n', M, K, N, 1.0, pb_.A, M, x_, N, 0.0, m_.resid, M);
    lanes = accel::residual_columns(guard_.crew, whole_);
  }
  accel::measure_columns(plan_[0], 0, K);
  penalty_ = accel::penalty(plan_[0], pb_.lambda1);
  F_ = 0.5 * lanes + penalty_;
  F_least_ = F_;
  penalty_least_ = penalty_;
  if (st_.maxiter > 0 && !std::isfinite(F_)) stop_ = ovra_stop_diverged;
  return stop_ != ovra_stop_maxiter;
}

// The momentum of each step of the sweep, as if every step before it were
// accepted, and its points.
void ObjectiveRun::plan_steps(std::int32_t rounds) {
  double tj = t_;
  for (std::int32_t j = 0; j < rounds; ++j) {
    const double t_next = accelerated_ ? 0.5 * (1.0 + std::sqrt(1.0 + 4.0 * tj * tj)) : 1.0;
    plan_[j].beta = accelerated_ ? (tj - 1.0) / t_next : 0.0;
    t_after_[j] = tj = t_next;
    place(j);
  }
  keep_best(rounds);
}

// The point of the least F copied aside where a step of the sweep is to
// write over it; once there it stays until a step has a lower F.
void ObjectiveRun::keep_best(std::int32_t rounds) {
  if (best_ == kCopied) return;
  bool written = false;
  for (std::int32_t j = 0; j < rounds; ++j) written = written || out_[j] == best_;
  if (!written) return;
  const u64 N = pb_.N, M = pb_.M, K = pb_.K;
  std::memcpy(m_.best, xs_[best_], N * K * sizeof(double));
  std::memcpy(m_.best + N * K, es_[best_], M * K * sizeof(double));
  best_ = kCopied;
}

// The steps of the sweep: by blocks, each block through all of them; over
// the whole arrays, the one step, whose residual's lane sum it returns.
double ObjectiveRun::take_steps(std::int32_t rounds) {
  const u64 M = pb_.M, N = pb_.N, K = pb_.K;
  if (m_.block_blas) {
    by_blocks_.rounds = rounds;
    accel::accel_steps(guard_.crew, by_blocks_);
    return 0.0;
  }
  Step& s = plan_[0];
  const bool grad_at_accepted = grad_at_accepted_;
  grad_at_accepted_ = false;
  if (s.beta != 0.0) {
    // e and the extrapolated residual in one pass, before the gradient
    // product that takes that residual; then x.
    if (guard_.crew)
      accel::run_step_pass(guard_.crew, accel::lead_part, s);
    else
      accel::lead_columns(s, 0, K, reinterpret_cast<double*>(m_.scratch));
    blas::gemm('t', 'n', N, K, M, 1.0, pb_.A, M, s.r_next, M, 0.0, m_.grad, N);
    if (guard_.crew && N * K >= kThreadedX)
      accel::run_step_pass(guard_.crew, accel::x_part, s);
    else
      accel::x_columns(s, 0, K);
  } else {
    // The gradient of the accepted point, unless a check has just formed it.
    if (!grad_at_accepted) blas::gemm('t', 'n', N, K, M, 1.0, pb_.A, M, s.r, M, 0.0, m_.grad, N);
    const BlasHold hold(host_, blas_count_);
    if (guard_.crew)
      accel::run_step_pass(guard_.crew, accel::step_part, s);
    else
      accel::step_columns(s, 0, K, reinterpret_cast<double*>(m_.scratch));
  }
  blas::gemm('n', 'n', M, K, N, 1.0, pb_.A, M, s.x_next, N, 0.0, s.r_next, M);
  whole_.e = s.e_next;
  whole_.r = s.r_next;
  return accel::residual_columns(guard_.crew, whole_);
}

// The steps in order, as one step a sweep would decide them: the ones
// accepted before the first refused, stopping or last one are kept. Returns
// how many were decided.
std::int32_t ObjectiveRun::decide(std::int32_t rounds, double whole_lanes) {
  std::int32_t taken = 0, decided = 0;
  std::int32_t least_at = -1;  // the step of this sweep with the least F
  for (std::int32_t j = 0; j < rounds; ++j) {
    const Step& st = plan_[j];
    const double step_lanes = m_.block_blas ? accel::column_total(st.r_lanes, pb_.K) : whole_lanes;
    const double step_penalty = accel::penalty(st, pb_.lambda1);
    const double F_step = 0.5 * step_lanes + step_penalty;
    relchange_ = accel::relative_change(F_, F_step);
    ++decided;
    if (st.beta != 0.0 && !(F_step <= F_)) {
      // "mono": a momentum step that would raise F is refused; the next
      // step is a plain one from the accepted point.
      ++restarts_;
      t_ = 1.0;
      streak_ = 0;
      break;
    }
    // Divergence: F far above the least seen, the start's included.
    if (!std::isfinite(F_step) || F_step > kDivergence * std::fabs(F_least_)) {
      stop_ = ovra_stop_diverged;
      break;
    }
    taken = j + 1;
    ++streak_;
    ++accepted_;
    F_ = F_step;
    penalty_ = step_penalty;
    t_ = t_after_[j];
    // A step above the least F after this sweep's least: the step after
    // it wrote over that point, so the sweep ends here and the steps after
    // it are taken again (a plain step; a momentum step above the least
    // is refused).
    bool least_kept = true;
    if (F_step <= F_least_) {
      F_least_ = F_step;
      penalty_least_ = step_penalty;
      best_ = out_[j];
      least_at = j;
    } else {
      least_kept = !(least_at >= 0 && least_at + 2 < rounds);
    }
    if (st_.tol > 0.0 && below_tol(st_.tol, step_lanes, st.r_next, pb_.M, pb_.K)) {
      stop_ = ovra_stop_tol;
      break;
    }
    if (relchange_ < st_.reltol) {
      stop_ = ovra_stop_converged;
      break;
    }
    if (!least_kept) break;
  }
  if (taken > 0) keep_accepted(taken, rounds);
  return decided;
}

// The accepted point, and the one before it where all were accepted. A
// point that later steps of the sweep wrote over is taken again.
void ObjectiveRun::keep_accepted(std::int32_t taken, std::int32_t rounds) {
  if (ahead_ && taken < rounds && (taken < rounds - 1 || out_[rounds - 1] == best_)) {
    by_blocks_.rounds = taken;
    accel::accel_steps(guard_.crew, by_blocks_);
  }
  const int now = out_[taken - 1];
  const int before = taken == rounds ? (taken == 1 ? acc_ : out_[taken - 2]) : -1;
  int order[4] = {acc_, prev_, free1_, free2_};
  int rest[4], n = 0;
  for (int q = 0; q < (ahead_ ? 4 : 2); ++q)
    if (order[q] != now && order[q] != before) rest[n++] = order[q];
  acc_ = now;
  prev_ = before >= 0 ? before : rest[--n];
  if (ahead_) {
    free1_ = rest[0];
    free2_ = rest[1];
  }
}

bool ObjectiveRun::line(std::int32_t n, driver::LineClock* clock) {
  const u64 N = pb_.N, M = pb_.M, K = pb_.K;
  // The caller's x and e hold the accepted point while the host runs, the
  // other points kept where they are.
  for (double** v : {xs_, es_}) {
    double* caller = v == xs_ ? x_ : e_;
    const u64 n = (v == xs_ ? N : M) * K;
    if (v[acc_] == caller) continue;
    int q = 0;
    while (v[q] != caller) ++q;
    accel::swap_runs(caller, v[acc_], n);
    std::swap(v[q], v[acc_]);
  }
  driver::host_line(host_, guard_, run_hold_, clock, [&](double seconds) {
    print_objective_line(host_, n, st_.maxiter, F_, relchange_,
                         accel::nonzeros_of(x_, N * K), accel::nonzeros_of(e_, M * K), seconds);
  });
  return false;
}

// After a divergence, the point of the least F seen becomes the accepted
// one, its residual formed again where only its x and e were kept.
void ObjectiveRun::give_best() {
  const u64 N = pb_.N, M = pb_.M, K = pb_.K;
  penalty_ = penalty_least_;
  if (best_ != kCopied) {
    acc_ = best_;
    return;
  }
  double* r = rs_[acc_];
  std::memcpy(xs_[acc_], m_.best, N * K * sizeof(double));
  std::memcpy(es_[acc_], m_.best + N * K, M * K * sizeof(double));
  blas::gemm('n', 'n', M, K, N, 1.0, pb_.A, M, xs_[acc_], N, 0.0, r, M);
  for (u64 k = 0; k < K; ++k) accel::column_lanes(pb_.y, es_[acc_], pb_.ind, r, M, k);
}

// The columns that the last check refitted written into the accepted
// point with their residuals, by a pass over the columns that forms them
// again from the same point and gradient (that check's), then the point's
// penalty. The certificate stays the one that check formed for that point.
void ObjectiveRun::take_refit() {
  const u64 K = pb_.K;
  writing_ = true;
  check_columns(true);
  writing_ = false;
  place(0);
  accel::measure_columns(plan_[0], 0, K);
  penalty_ = accel::penalty(plan_[0], pb_.lambda1);
}

void ObjectiveRun::finish(const driver::Driven& d, ovra_report* report) {
  const u64 N = pb_.N, M = pb_.M, K = pb_.K;
  // The report certifies the point returned, checked once more where the
  // last check was not of it, or was without the dual points on x's support
  // that the end of a run gives every column.
  const bool again = checked_at_ != accepted_ ||
                     (!cert_on_support_ && gram_ && (gram_formed_ || gram_due()) &&
                      (gram_formed_ ? support_affordable() : true));
  if (refit_due_ && !d.interrupted && stop_ == ovra_stop_certified) {
    take_refit();
  } else if (report && !d.interrupted && stop_ != ovra_stop_diverged && again) {
    // A point checked before keeps what that check said of e's support.
    const bool same_point = checked_at_ == accepted_, changed = cert_.changed;
    finishing_ = true;
    certify_accepted(gaptol_);
    if (same_point) cert_.changed = changed;
  }
  guard_.join();
  if (stop_ == ovra_stop_diverged) give_best();
  // The caller's x and e receive the accepted point.
  if (xs_[acc_] != x_) std::memcpy(x_, xs_[acc_], N * K * sizeof(double));
  if (es_[acc_] != e_) std::memcpy(e_, es_[acc_], M * K * sizeof(double));
  run_hold_.give_back();
  if (report && !d.interrupted) {
    const double fval = 0.5 * norm(rs_[acc_], M, K);
    *report = ovra_report{d.iterations, fval, fval + penalty_, restarts_, relchange_, stop_};
    const double nan = std::nan("");
    const bool diverged = stop_ == ovra_stop_diverged;
    report->gap = diverged ? nan : cert_.gap;
    report->worst_gap = diverged ? nan : cert_.worst;
    report->fixedpoint = diverged ? nan : cert_.fixedpoint;
    report->support_moves = !diverged && cert_.moves;
    report->support_changed = !diverged && cert_.changed;
  }
  for (void* v : {static_cast<void*>(m_.resid), static_cast<void*>(m_.grad),
                  static_cast<void*>(m_.resid_other), static_cast<void*>(m_.x_other),
                  static_cast<void*>(m_.e_other), static_cast<void*>(m_.column_sums),
                  static_cast<void*>(m_.cert), static_cast<void*>(m_.best)})
    host_.give_back(v);
  if (m_.further) host_.give_back(m_.further);
  if (m_.scratch) host_.give_back(m_.scratch);
  if (m_.x_scratch) host_.give_back(m_.x_scratch);
  if (m_.crew) host_.give_back(m_.crew);
  if (d.interrupted) host_.interrupt_leave();
}

}  // namespace

void run_objective(const ovra_problem& problem, const ovra_point& point,
                   const ovra_settings& settings, const ovra_host& host, ovra_report* report) {
  ObjectiveRun run(problem, point, settings, host);
  run.finish(driver::drive(run, settings, host), report);
}
