// A stand-in for the host's BLAS library (libmwblas.dll) in the Windows tests:
// dgemm, daxpy and dcopy with 64-bit integers under their plain names, as
// plain loops in the order of the reference BLAS. Arguments are not checked.
#include <cstdint>

typedef std::int64_t blas_int;

namespace {

bool is_n(const char* trans) { return *trans == 'n' || *trans == 'N'; }

// Position of element i (0-based) of a strided vector of n elements; a
// negative stride walks the vector from its end, as the reference BLAS does.
blas_int at(blas_int i, blas_int n, blas_int inc) {
  return inc >= 0 ? i * inc : (i - n + 1) * inc;
}

}  // namespace

extern "C" {

// c <- alpha*op(a)*op(b) + beta*c; with beta zero, c is not read.
__declspec(dllexport) void dgemm(const char* transa, const char* transb,
                                 const blas_int* m, const blas_int* n,
                                 const blas_int* k, const double* alpha,
                                 const double* a, const blas_int* lda,
                                 const double* b, const blas_int* ldb,
                                 const double* beta, double* c,
                                 const blas_int* ldc) {
  const blas_int M = *m, N = *n, K = *k, LDA = *lda, LDB = *ldb, LDC = *ldc;
  const double al = *alpha, be = *beta;
  if (M == 0 || N == 0 || ((al == 0.0 || K == 0) && be == 1.0)) return;
  auto A = [&](blas_int i, blas_int j) { return a[i + j * LDA]; };
  auto B = [&](blas_int i, blas_int j) { return b[i + j * LDB]; };
  auto C = [&](blas_int i, blas_int j) -> double& { return c[i + j * LDC]; };

  if (al == 0.0) {
    for (blas_int j = 0; j < N; ++j)
      for (blas_int i = 0; i < M; ++i) C(i, j) = be == 0.0 ? 0.0 : be * C(i, j);
    return;
  }
  const bool nota = is_n(transa), notb = is_n(transb);
  for (blas_int j = 0; j < N; ++j) {
    if (nota) {
      // Columns of c built up from columns of a.
      for (blas_int i = 0; i < M; ++i)
        if (be == 0.0)
          C(i, j) = 0.0;
        else if (be != 1.0)
          C(i, j) = be * C(i, j);
      for (blas_int l = 0; l < K; ++l) {
        const double t = al * (notb ? B(l, j) : B(j, l));
        for (blas_int i = 0; i < M; ++i) C(i, j) = C(i, j) + t * A(i, l);
      }
    } else {
      // Each element of c as one dot product.
      for (blas_int i = 0; i < M; ++i) {
        double t = 0.0;
        for (blas_int l = 0; l < K; ++l) t = t + A(l, i) * (notb ? B(l, j) : B(j, l));
        C(i, j) = be == 0.0 ? al * t : al * t + be * C(i, j);
      }
    }
  }
}

// y <- y + alpha*x over n strided elements; nothing happens for alpha zero.
__declspec(dllexport) void daxpy(const blas_int* n, const double* alpha,
                                 const double* x, const blas_int* incx,
                                 double* y, const blas_int* incy) {
  const blas_int N = *n;
  if (N <= 0 || *alpha == 0.0) return;
  for (blas_int i = 0; i < N; ++i)
    y[at(i, N, *incy)] = y[at(i, N, *incy)] + *alpha * x[at(i, N, *incx)];
}

// y <- x over n strided elements.
__declspec(dllexport) void dcopy(const blas_int* n, const double* x,
                                 const blas_int* incx, double* y,
                                 const blas_int* incy) {
  const blas_int N = *n;
  for (blas_int i = 0; i < N; ++i) y[at(i, N, *incy)] = x[at(i, N, *incx)];
}

}  // extern "C"
