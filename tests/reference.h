// Plain reference procedures for the unit tests: the index sort, the
// keep-m-largest rules and the solver iteration written out step by step with
// plain loops, without any of the solver core's code. Slow on purpose.
#ifndef OVRA_TESTS_REFERENCE_H
#define OVRA_TESTS_REFERENCE_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "blas.h"
#include "random_data.h"

namespace ref {

// Whether the BLAS of this program rounds each column of a product alike
// whatever the number of columns: the built-in kernels and the reference
// BLAS do; OpenBLAS, which Debian may put behind libblas.so.3, need not.
inline bool columns_round_alike() {
  return !blas::external || dlsym(RTLD_DEFAULT, "openblas_get_num_threads") == nullptr;
}

// A BLAS thread count that the solver may ask and set, and what it was set
// to, for the calls it is handed through (ovra_blas_threads, ovra_block_blas).
inline int fake_blas_count = 0;
inline std::vector<int> fake_blas_sets;
inline int fake_blas_get() { return fake_blas_count; }
inline void fake_blas_set(int n) {
  fake_blas_sets.push_back(n);
  fake_blas_count = n;
}

// Text of a double that shows the sign of zeros and NaNs and every digit.
inline std::string show(double v) {
  char buf[48];
  if (std::isnan(v))
    std::snprintf(buf, sizeof buf, "%sNaN", std::signbit(v) ? "-" : "");
  else
    std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Bit-for-bit equality of n doubles (signed zeros and NaN payloads count).
inline ::testing::AssertionResult same_bits(const double* got, const double* want,
                                            std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (std::memcmp(&got[i], &want[i], sizeof(double)) != 0)
      return ::testing::AssertionFailure()
             << "element " << i << ": got " << show(got[i]) << ", want "
             << show(want[i]);
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same_bits(const std::vector<double>& got,
                                            const std::vector<double>& want) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
  return same_bits(got.data(), want.data(), got.size());
}

// Equality within a relative tolerance; NaN matches NaN, zeros of either sign match.
inline ::testing::AssertionResult close(const std::vector<double>& got,
                                        const std::vector<double>& want, double rtol) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
  for (std::size_t i = 0; i < got.size(); ++i) {
    const double a = got[i], b = want[i];
    if (std::isnan(a) && std::isnan(b)) continue;
    if (a == b) continue;
    if (std::fabs(a - b) <= rtol * (1.0 + std::fmax(std::fabs(a), std::fabs(b)))) continue;
    return ::testing::AssertionFailure()
           << "element " << i << ": got " << show(a) << ", want " << show(b);
  }
  return ::testing::AssertionSuccess();
}

// Truncation toward zero to int32; NaN, infinities and values outside the
// int32 range give INT32_MIN.
inline std::int32_t to_i32(double v) {
  if (v > -2147483649.0 && v < 2147483648.0) return static_cast<std::int32_t>(v);
  return INT32_MIN;
}

inline int compare(double a, double b) {
  if (a < b) return -1;
  if (a == b) return 0;
  return 1;
}

inline int sign(double v) {
  if (v > 0.0) return 1;
  if (v < 0.0) return -1;
  return 0;
}

// Insertion sort by decreasing magnitude, exactly as written: an entry moves
// past its neighbour only while the neighbour's magnitude compares smaller.
inline void qsort_literal(double* values, std::int32_t* index, std::uint64_t n) {
  if (n == 0) return;
  for (std::uint64_t p = 0; p < n; ++p) index[p] = static_cast<std::int32_t>(p);
  if (n == 1) return;
  for (std::uint64_t j = 1; j < n; ++j) {
    const double key = values[j];
    std::uint64_t i = j;
    while (i > 0 && compare(std::fabs(values[i - 1]), std::fabs(key)) < 0) {
      values[i] = values[i - 1];
      std::swap(index[i - 1], index[i]);
      --i;
    }
    values[i] = key;
  }
}

// Keeps the lambda2[k] largest magnitudes of each column, via the literal sort.
inline void mterm_literal(double* values, std::uint64_t rows, std::uint64_t cols,
                          const double* lambda2) {
  std::vector<double> col(rows);
  std::vector<std::int32_t> index(rows);
  for (std::uint64_t k = 0; k < cols; ++k) {
    for (std::uint64_t j = 0; j < rows; ++j) col[j] = values[k * rows + j];
    qsort_literal(col.data(), index.data(), rows);
    const std::int32_t m = to_i32(lambda2[k]);
    if (m >= 0 && static_cast<std::uint64_t>(m) < rows)
      for (std::uint64_t p = static_cast<std::uint64_t>(m); p < rows; ++p)
        values[k * rows + static_cast<std::uint64_t>(index[p])] = 0.0;
  }
}

// Keeps the m largest magnitudes of the whole array; a negative count or one
// not below n changes nothing.
inline void mterm_global_literal(double* values, std::int32_t n, double m) {
  if (n < 0) return;
  std::vector<double> all(values, values + n);
  std::vector<std::int32_t> index(static_cast<std::size_t>(n));
  qsort_literal(all.data(), index.data(), static_cast<std::uint64_t>(n));
  const std::int32_t c = to_i32(m);
  if (c < 0 || c >= n) return;
  for (std::int32_t p = c; p < n; ++p) values[index[p]] = 0.0;
}

inline void soft_literal(double* values, std::uint64_t count, double t) {
  for (std::uint64_t p = 0; p < count; ++p) {
    const double s = static_cast<double>(sign(values[p]));
    const double d = std::fabs(values[p]) - t;
    values[p] = d > 0 ? s * d : s * 0.0;
  }
}

inline void hard_literal(double* values, std::uint64_t rows, std::uint64_t cols,
                         const double* lambda2, double factor) {
  for (std::uint64_t k = 0; k < cols; ++k) {
    const double thr = std::sqrt(factor * lambda2[k]);
    for (std::uint64_t j = 0; j < rows; ++j)
      if (thr > std::fabs(values[k * rows + j])) values[k * rows + j] = 0.0;
  }
}

// Dot product of length w in the built-in kernel's order: four running sums
// over the whole blocks of four that end before w, combined pairwise, then the
// remaining one to four terms one by one.
inline double dot_blocked(const double* a, const double* b, std::uint64_t w) {
  const std::uint64_t nb = w == 0 ? 0 : (w - 1) / 4;
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (std::uint64_t q = 0; q < nb; ++q) {
    s0 = s0 + a[4 * q] * b[4 * q];
    s1 = s1 + a[4 * q + 1] * b[4 * q + 1];
    s2 = s2 + a[4 * q + 2] * b[4 * q + 2];
    s3 = s3 + a[4 * q + 3] * b[4 * q + 3];
  }
  double s = (s0 + s1) + (s2 + s3);
  for (std::uint64_t r = 4 * nb; r < w; ++r) s = a[r] * b[r] + s;
  return s;
}

// One solver problem; the vectors hold column-major data.
struct Problem {
  std::uint64_t M = 0, N = 0, K = 0;
  std::vector<double> A, y, x, e;
  std::vector<unsigned char> ind;
  double lambda1 = 0.0;
  std::vector<double> lambda2;
  std::int32_t maxiter = 1;
  double tol = 0.0;
  std::string approach = "mterm";
  double mi = 0.5;
};

struct Outcome {
  std::vector<double> x, e;
  int iterations = 0;
  std::vector<double> fvals;  // fval after each iteration
};

// The masked residual of the current x and e, forward product summed over the
// columns of A in increasing order.
inline void masked_residual(const Problem& p, const std::vector<double>& x,
                            const std::vector<double>& e, std::vector<double>& r) {
  for (std::uint64_t k = 0; k < p.K; ++k)
    for (std::uint64_t j = 0; j < p.M; ++j) {
      double ax = 0.0;
      for (std::uint64_t i = 0; i < p.N; ++i)
        ax = x[k * p.N + i] * p.A[i * p.M + j] + ax;
      const std::uint64_t q = k * p.M + j;
      r[q] = p.ind[q] == 0 ? 0.0 : (p.y[q] - ax) - e[q];
    }
}

// The solver iteration, step by step.
inline Outcome solve(const Problem& p) {
  Outcome out;
  out.x = p.x;
  out.e = p.e;
  std::vector<double> r(p.M * p.K), g(p.N * p.K);
  masked_residual(p, out.x, out.e, r);
  if (p.maxiter <= 0) return out;
  for (std::int32_t it = 0; it < p.maxiter; ++it) {
    for (std::uint64_t k = 0; k < p.K; ++k)
      for (std::uint64_t i = 0; i < p.N; ++i)
        g[k * p.N + i] = dot_blocked(&p.A[i * p.M], &r[k * p.M], p.M);
    // The vector steps leave their target alone for a zero step, as the BLAS does.
    if (p.mi != 0.0)
      for (std::uint64_t q = 0; q < p.N * p.K; ++q) out.x[q] = out.x[q] + p.mi * g[q];
    soft_literal(out.x.data(), p.N * p.K, p.lambda1 * p.mi);
    if (p.mi != 0.0)
      for (std::uint64_t q = 0; q < p.M * p.K; ++q) out.e[q] = out.e[q] + p.mi * r[q];
    if (p.approach == "mterm")
      mterm_literal(out.e.data(), p.M, p.K, p.lambda2.data());
    else
      hard_literal(out.e.data(), p.M, p.K, p.lambda2.data(), 2 * p.mi);
    masked_residual(p, out.x, out.e, r);
    double sum = 0.0;
    for (double v : r) sum = sum + v * v;
    const double fval = 0.5 * sum;
    out.fvals.push_back(fval);
    ++out.iterations;
    if (p.tol > fval) break;
  }
  return out;
}

}  // namespace ref

#endif
