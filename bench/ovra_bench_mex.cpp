// Helper plug-in of the speed benchmark, bound to Octave's BLAS like ovra_mex:
//
//   secs = ovra_bench_mex ("floor", A, y, x, iters)
//     the two products of an iteration alone, iters times, into buffers
//     taken once: grad = A'*r, then p = A*x.
//   secs = ovra_bench_mex ("limit", A, y, x, iters)
//     the floor plus the least element-wise work of an iteration, as plain
//     loops on one thread: x += s*grad over N-by-K, then e += s*r and
//     r = (y - p) - e over M-by-K.
//   secs = ovra_bench_mex ("check", A, y, x, iters)
//     what a certificate check adds where no gradient of the point is at
//     hand, iters times: g = A'*r, then on one thread the column sums of the
//     gap (sum of r.^2, max abs g, sum abs x, the terms of x and g); secs is
//     [the whole check, the sums alone].
//   secs = ovra_bench_mex ("stream", M, K, threads, reps)
//     the memory traffic that a plain iteration on M-by-K cannot do without,
//     alone: y, the mask, e and r read and e and r written (41 bytes an
//     entry), in one pass shared by that many threads; the best of reps.
//   name = ovra_bench_mex ("blas")
//     the file of the library that provides dgemm_ in this process.
//   n = ovra_bench_mex ("threads", n)
//     sets OpenBLAS's thread count when n > 0 and returns the count in force
//     (0 when the BLAS is not OpenBLAS).
//
// secs is the time per iteration, measured inside the call.
#include <dlfcn.h>
#include <mex.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

extern "C" void dgemm_(const char* transa, const char* transb, const int* m,
                       const int* n, const int* k, const double* alpha,
                       const double* a, const int* lda, const double* b,
                       const int* ldb, const double* beta, double* c,
                       const int* ldc);

// The two products of one iteration: grad = A'*r, p = A*x.
void products(const double* A, const double* r, const double* x, double* grad,
              double* p, int M, int N, int K) {
  const double one = 1.0, zero = 0.0;
  dgemm_("t", "n", &N, &K, &M, &one, A, &M, r, &M, &zero, grad, &N);
  dgemm_("n", "n", &M, &K, &N, &one, A, &M, x, &N, &zero, p, &M);
}

// Seconds per iteration of the floor, or of the limit when limit is set.
double run(const mxArray* const* in, bool limit) {
  const double* A = mxGetPr(in[0]);
  const double* y = mxGetPr(in[1]);
  const int M = static_cast<int>(mxGetM(in[0])), N = static_cast<int>(mxGetN(in[0]));
  const int K = static_cast<int>(mxGetN(in[1]));
  const int iters = static_cast<int>(mxGetScalar(in[3]));
  const std::size_t mk = std::size_t(M) * K, nk = std::size_t(N) * K;
  // Everything is taken once, before the clock starts.
  double* x = static_cast<double*>(mxMalloc(nk * sizeof(double)));
  double* grad = static_cast<double*>(mxMalloc(nk * sizeof(double)));
  double* r = static_cast<double*>(mxMalloc(mk * sizeof(double)));
  double* p = static_cast<double*>(mxMalloc(mk * sizeof(double)));
  double* e = static_cast<double*>(mxMalloc(mk * sizeof(double)));
  std::memcpy(x, mxGetPr(in[2]), nk * sizeof(double));
  for (std::size_t q = 0; q < mk; ++q) r[q] = y[q], e[q] = 0.0;
  const double s = 1e-3;
  const auto start = std::chrono::steady_clock::now();
  for (int it = 0; it < iters; ++it) {
    products(A, r, x, grad, p, M, N, K);
    if (!limit) continue;
    for (std::size_t q = 0; q < nk; ++q) x[q] = x[q] + s * grad[q];
    for (std::size_t q = 0; q < mk; ++q) e[q] = e[q] + s * r[q];
    for (std::size_t q = 0; q < mk; ++q) r[q] = (y[q] - p[q]) - e[q];
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  mxFree(x);
  mxFree(grad);
  mxFree(r);
  mxFree(p);
  mxFree(e);
  return secs / iters;
}

// Seconds per check of the gap, and of its column sums alone.
void check(const mxArray* const* in, double* secs) {
  const double* A = mxGetPr(in[0]);
  const double* y = mxGetPr(in[1]);
  const double* x = mxGetPr(in[2]);
  const int M = static_cast<int>(mxGetM(in[0])), N = static_cast<int>(mxGetN(in[0]));
  const int K = static_cast<int>(mxGetN(in[1]));
  const int iters = static_cast<int>(mxGetScalar(in[3]));
  const double one = 1.0, zero = 0.0, lambda1 = 0.01;
  double* g = static_cast<double*>(mxMalloc(std::size_t(N) * K * sizeof(double)));
  double* gaps = static_cast<double*>(mxMalloc(std::size_t(K) * sizeof(double)));
  double sums = 0.0;
  const auto start = std::chrono::steady_clock::now();
  for (int it = 0; it < iters; ++it) {
    dgemm_("t", "n", &N, &K, &M, &one, A, &M, y, &M, &zero, g, &N);
    const auto begin = std::chrono::steady_clock::now();
    for (int k = 0; k < K; ++k) {
      const double* rk = y + std::size_t(k) * M;
      const double* xk = x + std::size_t(k) * N;
      const double* gk = g + std::size_t(k) * N;
      double rr = 0.0, gmax = 0.0, terms = 0.0;
      for (int i = 0; i < M; ++i) rr += rk[i] * rk[i];
      for (int j = 0; j < N; ++j) gmax = std::fabs(gk[j]) > gmax ? std::fabs(gk[j]) : gmax;
      const double s = gmax <= lambda1 ? 1.0 : lambda1 / gmax;
      for (int j = 0; j < N; ++j) {
        const double t = lambda1 * std::fabs(xk[j]) - s * xk[j] * gk[j];
        terms += t > 0.0 ? t : 0.0;
      }
      gaps[k] = 0.5 * (1.0 - s) * (1.0 - s) * rr + terms;
    }
    sums += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  secs[0] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / iters;
  secs[1] = sums / iters;
  mxFree(g);
  mxFree(gaps);
}

// Seconds of the best of reps passes over M*K entries that read y, the
// mask, r and e and write e and r, each pass split among 'threads' threads.
double stream(std::size_t M, std::size_t K, unsigned threads, int reps) {
  const std::size_t n = M * K;
  double* y = static_cast<double*>(mxMalloc(n * sizeof(double)));
  double* r = static_cast<double*>(mxMalloc(n * sizeof(double)));
  double* e = static_cast<double*>(mxMalloc(n * sizeof(double)));
  unsigned char* mask = static_cast<unsigned char*>(mxMalloc(n));
  for (std::size_t q = 0; q < n; ++q) y[q] = 1.0, r[q] = 0.5, e[q] = 0.0, mask[q] = q % 10 != 3;
  double best = 1e300;
  for (int rep = 0; rep < reps; ++rep) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> crew;
    for (unsigned t = 0; t < threads; ++t)
      crew.emplace_back([=] {
        for (std::size_t q = n * t / threads; q < n * (t + 1) / threads; ++q) {
          const double v = mask[q] ? (y[q] - r[q]) - e[q] : 0.0;
          e[q] = e[q] + 1e-3 * v;
          r[q] = v;
        }
      });
    for (std::thread& t : crew) t.join();
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = secs < best ? secs : best;
  }
  mxFree(y);
  mxFree(r);
  mxFree(e);
  mxFree(mask);
  return best;
}

}  // namespace

extern "C" void mexFunction(int, mxArray** out, int nin, const mxArray** in) {
  char mode[16] = "";
  if (nin < 1 || mxGetString(in[0], mode, sizeof mode) != 0)
    mexErrMsgTxt("ovra_bench_mex: the first input names the mode.");
  const std::string m = mode;
  if (m == "floor" || m == "limit") {
    if (nin != 5) mexErrMsgTxt("ovra_bench_mex: floor and limit take A, y, x, iters.");
    out[0] = mxCreateDoubleScalar(run(in + 1, m == "limit"));
  } else if (m == "check") {
    if (nin != 5) mexErrMsgTxt("ovra_bench_mex: check takes A, y, x, iters.");
    out[0] = mxCreateDoubleMatrix(1, 2, mxREAL);
    check(in + 1, mxGetPr(out[0]));
  } else if (m == "stream") {
    if (nin != 5) mexErrMsgTxt("ovra_bench_mex: stream takes M, K, threads, reps.");
    const double threads = mxGetScalar(in[3]);
    out[0] = mxCreateDoubleScalar(stream(static_cast<std::size_t>(mxGetScalar(in[1])),
                                         static_cast<std::size_t>(mxGetScalar(in[2])),
                                         threads >= 1 ? static_cast<unsigned>(threads) : 1u,
                                         static_cast<int>(mxGetScalar(in[4]))));
  } else if (m == "blas") {
    Dl_info info;
    const bool found = dladdr(reinterpret_cast<void*>(&dgemm_), &info) != 0 && info.dli_fname;
    out[0] = mxCreateString(found ? info.dli_fname : "unknown");
  } else if (m == "threads") {
    typedef void (*set_fn)(int);
    typedef int (*get_fn)(void);
    const auto set = reinterpret_cast<set_fn>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    const auto get = reinterpret_cast<get_fn>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    const int n = nin > 1 ? static_cast<int>(mxGetScalar(in[1])) : 0;
    if (set && n > 0) set(n);
    out[0] = mxCreateDoubleScalar(get ? get() : 0);
  } else {
    mexErrMsgTxt("ovra_bench_mex: unknown mode.");
  }
}
