// The solver iteration and its shrinkage operators.
#include "ovracore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "blas.h"
#include "hostops.h"

namespace {

typedef std::uint64_t u64;
typedef std::int64_t i64;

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

// Keeps the m largest magnitudes of one column (0 < m < rows) as the sorted
// order would: NaN entries hold their places and split the column into runs
// ordered on their own; ties go to lower rows. copy is the column's copy,
// sel the selection scratch; the column itself receives the zeros.
void keep_largest(double* col, const double* copy, std::int32_t* sel, i64 rows,
                  i64 m) {
  i64 s = 0;
  while (s < m) {
    if (std::isnan(copy[s])) {
      ++s;
      continue;
    }
    i64 t = s;
    while (t < rows && !std::isnan(copy[t])) ++t;
    if (t > m) {
      // This run straddles the cut: keep its m - s largest.
      const i64 len = t - s, keep = m - s;
      for (i64 i = 0; i < len; ++i) sel[i] = static_cast<std::int32_t>(s + i);
      std::nth_element(sel, sel + keep, sel + len,
                       [copy](std::int32_t a, std::int32_t b) {
                         const double ma = std::fabs(copy[a]), mb = std::fabs(copy[b]);
                         return ma > mb || (ma == mb && a < b);
                       });
      for (i64 i = keep; i < len; ++i) col[sel[i]] = 0.0;
      s = t;
      break;
    }
    s = t;
  }
  for (i64 p = s; p < rows; ++p) col[p] = 0.0;
}

// The keep-m-largest rule on one column of rows entries, with the given scratch.
void mterm_column(double* col, u64 rows, double count, double* copy,
                  std::int32_t* sel) {
  const std::int32_t m = truncate_count(count);
  if (!(static_cast<u64>(static_cast<i64>(m)) < rows)) return;
  if (m == 0) {
    for (u64 p = 0; p < rows; ++p) col[p] = 0.0;
    return;
  }
  blas::copy(rows, col, copy);
  keep_largest(col, copy, sel, static_cast<i64>(rows), m);
}

// The keep-m-largest rule on every column, with scratch for one column.
void mterm_columns(double* values, u64 rows, u64 cols, const double* lambda2,
                   double* copy, std::int32_t* sel) {
  for (u64 k = 0; k < cols; ++k)
    mterm_column(values + k * rows, rows, lambda2[k], copy, sel);
}

// resid <- ind o (y - A*x - e), with +0.0 where the mask excludes the entry.
void masked_residual(const double* A, const double* y, const double* x,
                     const double* e, const unsigned char* ind, double* resid,
                     u64 M, u64 N, u64 K) {
  blas::gemm('n', 'n', M, K, N, 1.0, A, M, x, N, 0.0, resid, M);
  const u64 n = M * K;
  for (u64 p = 0; p < n; ++p)
    resid[p] = ind[p] ? (y[p] - resid[p]) - e[p] : 0.0;
}

}  // namespace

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
  const u64 n = rows * cols;
  for (u64 p = 0; p < n; ++p) {
    const double v = values[p];
    const double s = static_cast<double>(sign(v));
    const double d = std::fabs(v) - t;
    values[p] = d > 0 ? s * d : s * 0.0;
  }
}

void hard_threshold(double* values, std::uint64_t rows, std::uint64_t cols,
                    const double* lambda2, double factor) {
  for (u64 k = 0; k < cols; ++k) {
    const double thr = std::sqrt(factor * lambda2[k]);
    double* col = values + k * rows;
    for (u64 j = 0; j < rows; ++j)
      if (thr > std::fabs(col[j])) col[j] = 0.0;
  }
}

void hard_threshold_global(double* values, std::uint64_t rows,
                           std::uint64_t cols, double thr) {
  const u64 n = rows * cols;
  for (u64 p = 0; p < n; ++p)
    if (thr > std::fabs(values[p])) values[p] = 0.0;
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
  double* copy = static_cast<double*>(std::malloc(rows * sizeof(double)));
  std::int32_t* sel =
      static_cast<std::int32_t*>(std::malloc(rows * sizeof(std::int32_t)));
  if (copy && sel) mterm_columns(values, rows, cols, lambda2, copy, sel);
  std::free(copy);
  std::free(sel);
}

void hard_threshold_mterm_global(double* values, std::int32_t n, double m) {
  if (n <= 0) return;
  const u64 rows = static_cast<u64>(n);
  double* copy = static_cast<double*>(std::malloc(rows * sizeof(double)));
  std::int32_t* sel =
      static_cast<std::int32_t*>(std::malloc(rows * sizeof(std::int32_t)));
  if (copy && sel) mterm_column(values, rows, m, copy, sel);
  std::free(copy);
  std::free(sel);
}

void ovracore(const double* A, const double* y, double* x, double* e,
              const unsigned char* ind, double lambda1, const double* lambda2,
              std::int32_t maxiter, std::uint64_t M, std::uint64_t N,
              std::uint64_t K, double tol, const char* approach, double mi,
              unsigned char verbose) {
  const bool mterm = std::strcmp(approach, "mterm") == 0;

  // Everything is taken before anything is written: a refused block ends the
  // call with x and e as they were.
  double* resid = static_cast<double*>(mxMalloc(M * K * sizeof(double)));
  double* grad = static_cast<double*>(mxMalloc(N * K * sizeof(double)));
  void* scratch = nullptr;
  double* copy = nullptr;
  std::int32_t* sel = nullptr;
  if (mterm) {
    scratch = mxMalloc(M * (sizeof(double) + sizeof(std::int32_t)));
    copy = static_cast<double*>(scratch);
    sel = reinterpret_cast<std::int32_t*>(copy + M);
  }

  masked_residual(A, y, x, e, ind, resid, M, N, K);
  std::clock_t reference = 0;
  if (verbose) reference = std::clock();

  bool interrupted = false;
  if (maxiter > 0) {
    const double shrink = lambda1 * mi, factor = 2.0 * mi;
    std::int32_t it = 0;
    bool stop = false;
    for (;;) {
      // Ctrl-C: x and e keep the last finished iteration.
      if (ovra_interrupt_pending()) {
        interrupted = true;
        break;
      }
      blas::gemm('t', 'n', N, K, M, 1.0, A, M, resid, M, 0.0, grad, N);
      for (u64 k = 0; k < K; ++k) blas::axpy(N, mi, grad + k * N, x + k * N);
      soft_threshold(x, N, K, shrink);
      // The same residual drives the step on e.
      for (u64 k = 0; k < K; ++k) blas::axpy(M, mi, resid + k * M, e + k * M);
      if (mterm)
        mterm_columns(e, M, K, lambda2, copy, sel);
      else
        hard_threshold(e, M, K, lambda2, factor);
      masked_residual(A, y, x, e, ind, resid, M, N, K);
      const double fval = 0.5 * norm(resid, M, K);
      if (tol > fval) stop = true;
      if (verbose && it > 0 && it % 100 == 0) {
        const std::clock_t now = std::clock();
        const double seconds =
            static_cast<double>(now - reference) / static_cast<double>(CLOCKS_PER_SEC);
        mexPrintf("  Iter. %d / %d, fval = %.1f (%.1f s)\n", static_cast<int>(it),
                  static_cast<int>(maxiter), fval, seconds);
        mexEvalString("drawnow;");
        reference = std::clock();
      }
      ++it;
      if (stop || !(it < maxiter)) break;
    }
  }

  mxFree(resid);
  mxFree(grad);
  if (scratch) mxFree(scratch);
  if (interrupted) ovra_interrupt_leave();
}
