// The MATLAB plug-in for 64-bit Windows, loaded as the host loads it
// (LoadLibrary, then mexFunction) from the folder of this program and run
// through the substitute host in libmx.dll; also checks the stand-in BLAS
// (libmwblas.dll) that both the plug-in and the solver linked here call.
// Prints one line per failed check and closes with "N passed, N failed".
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "blas.h"
#include "ovracore.h"
#include "../solver_calls.h"
#include "../random_data.h"
#include "subhost.h"

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const std::string& what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), 8 * a.size()) == 0);
}

std::vector<double> random_values(std::size_t n, unsigned seed) {
  return ref::normal_values(n, seed);
}

const double nan = std::numeric_limits<double>::quiet_NaN();

// The partial mask of the masked solves.
unsigned char mask_at(std::size_t p) { return p % 5 != 2; }

// ---- The stand-in BLAS ----

// op(a)(i, l) of a stored column-major with leading dimension ld.
double op(const std::vector<double>& a, std::int64_t ld, char trans,
          std::int64_t i, std::int64_t l) {
  return trans == 'n' ? a[i + l * ld] : a[l + i * ld];
}

// dgemm against the plain sum over small integers (exact in any order), with
// operands padded by NaN beyond their rows and c padded by a sentinel.
void check_dgemm() {
  struct Case {
    char ta, tb;
    std::int64_t m, n, k;
    double alpha, beta;
    bool nan_c;  // c starts as NaN: beta zero must not read it
    bool nan_a;  // a holds NaN: alpha zero must not read it
  };
  const Case cases[] = {
      {'n', 'n', 3, 2, 4, 1.0, 0.0, true, false},
      {'t', 'n', 3, 2, 4, 2.0, 0.0, true, false},
      {'n', 't', 3, 2, 4, -1.0, 1.0, false, false},
      {'t', 't', 2, 3, 1, 0.5, -2.0, false, false},
      {'n', 'n', 3, 2, 4, 0.0, 1.0, false, true},
      {'n', 'n', 3, 2, 4, 0.0, 0.0, true, true},
      {'t', 'n', 2, 2, 0, 1.0, 3.0, false, false},
      {'n', 'n', 0, 2, 3, 1.0, 0.0, true, false},
  };
  for (const Case& c : cases) {
    const std::int64_t arows = c.ta == 'n' ? c.m : c.k, acols = c.ta == 'n' ? c.k : c.m;
    const std::int64_t brows = c.tb == 'n' ? c.k : c.n, bcols = c.tb == 'n' ? c.n : c.k;
    const std::int64_t lda = arows + 1, ldb = brows + 2, ldc = c.m + 1;
    std::vector<double> a(lda * acols + 1, nan), b(ldb * bcols + 1, nan),
        cc(ldc * c.n + 1, 7.0);
    for (std::int64_t j = 0; j < acols; ++j)
      for (std::int64_t i = 0; i < arows; ++i)
        a[i + j * lda] = c.nan_a ? nan : double((i + 2 * j) % 5 - 2);
    for (std::int64_t j = 0; j < bcols; ++j)
      for (std::int64_t i = 0; i < brows; ++i) b[i + j * ldb] = double((3 * i + j) % 4 - 1);
    for (std::int64_t j = 0; j < c.n; ++j)
      for (std::int64_t i = 0; i < c.m; ++i) cc[i + j * ldc] = c.nan_c ? nan : double(i - j);

    std::vector<double> want = cc;
    for (std::int64_t j = 0; j < c.n; ++j)
      for (std::int64_t i = 0; i < c.m; ++i) {
        double& w = want[i + j * ldc];
        if (c.alpha == 0.0 && c.beta == 1.0) continue;
        double sum = 0.0;
        if (c.alpha != 0.0)
          for (std::int64_t l = 0; l < c.k; ++l)
            sum += op(a, lda, c.ta, i, l) * op(b, ldb, c.tb, l, j);
        w = (c.beta == 0.0 ? 0.0 : c.beta * w) + c.alpha * sum;
      }
    dgemm(&c.ta, &c.tb, &c.m, &c.n, &c.k, &c.alpha, a.data(), &lda, b.data(),
          &ldb, &c.beta, cc.data(), &ldc);
    char what[96];
    std::snprintf(what, sizeof what, "dgemm %c%c m=%lld n=%lld k=%lld alpha=%g beta=%g",
                  c.ta, c.tb, (long long)c.m, (long long)c.n, (long long)c.k,
                  c.alpha, c.beta);
    check(same_bits(cc, want), what);
  }
}

// daxpy and dcopy over strided vectors, a negative stride walking from the end.
void check_vector_ops() {
  const std::vector<double> x = {1, 2, 3, 4, 5, 6}, x_nan(6, nan);
  struct Case {
    const char* what;
    bool axpy;
    std::int64_t n;
    double alpha;
    std::int64_t incx, incy;
    std::vector<double> want;  // y, starting from {10, 20, 30, 40}
  };
  const Case cases[] = {
      {"daxpy unit strides", true, 4, 2.0, 1, 1, {12, 24, 36, 48}},
      {"daxpy strides 2 and -1", true, 3, 2.0, 2, -1, {20, 26, 32, 40}},
      {"daxpy alpha 0 does not read x", true, 4, 0.0, 1, 1, {10, 20, 30, 40}},
      {"daxpy n 0", true, 0, 2.0, 1, 1, {10, 20, 30, 40}},
      {"dcopy unit strides", false, 3, 0.0, 1, 1, {1, 2, 3, 40}},
      {"dcopy strides -2 and 1", false, 3, 0.0, -2, 1, {5, 3, 1, 40}},
      {"dcopy strides 1 and 3", false, 2, 0.0, 1, 3, {1, 20, 30, 2}},
  };
  for (const Case& c : cases) {
    std::vector<double> y = {10, 20, 30, 40};
    if (c.axpy)
      daxpy(&c.n, &c.alpha, (c.alpha == 0.0 ? x_nan : x).data(), &c.incx, y.data(), &c.incy);
    else
      dcopy(&c.n, x.data(), &c.incx, y.data(), &c.incy);
    check(same_bits(y, c.want), c.what);
  }
}

// ---- The plug-in ----

const std::uint64_t M = 9, N = 6, K = 4;

// Twelve valid inputs, with starting values of x and e that are not zero so
// that a change shows.
struct Call {
  std::vector<const mxArray*> in;
  mxArray* x;
  mxArray* e;
  std::vector<double> x0, e0;
};

Call valid_call(const char* approach, bool with_mask) {
  Call c;
  c.x0 = random_values(N * K, 3);
  c.e0 = random_values(M * K, 4);
  c.x = subhost::make_double(N, K, c.x0);
  c.e = subhost::make_double(M, K, c.e0);
  std::vector<unsigned char> mask(M * K);
  for (std::size_t p = 0; p < mask.size(); ++p) mask[p] = mask_at(p);
  c.in = {subhost::make_double(M, N, random_values(M * N, 1)),
          subhost::make_double(M, K, random_values(M * K, 2)),
          c.x,
          c.e,
          with_mask ? subhost::make_logical(M, K, mask) : subhost::make_logical(0, 0, {}),
          subhost::make_scalar(0.05),
          subhost::make_double(1, K, {2, 3, 1, 0}),
          subhost::make_scalar(50),
          subhost::make_scalar(1e-12),
          subhost::make_string(approach),
          subhost::make_scalar(0.1),
          subhost::make_bool(false)};
  return c;
}

// Solves give the same bits as the solver linked here; the work buffers come
// from the host and go back to it; the all-true mask is made when none is given.
void check_solves(subhost::Gateway fn) {
  struct Case {
    const char* approach;
    bool with_mask;
  };
  const Case cases[] = {{"mterm", false}, {"hard", false}, {"mterm", true}, {"hard", true}};
  for (const Case& c : cases) {
    const std::string what = std::string(c.approach) + (c.with_mask ? " with mask: " : ": ");
    subhost::reset();
    Call call = valid_call(c.approach, c.with_mask);
    // The masked calls also ask how the run ended.
    const int nlhs = c.with_mask ? 2 : 1;
    const subhost::Outcome out = subhost::call(fn, nlhs, call.in);
    check(!out.failed, what + "call failed: " + out.message);
    check(out.plhs.at(0) == call.x, what + "output 1 is not the x array");

    std::vector<double> x = call.x0, e = call.e0;
    const std::vector<double> A = subhost::doubles(call.in[0]), y = subhost::doubles(call.in[1]);
    const std::vector<double> lambda2 = {2, 3, 1, 0};
    std::vector<unsigned char> ind(M * K, 1);
    if (c.with_mask)
      for (std::size_t p = 0; p < ind.size(); ++p) ind[p] = mask_at(p);
    subhost::Memory before = subhost::memory();
    ovra_report how = {0, 0.0};
    run_twelve(A.data(), y.data(), x.data(), e.data(), ind.data(), 0.05,
                 lambda2.data(), 50, M, N, K, 1e-12, c.approach, 0.1, 0, 1, &how);
    check(!same_bits(x, call.x0), what + "the solve left x alone");
    if (nlhs == 2)
      check(out.plhs.at(1) && subhost::dims(out.plhs[1]) == std::vector<std::uint64_t>{1, 2} &&
                same_bits(subhost::doubles(out.plhs[1]), {double(how.iterations), how.fval}),
            what + "the second output is not the iterations and fval of the run");
    check(same_bits(subhost::doubles(call.x), x), what + "x differs from the solver's");
    check(same_bits(subhost::doubles(call.e), e), what + "e differs from the solver's");

    check(before.allocations >= 2 && before.sizes[0] == M * K * 8 &&
              before.sizes[1] == N * K * 8,
          what + "the work buffers were not taken from the host");
    check(before.frees == before.allocations && before.bad_frees == 0 &&
              before.reclaimed == 0,
          what + "host memory not given back");
    // The all-true mask when no mask is given, the second output when asked for.
    const std::size_t made = (c.with_mask ? 0u : 1u) + (nlhs == 2 ? 1u : 0u);
    check(subhost::created().size() == made,
          what + std::to_string(subhost::created().size()) + " arrays made");
  }
}

// With the settings struct as a thirteenth input (read through the
// large-array mxGetFieldByNumber_730), the accelerated method gives the bits
// and the six-column report of the solver linked here.
void check_accelerated(subhost::Gateway fn) {
  for (const char* approach : {"mterm", "hard"}) {
    const std::string what = std::string(approach) + " accelerated: ";
    subhost::reset();
    Call call = valid_call(approach, true);
    call.in.push_back(subhost::make_fields({{"method", subhost::make_string("accelerated")},
                                            {"reltol", subhost::make_scalar(1e-9)}}));
    const subhost::Outcome out = subhost::call(fn, 2, call.in);
    check(!out.failed, what + "call failed: " + out.message);
    std::vector<double> x = call.x0, e = call.e0;
    const std::vector<double> A = subhost::doubles(call.in[0]), y = subhost::doubles(call.in[1]);
    const std::vector<double> lambda2 = {2, 3, 1, 0};
    std::vector<unsigned char> ind(M * K);
    for (std::size_t p = 0; p < ind.size(); ++p) ind[p] = mask_at(p);
    ovra_report how;
    run_settings(A.data(), y.data(), x.data(), e.data(), ind.data(), 0.05, lambda2.data(), 50,
                   M, N, K, 1e-12, approach, 0.1, 0, 1,
                   ovra_settings{ovra_method_accelerated, 1e-9}, &how);
    // Between the stop and the certificate, the call's thread count.
    std::vector<double> stats = out.plhs.at(1) ? subhost::doubles(out.plhs[1]) : std::vector<double>();
    const bool counted = stats.size() == 12 && stats[6] >= 1;
    if (counted) stats.erase(stats.begin() + 6);
    check(counted && subhost::dims(out.plhs[1]) == std::vector<std::uint64_t>{1, 12} &&
              same_bits(stats,
                        {double(how.iterations), how.fval, how.objective, double(how.restarts),
                         how.relchange, double(how.stop), how.gap, how.worst_gap,
                         how.fixedpoint, double(how.support_moves),
                         double(how.support_changed)}),
          what + "the second output is not how the run ended");
    check(same_bits(subhost::doubles(call.x), x) && same_bits(subhost::doubles(call.e), e),
          what + "x or e differs from the solver's");
    check(subhost::memory().frees == subhost::memory().allocations,
          what + "host memory not given back");
  }
}

subhost::Gateway plugin_entry = nullptr;
int cleanups = 0;

// Calls the plug-in from a frame that has a cleanup to run.
void with_cleanup(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  struct Count {
    ~Count() { ++cleanups; }
  } count;
  plugin_entry(nlhs, plhs, nrhs, prhs);
}

// A failed call ends with the message, thrown in libmx.dll through the
// plug-in's frames, and leaves x and e as they were.
void check_failures(subhost::Gateway fn) {
  plugin_entry = fn;
  struct Case {
    const char* message;
    std::function<void(std::vector<const mxArray*>&)> spoil;
  };
  const Case cases[] = {
      {"ovra requires that A be a double matrix.",
       [](std::vector<const mxArray*>& in) {
         in[0] = subhost::make(subhost::ClassId::Double, {M, N}, true);
       }},
      {"ovra requires that mi be a double scalar.",
       [](std::vector<const mxArray*>& in) {
         in[9] = subhost::make_scalar(1);
         in[10] = subhost::make_bool(true);
       }},
      {"lambda2 has to be provided.",
       [](std::vector<const mxArray*>& in) { in[6] = subhost::make_double(0, 0, {}); }},
      {"A and y have incompatible sizes.",
       [](std::vector<const mxArray*>& in) {
         in[1] = subhost::make_double(M + 1, K, random_values((M + 1) * K, 5));
       }},
      {"x and y have incompatible sizes.",
       [](std::vector<const mxArray*>& in) {
         in[2] = subhost::make_double(N, K + 1, random_values(N * (K + 1), 6));
       }},
  };
  for (const Case& c : cases) {
    subhost::reset();
    Call call = valid_call("mterm", false);
    c.spoil(call.in);
    const subhost::Outcome out = subhost::call(fn, 1, call.in);
    const std::string what = std::string("\"") + c.message + "\": ";
    check(out.failed && out.message == c.message, what + "got \"" + out.message + "\"");
    check(same_bits(subhost::doubles(call.x), call.x0) &&
              same_bits(subhost::doubles(call.e), call.e0),
          what + "x or e changed");
    check(subhost::memory().allocations == 0, what + "host memory taken");
  }

  // The end of a call also runs the cleanups of frames it passes in another
  // module (each module has its own copy of the unwinder).
  subhost::reset();
  Call bad = valid_call("mterm", false);
  bad.in[0] = subhost::make(subhost::ClassId::Single, {M, N});
  cleanups = 0;
  const subhost::Outcome through = subhost::call(with_cleanup, 1, bad.in);
  check(through.failed && through.message == "ovra requires that A be a double matrix." &&
            cleanups == 1,
        "ending a call through a frame with a cleanup: got \"" + through.message +
            "\", " + std::to_string(cleanups) + " cleanups");

  // A refused work buffer ends the call inside the solver; the host takes
  // back the buffer delivered before it.
  subhost::reset();
  Call call = valid_call("mterm", false);
  subhost::refuse_malloc(2);
  const subhost::Outcome out = subhost::call(fn, 1, call.in);
  check(out.failed && out.message == "Out of memory.",
        "refused buffer: got \"" + out.message + "\"");
  check(subhost::memory().allocations == 1 && subhost::memory().frees == 0 &&
            subhost::memory().reclaimed == 1,
        "refused buffer: the first buffer was not left to the host");
}

// Ctrl-C at the poll before iteration 5 (libut.dll answers): the call ends
// with the message, x and e hold what 4 iterations give, every block is back.
void check_interrupt(subhost::Gateway fn) {
  for (const char* approach : {"mterm", "hard"}) {
    const std::string what = std::string("Ctrl-C, ") + approach + ": ";
    subhost::reset();
    Call call = valid_call(approach, true);
    call.in[7] = subhost::make_scalar(1e9);
    call.in[8] = subhost::make_scalar(-1);
    subhost::interrupt_at_poll(5);
    const subhost::Outcome out = subhost::call(fn, 1, call.in);
    check(out.failed &&
              out.message == "ovra was interrupted; x and e hold the last finished iteration.",
          what + "got \"" + out.message + "\"");
    check(subhost::interrupt_polls() == 5,
          what + std::to_string(subhost::interrupt_polls()) + " polls");
    check(subhost::memory().frees == subhost::memory().allocations &&
              subhost::memory().reclaimed == 0,
          what + "work memory not given back by the solver");

    std::vector<double> x = call.x0, e = call.e0;
    const std::vector<double> A = subhost::doubles(call.in[0]), y = subhost::doubles(call.in[1]);
    const std::vector<double> lambda2 = {2, 3, 1, 0};
    std::vector<unsigned char> ind(M * K);
    for (std::size_t p = 0; p < ind.size(); ++p) ind[p] = mask_at(p);
    ovracore(A.data(), y.data(), x.data(), e.data(), ind.data(), 0.05,
             lambda2.data(), 4, M, N, K, -1, approach, 0.1, 0);
    check(same_bits(subhost::doubles(call.x), x) && same_bits(subhost::doubles(call.e), e),
          what + "x or e differ from 4 finished iterations");
  }
}

std::string plugin_path() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of("\\/") + 1) + "ovra_mex.mexw64";
}

}  // namespace

// Worker threads under Windows: the plug-in, on a problem large enough for
// the threads that maxNumCompThreads allows, and the solver linked here on
// 1, 3 and 8 threads all give the same bits.
void check_threads(subhost::Gateway fn) {
  const std::uint64_t m = 15000, n = 12, k = 9;
  const std::vector<double> A = random_values(m * n, 11), y = random_values(m * k, 12);
  const std::vector<double> x0(n * k, 0.0), e0(m * k, 0.0);
  std::vector<unsigned char> ind(m * k);
  for (std::size_t p = 0; p < ind.size(); ++p) ind[p] = mask_at(p);
  for (const char* approach : {"mterm", "hard"}) {
    const std::vector<double> lambda2(k, std::string(approach) == "mterm" ? 250 : 0.5);
    const std::string what = std::string(approach) + " on threads: ";
    check(ovra_useful_threads(m, n, k) > 1, what + "the problem is too small for threads");
    std::vector<double> want_x, want_e;
    for (unsigned threads : {1u, 3u, 8u}) {
      std::vector<double> x = x0, e = e0;
      subhost::reset();
      run_twelve(A.data(), y.data(), x.data(), e.data(), ind.data(), 0.05, lambda2.data(), 30,
                   m, n, k, 0, approach, 0.05, 0, threads, nullptr);
      if (threads == 1) {
        want_x = x;
        want_e = e;
      }
      check(same_bits(x, want_x) && same_bits(e, want_e),
            what + std::to_string(threads) + " threads differ from one");
    }
    subhost::reset();
    mxArray* x = subhost::make_double(n, k, x0);
    mxArray* e = subhost::make_double(m, k, e0);
    const subhost::Outcome out = subhost::call(
        fn, 1,
        {subhost::make_double(m, n, A), subhost::make_double(m, k, y), x, e,
         subhost::make_logical(m, k, ind), subhost::make_scalar(0.05),
         subhost::make_double(1, k, lambda2), subhost::make_scalar(30), subhost::make_scalar(0),
         subhost::make_string(approach), subhost::make_scalar(0.05), subhost::make_bool(false)});
    check(!out.failed, what + "call failed: " + out.message);
    check(subhost::called() == std::vector<std::string>{"maxNumCompThreads"},
          what + "the thread count was not asked for");
    check(same_bits(subhost::doubles(x), want_x) && same_bits(subhost::doubles(e), want_e),
          what + "the plug-in differs from the solver on one thread");
    check(subhost::memory().frees == subhost::memory().allocations &&
              subhost::memory().reclaimed == 0,
          what + "host memory not given back");
  }
}

// Many columns under Windows: the plug-in runs by column blocks, with either
// method. It asks maxNumCompThreads once, sets it to 1 for the run and gives
// back the count it read, and its bits are those of the solver linked here
// on one thread.
void check_column_blocks(subhost::Gateway fn) {
  const std::uint64_t m = 40, n = 8, k = 3000;
  const std::vector<double> A = random_values(m * n, 7), y = random_values(m * k, 8);
  const std::vector<std::string> calls = {"maxNumCompThreads", "maxNumCompThreads(1)",
                                          "maxNumCompThreads(4)"};
  for (const bool accelerated : {false, true})
  for (const char* approach : {"mterm", "hard"}) {
    const std::string what = std::string(approach) + (accelerated ? " accelerated" : "") +
                             " by blocks: ";
    const std::vector<double> lambda2(k, std::string(approach) == "mterm" ? 4 : 0.5);
    std::vector<double> xr(n * k, 0.0), er(m * k, 0.0);
    std::vector<unsigned char> ind(m * k, 1);
    subhost::reset();
    if (accelerated)
      run_settings(A.data(), y.data(), xr.data(), er.data(), ind.data(), 0.05, lambda2.data(),
                     20, m, n, k, 0, approach, 0.01, 0, 1,
                     ovra_settings{ovra_method_accelerated, 0}, nullptr);
    else
      run_twelve(A.data(), y.data(), xr.data(), er.data(), ind.data(), 0.05, lambda2.data(),
                   20, m, n, k, 0, approach, 0.01, 0, 1, nullptr);
    subhost::reset();
    mxArray* x = subhost::make_double(n, k, std::vector<double>(n * k, 0.0));
    mxArray* e = subhost::make_double(m, k, std::vector<double>(m * k, 0.0));
    std::vector<const mxArray*> in = {
        subhost::make_double(m, n, A), subhost::make_double(m, k, y), x, e,
        subhost::make_logical(0, 0, {}), subhost::make_scalar(0.05),
        subhost::make_double(1, k, lambda2), subhost::make_scalar(20), subhost::make_scalar(0),
        subhost::make_string(approach), subhost::make_scalar(0.01), subhost::make_bool(false)};
    if (accelerated)
      in.push_back(subhost::make_fields({{"method", subhost::make_string("accelerated")}}));
    const subhost::Outcome out = subhost::call(fn, 1, in);
    check(!out.failed, what + "call failed: " + out.message);
    check(subhost::called() == calls, what + "maxNumCompThreads not asked once, set to 1 and back");
    check(same_bits(subhost::doubles(x), xr) && same_bits(subhost::doubles(e), er),
          what + "the plug-in differs from the solver on one thread");
    check(subhost::memory().frees == subhost::memory().allocations,
          what + "host memory not given back");
  }
}

int main() {
  check_dgemm();
  check_vector_ops();

  const std::string path = plugin_path();
  HMODULE plugin = LoadLibraryA(path.c_str());
  check(plugin != nullptr, "LoadLibrary " + path + ": error " + std::to_string(GetLastError()));
  if (plugin) {
    const auto fn = reinterpret_cast<subhost::Gateway>(
        reinterpret_cast<void*>(GetProcAddress(plugin, "mexFunction")));
    check(fn != nullptr, "mexFunction not exported");
    if (fn) {
      check_failures(fn);
      check_solves(fn);
      check_accelerated(fn);
      check_interrupt(fn);
      check_threads(fn);
      check_column_blocks(fn);
    }
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 && passed > 0 ? 0 : 1;
}
