// The one BLAS seam: declarations of the BLAS routines the solver uses, and a
// front per routine that converts counts to the BLAS integer type and returns
// early on empty operands.
//
// Build switches:
//   OVRA_BLAS_ILP64       BLAS integers are 64-bit (MATLAB's BLAS, Debian's
//                         libblas64); otherwise they are 32-bit (libblas.so.3).
//   OVRA_BLAS_NO_USCORE   routines are named without the trailing underscore
//                         (Windows); otherwise dgemm_, daxpy_, dcopy_.
//   OVRA_NO_BLAS          no BLAS at all: the fronts run the built-in kernels.
#ifndef OVRA_CORE_BLAS_H
#define OVRA_CORE_BLAS_H

#include <cstdint>

#include "myblas.h"

// Built-in column copy, beside the shrinkage operators.
void copy(const double* src, double* dst, std::uint64_t n);

#if defined(OVRA_BLAS_ILP64)
typedef std::int64_t blas_int;
#else
typedef std::int32_t blas_int;
#endif

#if !defined(OVRA_NO_BLAS)

#if defined(OVRA_BLAS_NO_USCORE)
#define OVRA_BLAS_NAME(name) name
#else
#define OVRA_BLAS_NAME(name) name##_
#endif

extern "C" {
// Every argument by address; no hidden character-length arguments follow.
void OVRA_BLAS_NAME(dgemm)(const char* transa, const char* transb,
                           const blas_int* m, const blas_int* n,
                           const blas_int* k, const double* alpha,
                           const double* a, const blas_int* lda,
                           const double* b, const blas_int* ldb,
                           const double* beta, double* c,
                           const blas_int* ldc);
void OVRA_BLAS_NAME(daxpy)(const blas_int* n, const double* alpha,
                           const double* x, const blas_int* incx, double* y,
                           const blas_int* incy);
void OVRA_BLAS_NAME(dcopy)(const blas_int* n, const double* x,
                           const blas_int* incx, double* y,
                           const blas_int* incy);
}

#endif

namespace blas {

// True when the build calls a BLAS library rather than the built-in kernels.
constexpr bool external =
#if defined(OVRA_NO_BLAS)
    false;
#else
    true;
#endif

// Largest count the BLAS integers can carry.
constexpr std::uint64_t max_count =
    sizeof(blas_int) == 8 ? std::uint64_t(INT64_MAX) : std::uint64_t(INT32_MAX);

// c <- alpha*op(a)*op(b) + beta*c, column-major, op chosen by 'n' or 't'.
// The built-in form serves only the two products of the solver: beta 0 and
// operands stored without padding (lda, ldb, ldc equal to their row counts).
inline void gemm(char transa, char transb, std::uint64_t m, std::uint64_t n,
                 std::uint64_t k, double alpha, const double* a,
                 std::uint64_t lda, const double* b, std::uint64_t ldb,
                 double beta, double* c, std::uint64_t ldc) {
  if (m == 0 || n == 0) return;
#if defined(OVRA_NO_BLAS)
  (void)transb; (void)lda; (void)ldb; (void)beta; (void)ldc;
  if (transa == 'n')
    mat_mat(a, b, c, m, k, n, alpha);
  else
    matT_mat(a, b, c, k, m, n, alpha);
#else
  const blas_int im = static_cast<blas_int>(m), in = static_cast<blas_int>(n),
                 ik = static_cast<blas_int>(k), ilda = static_cast<blas_int>(lda),
                 ildb = static_cast<blas_int>(ldb), ildc = static_cast<blas_int>(ldc);
  OVRA_BLAS_NAME(dgemm)(&transa, &transb, &im, &in, &ik, &alpha, a, &ilda, b,
                        &ildb, &beta, c, &ildc);
#endif
}

// y <- y + alpha*x over n contiguous elements.
inline void axpy(std::uint64_t n, double alpha, const double* x, double* y) {
  if (n == 0) return;
#if defined(OVRA_NO_BLAS)
  // The reference BLAS leaves y alone when alpha is zero; so does this.
  if (alpha == 0.0) return;
  for (std::uint64_t i = 0; i < n; ++i) y[i] = y[i] + alpha * x[i];
#else
  const blas_int in = static_cast<blas_int>(n), one = 1;
  OVRA_BLAS_NAME(daxpy)(&in, &alpha, x, &one, y, &one);
#endif
}

// y <- x over n contiguous elements.
inline void copy(std::uint64_t n, const double* x, double* y) {
  if (n == 0) return;
#if defined(OVRA_NO_BLAS)
  ::copy(x, y, n);
#else
  const blas_int in = static_cast<blas_int>(n), one = 1;
  OVRA_BLAS_NAME(dcopy)(&in, x, &one, y, &one);
#endif
}

}  // namespace blas

#endif
