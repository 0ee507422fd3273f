// The element-wise passes of an iteration: the column steps, the masked
// residual by pieces or, fused with the step on e, by columns.
#include "passes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "blas.h"
#include "operators.h"
#include "step.h"
#include "ovracore.h"

namespace passes {

namespace {

using keepm::clear_below;
using keepm::keep_largest_column;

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

}  // namespace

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

u64 sum_pieces(u64 M, u64 K) { return (M * K + kSumPiece - 1) / kSumPiece; }

unsigned run_parts(std::int32_t maxiter, unsigned threads, u64 M, u64 K) {
  if (maxiter <= 0 || threads <= 1) return 1;
  return static_cast<unsigned>(std::min<u64>({threads, std::max(K, sum_pieces(M, K)), kMostParts}));
}

unsigned parts_now(const ovra_host& host, unsigned parts) {
  if (parts <= 1 || !host.workers_now) return parts;
  return std::max(1u, std::min(parts, host.workers_now()));
}

// The keep-m slots of a run: one for each part that can take columns.
static u64 keep_slots(u64 K, unsigned parts) { return std::max<u64>(1, std::min<u64>(parts, K)); }

u64 keep_stride(u64 M) { return (keepm::keep_scratch_bytes(M) + 63) / 64 * 64; }

unsigned parts_at_hand(unsigned parts, u64 M, u64 K, bool keep_m, u64 per_part, u64 shared) {
  for (; parts > 1; parts /= 2) {
    const u64 scratch = keep_m ? (keep_slots(K, parts) - 1) * keep_stride(M) : 0;
    const u64 bytes = (parts - 1) * (kWorkerStack + per_part) + crew_bytes(parts) + scratch;
    if (memory_at_hand(bytes + shared + kSpareBytes)) return parts;
  }
  return 1;
}

u64 keep_take_bytes(u64 M, u64 K, unsigned parts) {
  return keep_slots(K, parts) * keep_stride(M) + K * sizeof(Hint);
}

char* take_keep_scratch(const ovra_host& host, u64 M, u64 K, unsigned parts, u64* stride,
                         Hint** hints) {
  // Only parts that take columns use a slot: no more than there are columns.
  const u64 slots = keep_slots(K, parts);
  *stride = keep_stride(M);
  char* scratch = static_cast<char*>(host.take(keep_take_bytes(M, K, parts)));
  *hints = reinterpret_cast<Hint*>(scratch + slots * *stride);
  for (u64 k = 0; k < K; ++k) (*hints)[k] = Hint{0.0, 1.0};
  return scratch;
}

// Column k of e, at ek, stepped with column k of the residual and ruled.
void step_e_column(const Passes& p, u64 k, double* ek, double* scratch) {
  step::e_column(ek, p.resid + k * p.M, p.M, p.mi, p.keep_m, p.lambda2[k], p.factor, scratch,
                 p.keep_m ? p.hints + k : nullptr);
}

// n doubles copied past the cache: the copy is not read again in this pass.
static void stream_copy(const double* src, double* dst, u64 n) {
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
    step::x_column(p.x + k * p.N, p.grad + k * p.N, p.N, p.mi, p.shrink);
  }
  // The same residual drives the step on e, unless the residual pass that
  // formed it has stepped e already.
  if (p.e_stepped) return;
  for (u64 k = k0; k < k1; ++k) step_e_column(p, k, p.e + k * p.M, scratch);
}

// The masked residual over the pieces [b0, b1); each piece's lane sum goes
// to sums[b] when sums is given. Returns the pieces' sums added in order.
static double residual_pieces(const Passes& p, u64 b0, u64 b1, double* sums) {
  const u64 n = p.M * p.K;
  double total = 0.0;
  for (u64 b = b0; b < b1; ++b) {
    const u64 at = b * kSumPiece, len = std::min(kSumPiece, n - at);
    const double sum = mask_residual(p.y + at, p.e + at, p.ind + at, p.resid + at, len);
    if (sums) sums[b] = sum;
    total = total + sum;
  }
  return total;
}

// Runs work(u0, u1) on chunks of [0, units) taken in turn until none is left.
template <typename Work>
static void take_chunks(const Passes& p, u64 units, unsigned parts, Work work) {
  const u64 chunk = std::max<u64>(1, units / (parts * kChunksPerPart));
  for (;;) {
    const u64 u0 = p.next->fetch_add(chunk, std::memory_order_relaxed);
    if (u0 >= units) break;
    work(u0, std::min(units, u0 + chunk));
  }
}

// The keep-m rule's scratch for a part that is taking its first columns of
// a pass: the next one not yet given, so that no more are needed than there
// are columns (null without the rule).
static double* take_scratch(const Passes& p) {
  if (!p.scratch) return nullptr;
  const u64 slot = p.next_slot->fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<double*>(p.scratch + slot * p.scratch_stride);
}

// A part's share of a pass: the columns, or the pieces, that it takes.
void step_part(void* context, unsigned, unsigned parts) {
  const Passes& p = *static_cast<const Passes*>(context);
  double* scratch = nullptr;
  bool started = false;
  take_chunks(p, p.K, parts, [&](u64 k0, u64 k1) {
    if (!started) scratch = take_scratch(p);
    started = true;
    step_columns(p, k0, k1, scratch);
  });
}

static void residual_part(void* context, unsigned, unsigned parts) {
  const Passes& p = *static_cast<const Passes*>(context);
  take_chunks(p, p.pieces, parts, [&](u64 b0, u64 b1) { residual_pieces(p, b0, b1, p.sums); });
}

// The masked residual of columns [k0, k1), a lane sum per column; where the
// pass steps e, each column of the next e is then formed from the column of
// e and of the residual just read, while they are in cache.
static void fused_columns(const Passes& p, u64 k0, u64 k1, double* column, double* scratch) {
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

static void fused_part(void* context, unsigned part, unsigned parts) {
  const Passes& p = *static_cast<const Passes*>(context);
  double* column = reinterpret_cast<double*>(p.columns + part * p.column_stride);
  double* scratch = nullptr;
  bool started = false;
  take_chunks(p, p.K, parts, [&](u64 k0, u64 k1) {
    if (!started) scratch = take_scratch(p);
    started = true;
    fused_columns(p, k0, k1, column, scratch);
  });
}

// Runs a pass on every part of the crew, its units all untaken.
void run_pass(Crew* crew, crew_task task, Passes& p) {
  p.next->store(0, std::memory_order_relaxed);
  p.next_slot->store(0, std::memory_order_relaxed);
  crew_run(crew, task, &p);
}

// The masked residual of the current x and e, on every part; returns its
// lane sum.
double residual_pass(Passes& p, Crew* crew) {
  if (!crew) return residual_pieces(p, 0, p.pieces, nullptr);
  {
    const BlasHold hold(*p.host, p.step_e ? p.blas_count : 0);
    run_pass(crew, p.fused ? fused_part : residual_part, p);
  }
  p.e_stepped = p.step_e;
  const u64 n = p.fused ? p.K : p.pieces;
  double total = 0.0;
  for (u64 b = 0; b < n; ++b) total = total + p.sums[b];
  return total;
}

// Copies e from the buffer the fused passes left it in back to the caller's.
static void copy_part(void* context, unsigned part, unsigned parts) {
  const Passes& p = *static_cast<const Passes*>(context);
  const u64 k0 = p.K * part / parts, k1 = p.K * (part + 1) / parts;
  std::memcpy(p.e_next + k0 * p.M, p.e + k0 * p.M, (k1 - k0) * p.M * sizeof(double));
}

void settle_e(Passes& p, double* e, Crew* crew) {
  if (p.e == e) return;
  double* other = p.e;
  p.e_next = e;
  crew_run(crew, copy_part, &p);
  p.e = e;
  p.e_next = other;
}

}  // namespace passes

using namespace passes;

unsigned ovra_useful_threads(std::uint64_t M, std::uint64_t N, std::uint64_t K) {
  // Past 2^31 entries per array the gateway refuses the call anyway.
  if (M > 0x7fffffffu || N > 0x7fffffffu || K > 0x7fffffffu) return 1;
  const u64 work = (M + N) * K, units = std::max(K, sum_pieces(M, K));
  if (work < kThreadedWork) return 1;
  return static_cast<unsigned>(std::min<u64>({work / kWorkPerPart, units, kMostParts}));
}
