// The MATLAB plug-in for 64-bit Linux, loaded as the host loads it (dlopen,
// then mexFunction) and run through the substitute host's shared libmx.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ovracore.h"
#include "../random_data.h"
#include "subhost.h"

namespace {

subhost::Gateway load_plugin() {
  static void* handle = dlopen(OVRA_MEXA64_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  return reinterpret_cast<subhost::Gateway>(dlsym(handle, "mexFunction"));
}

std::vector<double> random_values(std::size_t n, unsigned seed) {
  return ref::normal_values(n, seed);
}

TEST(Mexa64, ExportsOnlyTheEntryPoint) {
  void* handle = dlopen(OVRA_MEXA64_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_NE(dlsym(handle, "mexFunction"), nullptr);
  EXPECT_EQ(dlsym(handle, "ovracore"), nullptr);
  EXPECT_EQ(dlsym(handle, "checkmatrix"), nullptr);
}

const std::uint64_t M = 9, N = 6, K = 4;
const std::vector<double> kLambda2 = {2, 3, 1, 0};

// One call of the loaded plug-in with x = 0 and e = 0 (maxiter and tol as
// given, Ctrl-C armed at the poll numbered 'poll'), and the bits of x and e
// against the solver linked here run for 'iterations' with the same tol.
// 'polls' receives the number of the plug-in's Ctrl-C polls.
subhost::Outcome against_core(subhost::Gateway fn, const char* approach, double maxiter,
                              double tol, int poll, std::int32_t iterations,
                              int* polls, int nlhs = 1) {
  const auto A = random_values(M * N, 1), y = random_values(M * K, 2);
  subhost::reset();
  mxArray* x = subhost::make_double(N, K, std::vector<double>(N * K, 0.0));
  mxArray* e = subhost::make_double(M, K, std::vector<double>(M * K, 0.0));
  subhost::interrupt_at_poll(poll);
  const subhost::Outcome out = subhost::call(
      fn, nlhs,
      {subhost::make_double(M, N, A), subhost::make_double(M, K, y), x, e,
       subhost::make_logical(0, 0, {}), subhost::make_scalar(0.05),
       subhost::make_double(1, K, kLambda2), subhost::make_scalar(maxiter),
       subhost::make_scalar(tol), subhost::make_string(approach),
       subhost::make_scalar(0.1), subhost::make_bool(false)});
  *polls = subhost::interrupt_polls();

  std::vector<double> xr(N * K, 0.0), er(M * K, 0.0);
  std::vector<unsigned char> ind(M * K, 1);
  ovra_outcome how = {0, 0.0};
  ovracore_run(A.data(), y.data(), xr.data(), er.data(), ind.data(), 0.05,
               kLambda2.data(), iterations, M, N, K, tol, approach, 0.1, 0, 1, &how);
  // A second output: the iterations run and the final fval.
  if (nlhs == 2 && !out.failed) {
    const std::vector<double> want = {double(how.iterations), how.fval};
    EXPECT_EQ(subhost::dims(out.plhs.at(1)), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(0, std::memcmp(subhost::doubles(out.plhs[1]).data(), want.data(), 16));
  }
  EXPECT_EQ(0, std::memcmp(subhost::doubles(x).data(), xr.data(), 8 * xr.size())) << approach;
  EXPECT_EQ(0, std::memcmp(subhost::doubles(e).data(), er.data(), 8 * er.size())) << approach;
  EXPECT_EQ(subhost::memory().bad_frees, 0);
  EXPECT_EQ(subhost::memory().reclaimed, 0);
  if (!out.failed) {
    EXPECT_EQ(out.plhs.at(0), x);
  }
  return out;
}

// The loaded plug-in gives the same bits as the solver linked here, which
// calls the same ILP64 BLAS.
TEST(Mexa64, SolvesAsTheCoreDoes) {
  subhost::Gateway fn = load_plugin();
  ASSERT_NE(fn, nullptr) << dlerror();
  for (const char* approach : {"mterm", "hard"}) {
    int polls = 0;
    for (int nlhs : {1, 2}) {
      const subhost::Outcome out = against_core(fn, approach, 50, 1e-12, 0, 50, &polls, nlhs);
      EXPECT_FALSE(out.failed) << out.message;
    }
  }
}

// Ctrl-C at the poll before iteration 5: the call ends with the message and
// x and e hold what 4 iterations of the linked solver give.
TEST(Mexa64, CtrlCLeavesTheLastFinishedIteration) {
  subhost::Gateway fn = load_plugin();
  ASSERT_NE(fn, nullptr) << dlerror();
  for (const char* approach : {"mterm", "hard"}) {
    int polls = 0;
    const subhost::Outcome out = against_core(fn, approach, 1e9, -1, 5, 4, &polls);
    EXPECT_TRUE(out.failed) << approach;
    EXPECT_EQ(out.message, "ovra was interrupted; x and e hold the last finished iteration.");
    EXPECT_EQ(polls, 5);
    EXPECT_EQ(subhost::memory().frees, subhost::memory().allocations);
  }
}

// A problem large enough for worker threads: the plug-in asks for the
// thread count, runs its threads (bound to their first glibc versions) and
// gives the same bits as the solver linked here on one thread.
TEST(Mexa64, SolvesOnThreadsAsTheCoreDoes) {
  subhost::Gateway fn = load_plugin();
  ASSERT_NE(fn, nullptr) << dlerror();
  const std::uint64_t m = 20000, n = 10, k = 8;
  ASSERT_GT(ovra_useful_threads(m, n, k), 1u);
  const auto A = random_values(m * n, 5), y = random_values(m * k, 6);
  for (const char* approach : {"mterm", "hard"}) {
    const std::vector<double> lambda2(k, std::string(approach) == "mterm" ? 300 : 0.5);
    std::vector<double> xr(n * k, 0.0), er(m * k, 0.0);
    std::vector<unsigned char> ind(m * k, 1);
    subhost::reset();
    ovracore_run(A.data(), y.data(), xr.data(), er.data(), ind.data(), 0.05, lambda2.data(), 30,
                 m, n, k, 0, approach, 0.05, 0, 1, nullptr);
    subhost::reset();
    mxArray* x = subhost::make_double(n, k, std::vector<double>(n * k, 0.0));
    mxArray* e = subhost::make_double(m, k, std::vector<double>(m * k, 0.0));
    const subhost::Outcome out = subhost::call(
        fn, 1,
        {subhost::make_double(m, n, A), subhost::make_double(m, k, y), x, e,
         subhost::make_logical(0, 0, {}), subhost::make_scalar(0.05),
         subhost::make_double(1, k, lambda2), subhost::make_scalar(30), subhost::make_scalar(0),
         subhost::make_string(approach), subhost::make_scalar(0.05), subhost::make_bool(false)});
    EXPECT_FALSE(out.failed) << out.message;
    EXPECT_EQ(subhost::called(), std::vector<std::string>{"maxNumCompThreads"});
    EXPECT_EQ(0, std::memcmp(subhost::doubles(x).data(), xr.data(), 8 * xr.size())) << approach;
    EXPECT_EQ(0, std::memcmp(subhost::doubles(e).data(), er.data(), 8 * er.size())) << approach;
    EXPECT_EQ(subhost::memory().frees, subhost::memory().allocations);
    EXPECT_EQ(subhost::foreign_thread_calls(), 0);
  }
}

TEST(Mexa64, ReportsValidationFailures) {
  subhost::Gateway fn = load_plugin();
  ASSERT_NE(fn, nullptr) << dlerror();
  subhost::reset();
  std::vector<const mxArray*> in(12, subhost::make_scalar(1));
  in[0] = subhost::make(subhost::ClassId::Double, {2, 2}, true);
  const subhost::Outcome out = subhost::call(fn, 1, in);
  EXPECT_TRUE(out.failed);
  EXPECT_EQ(out.message, "ovra requires that A be a double matrix.");
}

}  // namespace
