// Built-in dense products: the two products of the solver without a BLAS.
#include "myblas.h"

void mat_mat(const double* A, const double* B, double* P, std::uint64_t w,
             std::uint64_t h, std::uint64_t c, double alpha) {
  const std::uint64_t n = w * c;
  for (std::uint64_t p = 0; p < n; ++p) P[p] = 0.0;
  // Column j of P receives the columns of A in turn, each weighted by B(i, j).
  for (std::uint64_t i = 0; i < h; ++i) {
    const double* a = A + i * w;
    for (std::uint64_t j = 0; j < c; ++j) {
      const double b = B[i + j * h];
      double* pj = P + j * w;
      for (std::uint64_t r = 0; r < w; ++r) pj[r] = b * a[r] + pj[r];
    }
  }
  for (std::uint64_t p = 0; p < n; ++p) P[p] *= alpha;
}

void matT_mat(const double* A, const double* B, double* P, std::uint64_t w,
              std::uint64_t h, std::uint64_t c, double alpha) {
  if (h == 0) return;
  // Whole blocks of four that end strictly before w.
  const std::uint64_t nb = w == 0 ? 0 : (w - 1) / 4;
  for (std::uint64_t i = 0; i < h; ++i) {
    const double* a = A + i * w;
    for (std::uint64_t j = 0; j < c; ++j) {
      const double* b = B + j * w;
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      for (std::uint64_t q = 0; q < nb; ++q) {
        const std::uint64_t r = 4 * q;
        s0 = s0 + a[r] * b[r];
        s1 = s1 + a[r + 1] * b[r + 1];
        s2 = s2 + a[r + 2] * b[r + 2];
        s3 = s3 + a[r + 3] * b[r + 3];
      }
      double s = (s0 + s1) + (s2 + s3);
      for (std::uint64_t r = 4 * nb; r < w; ++r) s = a[r] * b[r] + s;
      P[i + j * h] = s;
    }
  }
  const std::uint64_t n = h * c;
  for (std::uint64_t p = 0; p < n; ++p) P[p] *= alpha;
}
