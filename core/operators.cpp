// The shrinkage operators: soft shrinkage, the hard threshold, the keep-m
// rule over columns or the whole array, the index sort, and the sum of squares.
#include "operators.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "keepm.h"

namespace {

typedef std::uint64_t u64;
typedef std::int64_t i64;

using keepm::clear_below;
using keepm::keep_largest_column;
using keepm::keep_scratch_bytes;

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

}  // namespace

namespace ops {

// Soft shrinkage of n entries by t, written without branches so that it
// vectorises: sign(v) * (|v| - t where that is positive, +0.0 otherwise).
void shrink_run(double* v, i64 n, double t) {
  for (i64 p = 0; p < n; ++p) {
    const double s = (v[p] > 0.0 ? 1.0 : 0.0) - (v[p] < 0.0 ? 1.0 : 0.0);
    const double d = std::fabs(v[p]) - t;
    v[p] = s * (d > 0.0 ? d : 0.0);
  }
}

}  // namespace ops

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
  ops::shrink_run(values, static_cast<i64>(rows * cols), t);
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
  double* scratch = static_cast<double*>(std::malloc(keep_scratch_bytes(rows)));
  if (scratch)
    for (u64 k = 0; k < cols; ++k) keep_largest_column(values + k * rows, rows, lambda2[k], scratch);
  std::free(scratch);
}

void hard_threshold_mterm_global(double* values, std::int32_t n, double m) {
  if (n <= 0) return;
  const u64 rows = static_cast<u64>(n);
  double* scratch = static_cast<double*>(std::malloc(keep_scratch_bytes(rows)));
  if (scratch) keep_largest_column(values, rows, m, scratch);
  std::free(scratch);
}
