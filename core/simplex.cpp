// The projection onto the simplex: a first pass that keeps a column already
// on it, Condat's method on the entries less the largest one to find a
// superset of the support, and Michelot's passes with fresh sums to settle
// the shift tau of x = max(v - tau, 0).
#include "simplex.h"

#include <limits>

namespace simplex {

namespace {

typedef std::uint64_t u64;

// What the first pass learns of a column.
struct Scan {
  bool finite, on_simplex;
  double top;  // the largest entry
  u64 at;      // where it is, the first place if it is there more than once
};

Scan scan(const double* col, u64 n) {
  Scan s = {true, true, col[0], 0};
  double sum = 0.0;
  for (u64 i = 0; i < n; ++i) {
    const double v = col[i];
    s.finite = s.finite && v - v == 0.0;
    s.on_simplex = s.on_simplex && v >= 0.0;
    sum = sum + v;
    if (v > s.top) {
      s.top = v;
      s.at = i;
    }
  }
  s.on_simplex = s.on_simplex && sum == 1.0;
  return s;
}

// Condat's first two phases over w = col - top, starting from the largest
// entry (w = 0): the candidates end in aux[first, len), a superset of the
// support. The running shift rises from -1 and stays below 0, so every
// candidate lies in (-1, 0] and the largest entry is always among them.
void condat_candidates(const double* col, u64 n, const Scan& s, double* aux,
                         u64* first, u64* len) {
  aux[0] = 0.0;
  double tau = -1.0;
  u64 lo = 0, end = 1;  // the candidate list is aux[lo, end); aux[0, lo) is set aside
  for (u64 i = 0; i < n; ++i) {
    if (i == s.at) continue;
    const double w = col[i] - s.top;
    if (!(w > tau)) continue;
    aux[end] = w;
    tau = tau + (w - tau) / static_cast<double>(end + 1 - lo);
    if (tau <= w - 1.0) {
      // w alone beats the list: start a new one from it.
      tau = w - 1.0;
      lo = end;
    }
    ++end;
  }
  // Entries set aside that lie above the shift join the list again, moved in
  // front of it (each written to a place already read).
  u64 start = lo;
  for (u64 j = lo; j-- > 0;) {
    const double w = aux[j];
    if (w > tau) {
      aux[--start] = w;
      tau = tau + (w - tau) / static_cast<double>(end - start);
    }
  }
  *first = start;
  *len = end;
}

// Michelot's passes on the candidates aux[first, len): the shift from a
// fresh sum, then every candidate at or below it dropped, until none drops.
double michelot_shift(double* aux, u64 first, u64 len) {
  for (;;) {
    double sum = 0.0;
    for (u64 j = first; j < len; ++j) sum = sum + aux[j];
    const double tau = (sum - 1.0) / static_cast<double>(len - first);
    u64 kept = first;
    for (u64 j = first; j < len; ++j)
      if (aux[j] > tau) aux[kept++] = aux[j];
    if (kept == len) return tau;
    len = kept;
  }
}

}  // namespace

void project_column(double* col, std::uint64_t n, double* scratch) {
  if (n == 0) return;
  const Scan s = scan(col, n);
  if (!s.finite) {
    for (u64 i = 0; i < n; ++i) col[i] = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  if (s.on_simplex) return;
  u64 first = 0, len = 0;
  condat_candidates(col, n, s, scratch, &first, &len);
  const double tau = michelot_shift(scratch, first, len);
  for (u64 i = 0; i < n; ++i) {
    const double d = (col[i] - s.top) - tau;
    col[i] = d > 0.0 ? d : 0.0;
  }
}

void project_columns(double* values, std::uint64_t rows, std::uint64_t cols,
                     double* scratch) {
  for (u64 k = 0; k < cols; ++k) project_column(values + k * rows, rows, scratch);
}

}  // namespace simplex
