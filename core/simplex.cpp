// The projection onto the simplex, x = max(v - tau, 0) with the one shift
// tau that makes x sum to 1: a first pass that keeps a column already on the
// simplex and finds its largest entry, then, on the entries less that
// largest above a floor of the shift, Michelot's passes with fresh sums, or
// a sort where there are few candidates or the passes are slow to settle.
#include "simplex.h"

#include "passes.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace simplex {

namespace {

typedef std::uint64_t u64;
using passes::load_pair;
using passes::masked;
using passes::pair_d;
using passes::pair_m;
using passes::store_pair;

// Michelot's passes that run before the candidates are sorted instead: each
// drops at least one candidate; columns as a step leaves them settle in 3 to
// 8, while a column built to drop one candidate a pass needs n.
const int kMichelotPasses = 12;

// Candidates up to which a sort is quicker than Michelot's passes, at the
// start or after a pass.
const std::uint64_t kSortUpTo = 8;

// The margin of a hinted floor of the shift, per entry summed, relative to
// the magnitude: well above the rounding of the floor's sum (at most one
// unit in the last place an entry), so that no entry above the true floor
// is left out.
const double kFloorMargin = 4.0 * std::numeric_limits<double>::epsilon();

// What the first pass learns of a column.
struct Scan {
  bool finite, nonneg;
  double top;  // the largest entry
};

Scan scan(const double* col, u64 n) {
  double top = col[0], low = col[0];
  unsigned bad = 0;
  for (u64 i = 0; i < n; ++i) {
    const double v = col[i];
    top = v > top ? v : top;
    low = v < low ? v : low;
    bad |= !(v - v == 0.0);
  }
  return Scan{bad == 0, low >= 0.0, top};
}

// The sum of n entries in storage order.
double sum_in_order(const double* v, u64 n) {
  double sum = 0.0;
  for (u64 i = 0; i < n; ++i) sum = sum + v[i];
  return sum;
}

// The entries whose w = col - top lies above floor, as w, into aux[0, len):
// with floor at most the shift, no other entry is in the support. The
// largest entry (w = 0) is always among them.
u64 candidates(const double* col, u64 n, double top, double floor, double* aux) {
  u64 len = 0;
  for (u64 i = 0; i < n; ++i) {
    const double w = col[i] - top;
    aux[len] = w;
    len += w > floor;
  }
  return len;
}

// A floor of the shift in w = col - top: -1 (the largest entry keeps at most
// 1), or, with a hint, the shift of the entries where the hint is positive
// (the support of the point before the step) less a margin above its
// rounding: the shift of any set of entries is at most the projection's.
// Where the hint's support is that of the projection, the candidates are
// then the support and few more, instead of every entry within 1 of the
// largest.
double shift_floor(const double* col, const double* hint, u64 n, double top) {
  if (!hint) return -1.0;
  // Entry i to part i mod 4 (+0.0 where the hint is not positive), the
  // parts in two pairs, the rest to part 0.
  const pair_d t = {top, top}, zero = {0.0, 0.0};
  pair_d front = zero, back = zero;
  pair_m counted = {0, 0};
  u64 i = 0;
  for (; i + 4 <= n; i += 4) {
    const pair_m in_front = (pair_m)(load_pair(hint + i) > zero);
    const pair_m in_back = (pair_m)(load_pair(hint + i + 2) > zero);
    front = front + masked(load_pair(col + i) - t, in_front);
    back = back + masked(load_pair(col + i + 2) - t, in_back);
    counted -= in_front + in_back;
  }
  double first = front[0];
  u64 count = static_cast<u64>(counted[0] + counted[1]);
  for (; i < n; ++i) {
    const bool in = hint[i] > 0.0;
    first = first + (in ? col[i] - top : 0.0);
    count += in;
  }
  if (count == 0) return -1.0;
  const double sum = (first + front[1]) + (back[0] + back[1]);
  const double floor = (sum - 1.0) / static_cast<double>(count);
  const double margin = kFloorMargin * static_cast<double>(n + 4) * (1.0 - floor);
  return floor - margin > -1.0 ? floor - margin : -1.0;
}

// The sum of n candidates in four interleaved parts, added in a fixed order.
double sum_of_candidates(const double* c, u64 n) {
  double part[4] = {0.0, 0.0, 0.0, 0.0};
  u64 j = 0;
  for (; j + 4 <= n; j += 4)
    for (int q = 0; q < 4; ++q) part[q] = part[q] + c[j + q];
  for (; j < n; ++j) part[0] = part[0] + c[j];
  return (part[0] + part[1]) + (part[2] + part[3]);
}

// The shift from the candidates sorted into decreasing order: the last
// prefix whose own shift lies below its last entry.
double sorted_shift(double* c, u64 len) {
  std::sort(c, c + len, std::greater<double>());
  double sum = 0.0, tau = -1.0;
  for (u64 j = 0; j < len; ++j) {
    sum = sum + c[j];
    const double t = (sum - 1.0) / static_cast<double>(j + 1);
    if (c[j] > t) tau = t;
  }
  return tau;
}

// Michelot's passes on the candidates c[0, len): the shift from a fresh sum,
// then every candidate at or below it dropped, until none drops, or until
// few are left, which a sort then settles (the candidates dropped lie below
// the projection's shift, so those left have the same one). All
// candidates are at most 0, so the shift is below 0 and the largest entry
// is never dropped.
double michelot_shift(double* c, u64 len) {
  for (int pass = 0; pass < kMichelotPasses; ++pass) {
    const double tau = (sum_of_candidates(c, len) - 1.0) / static_cast<double>(len);
    u64 kept = 0;
    for (u64 j = 0; j < len; ++j) {
      c[kept] = c[j];
      kept += c[j] > tau;
    }
    if (kept == len) return tau;
    len = kept;
    if (len <= kSortUpTo) return sorted_shift(c, len);
  }
  return sorted_shift(c, len);
}

// x = max((col - top) - tau, 0), +0.0 off the support, two entries at a
// time without a branch (where the support is scattered a branch would
// mispredict on most entries).
void shift_out(double* col, u64 n, double top, double tau) {
  const pair_d t = {top, top}, shift = {tau, tau}, zero = {0.0, 0.0};
  u64 i = 0;
  for (; i + 2 <= n; i += 2) {
    const pair_d d = (load_pair(col + i) - t) - shift;
    store_pair(col + i, masked(d, (pair_m)(d > zero)));
  }
  for (; i < n; ++i) {
    const double d = (col[i] - top) - tau;
    col[i] = d > 0.0 ? d : 0.0;
  }
}

}  // namespace

void project_column(double* col, std::uint64_t n, double* scratch, const double* hint) {
  if (n == 0) return;
  const Scan s = scan(col, n);
  if (!s.finite) {
    for (u64 i = 0; i < n; ++i) col[i] = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  if (s.nonneg && sum_in_order(col, n) == 1.0) return;
  const u64 len = candidates(col, n, s.top, shift_floor(col, hint, n, s.top), scratch);
  const double tau = len <= kSortUpTo ? sorted_shift(scratch, len) : michelot_shift(scratch, len);
  shift_out(col, n, s.top, tau);
}

void project_columns(double* values, std::uint64_t rows, std::uint64_t cols,
                     double* scratch) {
  for (u64 k = 0; k < cols; ++k) project_column(values + k * rows, rows, scratch);
}

double frank_wolfe_gap(const double* x, const double* atr, const double* cost, double t,
                       std::uint64_t n) {
  auto d = [&](u64 i) { return cost ? atr[i] - t * cost[i] : atr[i]; };
  // The largest d, a NaN winning.
  double top = d(0);
  for (u64 i = 0; i < n && !std::isnan(top); ++i)
    top = std::isnan(d(i)) || d(i) > top ? d(i) : top;
  double gap = 0.0;
  for (u64 i = 0; i < n; ++i) gap = gap + x[i] * (top - d(i));
  return gap;
}

}  // namespace simplex
