// The shrinkage operators on column-major arrays, and the sums and copies the
// solver makes with them.
#ifndef OVRA_CORE_OPERATORS_H
#define OVRA_CORE_OPERATORS_H

#include <cmath>
#include <cstdint>

#include "scalars.h"

// Sum of the squares of a rows-by-cols array, in storage order, one accumulator.
double norm(const double* values, std::uint64_t rows, std::uint64_t cols);

// Moves every entry towards zero by t; entries within t become a zero that
// carries the sign of sign(v) (negative zero for negative entries).
void soft_threshold(double* values, std::uint64_t rows, std::uint64_t cols,
                    double t);

// Sets to +0.0 the entries of column k whose magnitude is below
// sqrt(factor*lambda2[k]).
void hard_threshold(double* values, std::uint64_t rows, std::uint64_t cols,
                    const double* lambda2, double factor);

// Keeps the lambda2[k] largest magnitudes of each column k (truncated toward
// zero; ties go to lower rows) and sets the others to +0.0. A count that is
// negative, NaN, out of range or not below rows leaves the column alone, and
// so does a refused scratch allocation.
void hard_threshold_mterm(double* values, std::uint64_t rows,
                          std::uint64_t cols, const double* lambda2);

// Sorts values by decreasing magnitude in place, exactly as a stable insertion
// sort that never moves an entry past a NaN magnitude; index[p] receives the
// earlier place of values[p]. cmp is handed the two magnitudes.
void qsort_my(double* values, std::int32_t* index, std::uint64_t n,
              int (*cmp)(double, double));

// Sets to +0.0 every entry whose magnitude is below thr.
void hard_threshold_global(double* values, std::uint64_t rows,
                           std::uint64_t cols, double thr);

// Keeps the m largest magnitudes of the whole array of n entries; a count that
// is negative or not below n, or a refused scratch allocation, changes nothing.
void hard_threshold_mterm_global(double* values, std::int32_t n, double m);

// dst[i] = src[i] for i < n.
void copy(const double* src, double* dst, std::uint64_t n);

namespace ops {

// Soft shrinkage of n entries by t in place, as soft_threshold does.
void shrink_run(double* v, std::int64_t n, double t);

// Soft shrinkage of one entry by thr, as shrink_run makes it.
inline double shrunk(double v, double thr) {
  const double s = (v > 0.0 ? 1.0 : 0.0) - (v < 0.0 ? 1.0 : 0.0);
  const double d = std::fabs(v) - thr;
  return s * (d > 0.0 ? d : 0.0);
}

// Nonnegative soft shrinkage of one entry by thr: v - thr where that is
// positive, +0.0 otherwise (a NaN entry included).
inline double shrunk_nonneg(double v, double thr) {
  const double d = v - thr;
  return d > 0.0 ? d : 0.0;
}

// Nonnegative soft shrinkage of n entries by t in place. For v >= 0 the bits
// of shrink_run.
inline void shrink_nonneg_run(double* v, std::int64_t n, double t) {
  for (std::int64_t p = 0; p < n; ++p) v[p] = shrunk_nonneg(v[p], t);
}

// The threshold of a row of weight w: t*w, and 0 for a weight of 0 whatever
// t is, so that such a row is never shrunk.
inline double weighted_threshold(double t, double w) { return w > 0.0 ? t * w : 0.0; }

// Entry p of n shrunk by Entry with the threshold of weight w[p]. For a
// finite t the product t*w[p] is that threshold (t*0 is a zero), and the
// loop, without a branch, vectorises.
template <double (*Entry)(double, double)>
inline void weighted_run(double* v, const double* w, std::int64_t n, double t) {
  if (t - t == 0.0) {
    for (std::int64_t p = 0; p < n; ++p) v[p] = Entry(v[p], t * w[p]);
  } else {
    for (std::int64_t p = 0; p < n; ++p) v[p] = Entry(v[p], weighted_threshold(t, w[p]));
  }
}

// Soft shrinkage of entry p by t*w[p] in place, as shrink_run per entry; a
// row of weight 0 keeps every non-zero entry's bits. w[p] >= 0.
inline void shrink_weighted_run(double* v, const double* w, std::int64_t n, double t) {
  weighted_run<shrunk>(v, w, n, t);
}

// Nonnegative soft shrinkage of entry p by t*w[p] in place, as
// shrink_nonneg_run per entry. w[p] >= 0.
inline void shrink_nonneg_weighted_run(double* v, const double* w, std::int64_t n,
                                       double t) {
  weighted_run<shrunk_nonneg>(v, w, n, t);
}

// The sum of w[p]*|v[p]| over n entries, in storage order: a column's term of
// the weighted penalty in F (before its Lambda1).
inline double weighted_abs_sum(const double* v, const double* w, std::int64_t n) {
  double sum = 0.0;
  for (std::int64_t p = 0; p < n; ++p) sum = sum + w[p] * std::fabs(v[p]);
  return sum;
}

}  // namespace ops

#endif
