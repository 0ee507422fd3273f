// The solver iteration and its shrinkage operators.
#include "ovracore.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "blas.h"
#include "hostops.h"
#include "keepm.h"
#include "workers.h"

namespace {

typedef std::uint64_t u64;
typedef std::int64_t i64;

using keepm::clear_below;
using keepm::Hint;
using keepm::mterm_column;
using keepm::mterm_scratch_bytes;

// Two doubles, and two 64-bit masks, as the compiler's vector types: the
// passes over a whole column below are written with them.
typedef double pair_d __attribute__((vector_size(16)));
typedef std::int64_t pair_m __attribute__((vector_size(16)));

// v[0], v[1] as a pair, and back.
inline pair_d load_pair(const double* v) {
  pair_d r;
  std::memcpy(&r, v, sizeof r);
  return r;
}

inline void store_pair(double* v, pair_d r) { std::memcpy(v, &r, sizeof r); }

// The bits of d and-ed with those of the mask: with a mask of all ones or
// zeros, the entries of d where it is all ones and +0.0 elsewhere.
inline pair_d masked(pair_d d, pair_m on) {
  pair_m bits;
  std::memcpy(&bits, &d, sizeof bits);
  bits &= on;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The eight mask bytes at ind as four pairs of lanes, all ones where the
// byte is non-zero and all zeros where it is zero.
inline void mask_lanes(const unsigned char* ind, pair_m on[4]) {
#if defined(__SSE2__)
  // Bytes that are zero become 0xFF, widened by doubling to 64-bit lanes.
  const __m128i zero = _mm_cmpeq_epi8(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ind)), _mm_setzero_si128());
  const __m128i w = _mm_unpacklo_epi8(zero, zero);
  const __m128i d0 = _mm_unpacklo_epi16(w, w), d1 = _mm_unpackhi_epi16(w, w);
  const __m128i q[4] = {_mm_unpacklo_epi32(d0, d0), _mm_unpackhi_epi32(d0, d0),
                        _mm_unpacklo_epi32(d1, d1), _mm_unpackhi_epi32(d1, d1)};
  for (int l = 0; l < 4; ++l) on[l] = ~(pair_m)q[l];
#else
  for (int l = 0; l < 4; ++l) on[l] = (pair_m){ind[2 * l], ind[2 * l + 1]} != 0;
#endif
}

// The literal insertion sort by decreasing magnitude, for any comparator.
void insertion_sort(double* values, std::int32_t* index, i64 n,
                    int (*cmp)(double, double)) {
  for (i64 j = 1; j < n; ++j) {
    const double key = values[j];
    i64 i = j;
    while (i > 0 && cmp(std::fabs(values[i - 1]), std::fabs(key)) < 0) {
      values[i] = values[i - 1];
      std::swap(index[i - 1], index[i]);
      --i;
    }
    values[i] = key;
  }
}

// Reorders values[s..t) so that place p receives the value at index[p];
// every index in the run points into the run. The index is restored after.
void apply_order(double* values, std::int32_t* index, i64 s, i64 t) {
  for (i64 p = s; p < t; ++p) {
    if (index[p] < 0) continue;
    const double first = values[p];
    i64 q = p;
    for (;;) {
      const i64 src = index[q];
      index[q] = ~index[q];
      if (src == p) {
        values[q] = first;
        break;
      }
      values[q] = values[src];
      q = src;
    }
  }
  for (i64 p = s; p < t; ++p) index[p] = ~index[p];
}

// Soft shrinkage of n entries by t, written without branches so that it
// vectorises: sign(v) * (|v| - t where that is positive, +0.0 otherwise).
void shrink_run(double* v, i64 n, double t) {
  for (i64 p = 0; p < n; ++p) {
    const double s = (v[p] > 0.0 ? 1.0 : 0.0) - (v[p] < 0.0 ? 1.0 : 0.0);
    const double d = std::fabs(v[p]) - t;
    v[p] = s * (d > 0.0 ? d : 0.0);
  }
}

// resid <- ind o (y - resid) - e over n entries, +0.0 where the mask excludes
// the entry. Returns the sum of the squares of the new resid, added in eight
// interleaved lanes from the first entry (not the storage-order sum).
double mask_residual(const double* y, const double* e, const unsigned char* ind,
                     double* resid, u64 n) {
  pair_d lane[4] = {{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
  u64 p = 0;
  for (; p + 8 <= n; p += 8) {
    pair_m on[4];
    mask_lanes(ind + p, on);
    for (int l = 0; l < 4; ++l) {
      const u64 q = p + 2 * l;
      const pair_d d = (load_pair(y + q) - load_pair(resid + q)) - load_pair(e + q);
      const pair_d r = masked(d, on[l]);
      store_pair(resid + q, r);
      lane[l] = lane[l] + r * r;
    }
  }
  double tail = 0.0;
  for (; p < n; ++p) {
    const double d = (y[p] - resid[p]) - e[p];
    const double r = ind[p] ? d : 0.0;
    resid[p] = r;
    tail = tail + r * r;
  }
  const pair_d s = (lane[0] + lane[1]) + (lane[2] + lane[3]);
  return (s[0] + s[1]) + tail;
}

// Whether tol > 0.5 * norm(resid), with norm the storage-order sum, decided
// from the lane sum of the same squares where its error bound settles it.
// Any order of adding n non-negative terms stays within (n-1)*u/(1-(n-1)*u)
// of their exact sum (u = 2^-53, no overflow), so the two sums differ by a
// factor within 1 +- 4*(n+4)*u; the storage-order sum is formed only when tol
// falls inside that band, or the lane sum is too small or too large (or not a
// number) for the band to hold.
bool below_tol(double tol, double lanes, const double* resid, u64 M, u64 K) {
  const double u = 0x1p-53;
  if (lanes >= 0x1p-900 && lanes <= 0x1p900) {
    const double c = 4.0 * (static_cast<double>(M * K) + 4.0) * u;
    if (tol > 0.5 * (lanes + lanes * c)) return true;
    if (!(tol > 0.5 * (lanes - lanes * c))) return false;
  }
  return tol > 0.5 * norm(resid, M, K);
}

// Entries of the masked residual whose squares are summed together; the
// blocks' sums are then added in order, so that the lane sum of the stop test
// is the same however the blocks are shared among threads.
const u64 kSumBlock = 4096;

// Element-wise work (entries of x and e) below which one thread is faster:
// waking the workers twice an iteration costs more than they save. Measured
// with OpenBLAS in Octave on 15 cores, where a pass of 15 parts takes some
// 40 to 80 us more than one of a single part, and two threads pay only from
// about 128K entries. Above it, each part gets at least kWorkPerPart.
const u64 kThreadedWork = 131072;
const u64 kWorkPerPart = 8192;

// Columns per part from which the residual pass also steps e, column by
// column: that saves reading e once more, but each part then needs whole
// columns. With OpenBLAS on 15 cores it paid at 4096x64x1024 (68 columns a
// part) and cost at 20000x100x32 (2 columns a part, and a third for some).
const u64 kFusedColumns = 4;

// The most parts a pass is split into.
const unsigned kMostParts = 4096;

// The BLAS's thread count, where the host has said how to ask and set it.
int (*blas_threads_get)(void) = nullptr;
void (*blas_threads_set)(int) = nullptr;

// The BLAS's thread count when a run on K columns holds the BLAS at one
// thread for its column steps, else 0: it does where the BLAS has more than
// one thread and no more than there are columns, so that the solver's threads
// have a column each to step. With fewer columns the BLAS's threads share
// each step. Decided once per run, from K and the BLAS alone, so that every
// daxpy rounds alike for any number of solver threads.
int held_blas_count(u64 K) {
  if (!blas_threads_get || !blas_threads_set) return 0;
  const int n = blas_threads_get();
  return n > 1 && K >= static_cast<u64>(n) ? n : 0;
}

// Holds the BLAS at one thread while it lives, and then gives it back
// 'count' threads; a count of 0 holds nothing.
struct OneBlasThread {
  int count;
  explicit OneBlasThread(int held) : count(held) {
    if (count) blas_threads_set(1);
  }
  ~OneBlasThread() {
    if (count) blas_threads_set(count);
  }
};

// What the parts of a solver call's element-wise passes share.
struct Passes {
  const double* y;
  double* x;
  double* e;
  const unsigned char* ind;
  const double* lambda2;
  double* resid;
  const double* grad;
  u64 M, N, K;
  double mi, shrink, factor;
  bool mterm;
  char* scratch;     // the keep-m rule's, scratch_stride bytes for each part
  u64 scratch_stride;
  Hint* hints;       // one per column of e
  double* sums;      // one lane sum per block, when the blocks are shared
  u64 blocks;
  // Where the residual pass steps e as well: the next e goes to e_next, its
  // columns formed in each part's own column of M doubles.
  bool fused;
  bool step_e;       // whether this residual pass steps e
  double* e_next;
  char* columns;
  u64 column_stride;
  std::atomic<u64>* next;  // the first unit (column or block) not yet taken
  int blas_count;          // what the column steps give the BLAS back (0: no hold)
};

u64 sum_blocks(u64 M, u64 K) { return (M * K + kSumBlock - 1) / kSumBlock; }

// Column k of e, at ek, stepped with column k of the residual and ruled.
void step_e_column(const Passes& p, u64 k, double* ek, double* scratch) {
  blas::axpy(p.M, p.mi, p.resid + k * p.M, ek);
  if (p.mterm)
    mterm_column(ek, p.M, p.lambda2[k], scratch, p.hints + k);
  else
    clear_below(ek, static_cast<i64>(p.M), std::sqrt(p.factor * p.lambda2[k]));
}

// n doubles copied past the cache: the copy is not read again in this pass.
void stream_copy(const double* src, double* dst, u64 n) {
#if defined(__SSE2__)
  u64 i = 0;
  if (n > 0 && reinterpret_cast<std::uintptr_t>(dst) % 16 != 0) {
    dst[0] = src[0];
    i = 1;
  }
  for (; i + 2 <= n; i += 2) _mm_stream_pd(dst + i, _mm_loadu_pd(src + i));
  if (i < n) dst[i] = src[i];
#else
  std::memcpy(dst, src, n * sizeof(double));
#endif
}

// The steps of columns [k0, k1): each column of x stepped and then shrunk,
// each column of e stepped and then ruled, while it is in cache.
void step_columns(const Passes& p, u64 k0, u64 k1, double* scratch) {
  for (u64 k = k0; k < k1; ++k) {
    double* xk = p.x + k * p.N;
    blas::axpy(p.N, p.mi, p.grad + k * p.N, xk);
    shrink_run(xk, static_cast<i64>(p.N), p.shrink);
  }
  // The same residual drives the step on e, unless the residual pass that
  // formed it has stepped e already.
  if (p.fused) return;
  for (u64 k = k0; k < k1; ++k) step_e_column(p, k, p.e + k * p.M, scratch);
}

// The masked residual over the blocks [b0, b1); each block's lane sum goes
// to sums[b] when sums is given. Returns the blocks' sums added in order.
double residual_blocks(const Passes& p, u64 b0, u64 b1, double* sums) {
  const u64 n = p.M * p.K;
  double total = 0.0;
  for (u64 b = b0; b < b1; ++b) {
    const u64 at = b * kSumBlock, len = std::min(kSumBlock, n - at);
    const double sum = mask_residual(p.y + at, p.e + at, p.ind + at, p.resid + at, len);
    if (sums) sums[b] = sum;
    total = total + sum;
  }
  return total;
}

// Units of a pass handed out at a time, about this many to each part: a part
// whose thread wakes late, or shares its processor, takes fewer. What a unit
// computes does not depend on which part takes it.
const u64 kChunksPerPart = 8;

// Runs work(u0, u1) on chunks of [0, units) taken in turn until none is left.
template <typename Work>
void take_chunks(const Passes& p, u64 units, unsigned parts, Work work) {
  const u64 chunk = std::max<u64>(1, units / (parts * kChunksPerPart));
  for (;;) {
    const u64 u0 = p.next->fetch_add(chunk, std::memory_order_relaxed);
    if (u0 >= units) break;
    work(u0, std::min(units, u0 + chunk));
  }
}

// The keep-m rule's scratch of one part.
double* part_scratch(const Passes& p, unsigned part) {
  return reinterpret_cast<double*>(p.scratch + part * p.scratch_stride);
}

// A part's share of a pass: the columns, or the blocks, that it takes.
void step_part(void* context, unsigned part, unsigned parts) {
  const Passes& p = *static_cast<const Passes*>(context);
  double* scratch = part_scratch(p, part);
  take_chunks(p, p.K, parts, [&](u64 k0, u64 k1) { step_columns(p, k0, k1, scratch); });
}

void residual_part(void* context, unsigned, unsigned parts) {
  const Passes& p = *static_cast<const Passes*>(context);
  take_chunks(p, p.blocks, parts, [&](u64 b0, u64 b1) { residual_blocks(p, b0, b1, p.sums); });
}

// The masked residual of columns [k0, k1), a lane sum per column; where the
// pass steps e, each column of the next e is then formed from the column of
// e and of the residual just read, while they are in cache.
void fused_columns(const Passes& p, u64 k0, u64 k1, double* column, double* scratch) {
  for (u64 k = k0; k < k1; ++k) {
    const u64 at = k * p.M;
    p.sums[k] = mask_residual(p.y + at, p.e + at, p.ind + at, p.resid + at, p.M);
    if (!p.step_e) continue;
    std::memcpy(column, p.e + at, p.M * sizeof(double));
    step_e_column(p, k, column, scratch);
    stream_copy(column, p.e_next + at, p.M);
  }
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

void fused_part(void* context, unsigned part, unsigned parts) {
  const Passes& p = *static_cast<const Passes*>(context);
  double* column = reinterpret_cast<double*>(p.columns + part * p.column_stride);
  double* scratch = part_scratch(p, part);
  take_chunks(p, p.K, parts, [&](u64 k0, u64 k1) { fused_columns(p, k0, k1, column, scratch); });
}

// Runs a pass on every part of the crew, its units all untaken.
void run_pass(Crew* crew, crew_task task, Passes& p) {
  p.next->store(0, std::memory_order_relaxed);
  crew_run(crew, task, &p);
}

// The masked residual of the current x and e, on every part; returns its
// lane sum.
double residual_pass(Passes& p, Crew* crew) {
  if (!crew) return residual_blocks(p, 0, p.blocks, nullptr);
  {
    const OneBlasThread hold(p.step_e ? p.blas_count : 0);
    run_pass(crew, p.fused ? fused_part : residual_part, p);
  }
  const u64 n = p.fused ? p.K : p.blocks;
  double total = 0.0;
  for (u64 b = 0; b < n; ++b) total = total + p.sums[b];
  return total;
}

// Copies e from the buffer the fused passes left it in back to the caller's.
void copy_part(void* context, unsigned part, unsigned parts) {
  const Passes& p = *static_cast<const Passes*>(context);
  const u64 k0 = p.K * part / parts, k1 = p.K * (part + 1) / parts;
  std::memcpy(p.e_next + k0 * p.M, p.e + k0 * p.M, (k1 - k0) * p.M * sizeof(double));
}

// The workers of a call, ended at the latest when the call is left, by an
// exception from the host too.
struct CrewGuard {
  Crew* crew;
  void join() {
    if (crew) crew_join(crew);
    crew = nullptr;
  }
  ~CrewGuard() { join(); }
};

}  // namespace

void ovra_blas_threads(int (*get)(void), void (*set)(int)) {
  blas_threads_get = get;
  blas_threads_set = set;
}

unsigned ovra_useful_threads(std::uint64_t M, std::uint64_t N, std::uint64_t K) {
  // Past 2^31 entries per array the gateway refuses the call anyway.
  if (M > 0x7fffffffu || N > 0x7fffffffu || K > 0x7fffffffu) return 1;
  const u64 work = (M + N) * K, units = std::max(K, sum_blocks(M, K));
  if (work < kThreadedWork) return 1;
  return static_cast<unsigned>(std::min<u64>({work / kWorkPerPart, units, kMostParts}));
}

std::int32_t truncate_count(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

int compare(double a, double b) {
  if (a < b) return -1;
  if (a == b) return 0;
  return 1;
}

int sign(double v) {
  if (v > 0.0) return 1;
  if (v < 0.0) return -1;
  return 0;
}

void copy(const double* src, double* dst, std::uint64_t n) {
  for (u64 i = 0; i < n; ++i) dst[i] = src[i];
}

double norm(const double* values, std::uint64_t rows, std::uint64_t cols) {
  double sum = 0.0;
  const u64 n = rows * cols;
  for (u64 p = 0; p < n; ++p) sum = sum + values[p] * values[p];
  return sum;
}

void soft_threshold(double* values, std::uint64_t rows, std::uint64_t cols,
                    double t) {
  shrink_run(values, static_cast<i64>(rows * cols), t);
}

void hard_threshold(double* values, std::uint64_t rows, std::uint64_t cols,
                    const double* lambda2, double factor) {
  for (u64 k = 0; k < cols; ++k)
    clear_below(values + k * rows, static_cast<i64>(rows), std::sqrt(factor * lambda2[k]));
}

void hard_threshold_global(double* values, std::uint64_t rows,
                           std::uint64_t cols, double thr) {
  clear_below(values, static_cast<i64>(rows * cols), thr);
}

void qsort_my(double* values, std::int32_t* index, std::uint64_t n,
              int (*cmp)(double, double)) {
  if (n == 0) return;
  const i64 len = static_cast<i64>(n);
  for (i64 p = 0; p < len; ++p) index[p] = static_cast<std::int32_t>(p);
  if (n == 1) return;
  if (cmp != compare) {
    insertion_sort(values, index, len, cmp);
    return;
  }
  // Under compare, a NaN magnitude never moves and nothing passes it: each
  // run between NaN entries is a stable sort by decreasing magnitude.
  i64 s = 0;
  while (s < len) {
    if (std::isnan(values[s])) {
      ++s;
      continue;
    }
    i64 t = s;
    while (t < len && !std::isnan(values[t])) ++t;
    if (t - s > 1) {
      std::stable_sort(index + s, index + t,
                       [values](std::int32_t a, std::int32_t b) {
                         return std::fabs(values[a]) > std::fabs(values[b]);
                       });
      apply_order(values, index, s, t);
    }
    s = t;
  }
}

void hard_threshold_mterm(double* values, std::uint64_t rows,
                          std::uint64_t cols, const double* lambda2) {
  if (rows == 0 || cols == 0) return;
  // Scratch for one column; without it the values stay as they are.
  double* scratch = static_cast<double*>(std::malloc(mterm_scratch_bytes(rows)));
  if (scratch)
    for (u64 k = 0; k < cols; ++k) mterm_column(values + k * rows, rows, lambda2[k], scratch);
  std::free(scratch);
}

void hard_threshold_mterm_global(double* values, std::int32_t n, double m) {
  if (n <= 0) return;
  const u64 rows = static_cast<u64>(n);
  double* scratch = static_cast<double*>(std::malloc(mterm_scratch_bytes(rows)));
  if (scratch) mterm_column(values, rows, m, scratch);
  std::free(scratch);
}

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
  // Threads only for iterations, and no more than there are columns or
  // blocks to share among them.
  const u64 blocks = sum_blocks(M, K);
  const unsigned parts = maxiter > 0 && threads > 1
      ? static_cast<unsigned>(std::min<u64>({threads, std::max(K, blocks), kMostParts}))
      : 1;

  // Everything is taken before anything is written, and before any thread
  // starts: a refused block ends the call with x and e as they were.
  double* resid = static_cast<double*>(mxMalloc(M * K * sizeof(double)));
  double* grad = static_cast<double*>(mxMalloc(N * K * sizeof(double)));
  char* scratch = nullptr;
  u64 stride = 0;
  Hint* hints = nullptr;
  if (mterm) {
    // The rule's scratch for each part, and then each column's hint.
    stride = (mterm_scratch_bytes(M) + 63) / 64 * 64;
    const u64 slots = parts;
    scratch = static_cast<char*>(mxMalloc(slots * stride + K * sizeof(Hint)));
    hints = reinterpret_cast<Hint*>(scratch + slots * stride);
    for (u64 k = 0; k < K; ++k) hints[k] = Hint{0.0, 1.0};
  }
  // The workers' state and a lane sum per block or column; where the
  // residual pass steps e, also the second e and a column for each part.
  const bool fused = parts > 1 && K >= kFusedColumns * parts;
  const u64 column_stride = (M * sizeof(double) + 63) / 64 * 64;
  void* crew_block = nullptr;
  double* sums = nullptr;
  double* e_other = nullptr;
  char* columns = nullptr;
  if (parts > 1) {
    const u64 sums_bytes = (std::max(blocks, K) * sizeof(double) + 63) / 64 * 64;
    const u64 fused_bytes = fused ? M * K * sizeof(double) + parts * column_stride + 64 : 0;
    crew_block = mxMalloc(crew_bytes(parts) + sums_bytes + fused_bytes);
    char* at = static_cast<char*>(crew_block) + crew_bytes(parts);
    sums = reinterpret_cast<double*>(at);
    if (fused) {
      columns = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(at + sums_bytes) + 63) /
                                        64 * 64);
      e_other = reinterpret_cast<double*>(columns + parts * column_stride);
    }
  }

  std::atomic<u64> next_unit{0};
  Passes p = {y,      x,      e,     ind,    lambda2, resid, grad,
              M,      N,      K,     mi,     lambda1 * mi, 2.0 * mi,
              mterm,  scratch, stride, hints, sums,   blocks,
              fused,  fused,   e_other, columns, column_stride, &next_unit,
              held_blas_count(K)};
  CrewGuard guard = {parts > 1 ? crew_start(crew_block, parts) : nullptr};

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
      if (fused) std::swap(p.e, p.e_next);
      blas::gemm('n', 'n', M, K, N, 1.0, A, M, x, N, 0.0, resid, M);
      p.step_e = fused && it + 1 < maxiter;
      const double lanes = residual_pass(p, guard.crew);
      // fval itself is formed only where a progress line shows it.
      if (verbose && it > 0 && it % 100 == 0) {
        const double fval = 0.5 * norm(resid, M, K);
        if (tol > fval) stop = true;
        const std::clock_t now = std::clock();
        const double seconds =
            static_cast<double>(now - reference) / static_cast<double>(CLOCKS_PER_SEC);
        mexPrintf("  Iter. %d / %d, fval = %.1f (%.1f s)\n", static_cast<int>(it),
                  static_cast<int>(maxiter), fval, seconds);
        mexEvalString("drawnow;");
        reference = std::clock();
      } else if (below_tol(tol, lanes, resid, M, K)) {
        stop = true;
      }
      ++it;
      if (stop || !(it < maxiter)) break;
    }
  }

  // The caller's e receives the last finished iteration's.
  if (fused && p.e != e) {
    p.e_next = e;
    crew_run(guard.crew, copy_part, &p);
    p.e = e;
  }
  guard.join();
  if (outcome && !interrupted) *outcome = ovra_outcome{it, 0.5 * norm(resid, M, K)};
  mxFree(resid);
  mxFree(grad);
  if (scratch) mxFree(scratch);
  if (crew_block) mxFree(crew_block);
  if (interrupted) ovra_interrupt_leave();
}
