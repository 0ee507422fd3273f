// The solver iteration against the plain reference loop; its stop rule,
// progress lines and work memory under the substitute host.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "blas.h"
#include "blocks.h"
#include "keepm.h"
#include "ovracore.h"
#include "solver_calls.h"
#include "worker_threads.h"
#include "reference.h"
#include "subhost.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

struct Result {
  std::vector<double> x, e;
};

Result run_core(const ref::Problem& p, unsigned char verbose = 0,
                ovra_report* outcome = nullptr) {
  Result r{p.x, p.e};
  if (outcome)
    run_twelve(p.A.data(), p.y.data(), r.x.data(), r.e.data(), p.ind.data(), p.lambda1,
                 p.lambda2.data(), p.maxiter, p.M, p.N, p.K, p.tol, p.approach.c_str(),
                 p.mi, verbose, 1, outcome);
  else
    ovracore(p.A.data(), p.y.data(), r.x.data(), r.e.data(), p.ind.data(), p.lambda1,
             p.lambda2.data(), p.maxiter, p.M, p.N, p.K, p.tol, p.approach.c_str(), p.mi,
             verbose);
  return r;
}

// The built-in kernels sum in the reference loop's order, so without a BLAS
// the results agree to the bit; a BLAS may sum in another order.
::testing::AssertionResult agree(const std::vector<double>& got, const std::vector<double>& want) {
  if (blas::external) return ref::close(got, want, 1e-10);
  return ref::same_bits(got, want);
}

// A random problem: y a sparse combination of A's columns plus a few large
// errors; the mask excludes about the given share of entries, and excluded
// entries of y may hold NaN or infinity.
ref::Problem random_problem(std::mt19937& rng, std::uint64_t M, std::uint64_t N, std::uint64_t K,
                            const std::string& approach, double excluded) {
  std::uniform_real_distribution<double> u(-1, 1), unit(0, 1);
  ref::Problem p;
  p.M = M, p.N = N, p.K = K;
  p.approach = approach;
  p.A.resize(M * N);
  for (double& a : p.A) a = u(rng);
  std::vector<double> truth(N * K);
  for (double& t : truth) t = unit(rng) < 0.4 ? 3 * u(rng) : 0.0;
  p.y.assign(M * K, 0.0);
  for (std::uint64_t k = 0; k < K; ++k)
    for (std::uint64_t j = 0; j < M; ++j) {
      double s = 0.05 * u(rng);
      for (std::uint64_t i = 0; i < N; ++i) s += p.A[j + i * M] * truth[i + k * N];
      if (unit(rng) < 0.15) s += 10 * u(rng);
      p.y[j + k * M] = s;
    }
  p.x.resize(N * K);
  for (double& x : p.x) x = 0.1 * u(rng);
  p.e.resize(M * K);
  for (double& e : p.e) e = unit(rng) < 0.5 ? (unit(rng) < 0.5 ? 0.0 : -0.0) : 0.1 * u(rng);
  p.ind.resize(M * K);
  const unsigned char on[] = {1, 2, 255};
  for (std::size_t q = 0; q < p.ind.size(); ++q) {
    p.ind[q] = unit(rng) < excluded ? 0 : on[q % 3];
    if (p.ind[q] == 0 && q % 4 == 1) p.y[q] = q % 8 == 1 ? NaN : -Inf;
  }
  double frob = 0;
  for (double a : p.A) frob += a * a;
  p.mi = 0.9 / frob;
  p.lambda1 = 0.05;
  p.lambda2.resize(K);
  const double counts[] = {0, 1, 2, 3.7, double(M) - 1, double(M), NaN, -1};
  const double weights[] = {0.01, 0.1, 0.5, 2, 0, -1, NaN, 0.05};
  for (std::uint64_t k = 0; k < K; ++k)
    p.lambda2[k] = approach == "mterm" ? counts[(k * 5 + 1) % 8] : weights[(k * 3) % 8];
  return p;
}

// A NaN in e at every fifth entry that the mask excludes: it stays there,
// and splits its column for the keep-m rule.
void split_columns_by_nan(ref::Problem& p) {
  for (std::size_t q = 0; q < p.e.size(); q += 5)
    if (p.ind[q] == 0) p.e[q] = NaN;
}

TEST(Solver, MatchesReferenceLoop) {
  struct Case {
    std::uint64_t M, N, K;
    const char* approach;
    double excluded;
    std::int32_t maxiter;
    double tol;
  };
  const std::vector<Case> cases = {
      {7, 5, 3, "mterm", 0.0, 30, 0},     {7, 5, 3, "hard", 0.2, 30, 0},
      {7, 5, 3, "mterm", 0.3, 60, 0.5},   {7, 5, 3, "hard", 0.0, 60, 0.5},
      {1, 1, 1, "mterm", 0.0, 5, 0},      {1, 1, 1, "hard", 0.0, 5, 0},
      {12, 9, 8, "mterm", 0.1, 40, 0},    {9, 12, 8, "hard", 0.1, 40, 0},
      {16, 3, 5, "mterm", 0.5, 25, -1},   {4, 3, 2, "other", 0.25, 1, 1e300},
      {7, 5, 3, "mterm", 1.0, 20, 1e-9},  {7, 5, 3, "hard", 1.0, 20, 1e-9},
      {7, 5, 3, "hard", 0.2, 0, 0},       {7, 5, 3, "mterm", 0.2, -3, 1},
  };
  std::mt19937 rng(2024);
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    for (int trial = 0; trial < 4; ++trial) {
      ref::Problem p = random_problem(rng, c.M, c.N, c.K, c.approach, c.excluded);
      p.maxiter = c.maxiter;
      p.tol = c.tol;
      const ref::Problem before = p;
      const ref::Outcome want = ref::solve(p);
      subhost::reset();
      // Every other trial also asks how the run ended.
      ovra_report outcome = {-1, NaN};
      const Result got = run_core(p, 0, trial % 2 ? &outcome : nullptr);
      ASSERT_TRUE(agree(got.x, want.x)) << "x, case " << n << ", trial " << trial;
      ASSERT_TRUE(agree(got.e, want.e)) << "e, case " << n << ", trial " << trial;
      if (trial % 2) {
        std::vector<double> r(p.M * p.K);
        ref::masked_residual(p, want.x, want.e, r);
        double sum = 0.0;
        for (double v : r) sum = sum + v * v;
        EXPECT_EQ(outcome.iterations, want.iterations) << "case " << n;
        if (want.iterations > 0) {
          EXPECT_EQ(0.5 * sum, want.fvals.back());
        }
        EXPECT_TRUE(agree({outcome.fval}, {0.5 * sum})) << "fval, case " << n;
      }
      // Nothing else the caller owns is written.
      EXPECT_TRUE(ref::same_bits(p.A, before.A) && ref::same_bits(p.y, before.y) &&
                  p.ind == before.ind && ref::same_bits(p.lambda2, before.lambda2));
      // An all-excluded mask makes fval 0: one iteration when tol > 0.
      if (c.excluded == 1.0) {
        EXPECT_EQ(want.iterations, 1);
      }
    }
  }
}

// The iteration as it was first written: every step a pass over the whole
// array, the same BLAS calls, the literal operators, and fval as the plain
// storage-order sum after every iteration.
ref::Outcome solve_unfused(const ref::Problem& p) {
  ref::Outcome out;
  out.x = p.x;
  out.e = p.e;
  const std::uint64_t M = p.M, N = p.N, K = p.K;
  std::vector<double> r(M * K), g(N * K);
  auto residual = [&] {
    blas::gemm('n', 'n', M, K, N, 1.0, p.A.data(), M, out.x.data(), N, 0.0, r.data(), M);
    for (std::uint64_t q = 0; q < M * K; ++q)
      r[q] = p.ind[q] ? (p.y[q] - r[q]) - out.e[q] : 0.0;
  };
  residual();
  for (std::int32_t it = 0; it < p.maxiter; ++it) {
    blas::gemm('t', 'n', N, K, M, 1.0, p.A.data(), M, r.data(), M, 0.0, g.data(), N);
    for (std::uint64_t k = 0; k < K; ++k) blas::axpy(N, p.mi, &g[k * N], &out.x[k * N]);
    ref::soft_literal(out.x.data(), N * K, p.lambda1 * p.mi);
    for (std::uint64_t k = 0; k < K; ++k) blas::axpy(M, p.mi, &r[k * M], &out.e[k * M]);
    if (p.approach == "mterm")
      ref::mterm_literal(out.e.data(), M, K, p.lambda2.data());
    else
      ref::hard_literal(out.e.data(), M, K, p.lambda2.data(), 2 * p.mi);
    residual();
    double sum = 0.0;
    for (double v : r) sum = sum + v * v;
    out.fvals.push_back(0.5 * sum);
    ++out.iterations;
    if (p.tol > 0.5 * sum) break;
  }
  return out;
}

// The column-by-column iteration against the unfused one, to the bit in every
// build (both make the same BLAS calls), on random problems with a mask, NaN
// and infinities where the mask excludes, signed zeros in e, and columns long
// enough for the keep-m-largest rule to find its cut from a sample, some of
// them split by a NaN in e. tol is set to each run's own fval at one
// iteration, and to its neighbours either side, so that the stop test is
// decided at the edge.
TEST(Solver, ColumnwiseMatchesUnfusedIteration) {
  struct Case { std::uint64_t M, N, K; const char* approach; double excluded; };
  const std::vector<Case> cases = {
      {600, 30, 5, "mterm", 0.2}, {600, 30, 5, "hard", 0.2}, {37, 50, 9, "mterm", 0.1},
      {37, 50, 9, "hard", 0.0},   {1030, 8, 3, "mterm", 0.0}, {1030, 8, 3, "hard", 0.5},
  };
  std::mt19937 rng(61);
  for (const Case& c : cases) {
    ref::Problem p = random_problem(rng, c.M, c.N, c.K, c.approach, c.excluded);
    split_columns_by_nan(p);
    p.maxiter = 12;
    p.tol = 0;
    const ref::Outcome full = solve_unfused(p);
    ASSERT_EQ(full.iterations, 12);
    const double at = full.fvals[6];
    for (double tol : {0.0, at, std::nextafter(at, -Inf), std::nextafter(at, Inf), 1e300}) {
      p.tol = tol;
      const ref::Outcome want = solve_unfused(p);
      subhost::reset();
      const Result got = run_core(p);
      const std::string where = std::to_string(c.M) + "x" + std::to_string(c.N) + "x" +
                                std::to_string(c.K) + " " + c.approach + ", tol " + ref::show(tol);
      EXPECT_TRUE(ref::same_bits(got.x, want.x)) << "x, " << where;
      EXPECT_TRUE(ref::same_bits(got.e, want.e)) << "e, " << where;
    }
  }
}

// One run with at most 'threads' threads, on copies of p's x and e: the
// result, how the run ended and what it printed.
struct ThreadedRun {
  Result r;
  ovra_report how;
  std::string console;
};

ThreadedRun run_threads(const ref::Problem& p, unsigned threads, unsigned char verbose) {
  ThreadedRun run{{p.x, p.e}, {-1, NaN}, ""};
  subhost::reset();
  subhost::set_clock(0, CLOCKS_PER_SEC / 8);
  run_twelve(p.A.data(), p.y.data(), run.r.x.data(), run.r.e.data(), p.ind.data(), p.lambda1,
               p.lambda2.data(), p.maxiter, p.M, p.N, p.K, p.tol, p.approach.c_str(), p.mi,
               verbose, threads, &run.how);
  run.console = subhost::console();
  return run;
}

// The thread count changes nothing: the same bits of x and e, the same
// iterations and fval and the same progress lines with 1, 2, 3, 7 and 16
// threads, on problems with a mask, NaN and infinities where it excludes,
// signed zeros in e and NaN that split its columns, counts the keep-m rule
// leaves alone; long columns (sampled cuts, several sum blocks to a column,
// fewer columns than threads, columns long enough for their steps to come
// from the calling thread and sum blocks that straddle them), many short
// ones (one block), and shapes in between. tol at the run's own fval after 6 iterations, and either side of
// it, decides the stop test at the edge. Every host call stays on the
// calling thread, every block goes back, and no thread outlives the call.
TEST(Solver, SameResultForAnyThreadCount) {
  // 'lines': a run of 101 iterations with progress lines as well.
  struct Case { std::uint64_t M, N, K; const char* approach; double excluded; bool lines; };
  const std::vector<Case> cases = {
      {9000, 12, 3, "mterm", 0.2, false}, {9000, 12, 3, "hard", 0.2, false},
      {7, 5, 300, "mterm", 0.1, true},    {7, 5, 300, "hard", 0.1, true},
      {600, 40, 24, "mterm", 0.0, false}, {600, 40, 24, "hard", 0.5, false},
      {20000, 6, 1, "mterm", 0.1, false}, {1030, 30, 17, "hard", 0.0, false},
      {12000, 6, 5, "hard", 0.2, false},  {12000, 6, 5, "mterm", 0.2, false},
  };
  std::mt19937 rng(13);
  for (const Case& c : cases) {
    ref::Problem p = random_problem(rng, c.M, c.N, c.K, c.approach, c.excluded);
    split_columns_by_nan(p);
    p.maxiter = 6;
    p.tol = 0;
    const double at = run_threads(p, 1, 0).how.fval;
    p.maxiter = 12;
    struct Setting { double tol; std::int32_t maxiter; unsigned char verbose; };
    std::vector<Setting> settings = {{0.0, 12, 0}, {at, 12, 0}, {std::nextafter(at, -Inf), 12, 0},
                                     {std::nextafter(at, Inf), 12, 0}};
    if (c.lines) settings.push_back({0.0, 101, 1});
    for (const Setting& s : settings) {
      p.tol = s.tol;
      p.maxiter = s.maxiter;
      const ThreadedRun want = run_threads(p, 1, s.verbose);
      for (unsigned threads : {2u, 3u, 7u, 16u}) {
        const ThreadedRun got = run_threads(p, threads, s.verbose);
        const std::string where = std::to_string(c.M) + "x" + std::to_string(c.N) + "x" +
                                  std::to_string(c.K) + " " + c.approach + ", tol " +
                                  ref::show(s.tol) + ", " + std::to_string(threads) + " threads";
        EXPECT_TRUE(ref::same_bits(got.r.x, want.r.x)) << "x, " << where;
        EXPECT_TRUE(ref::same_bits(got.r.e, want.r.e)) << "e, " << where;
        EXPECT_EQ(got.how.iterations, want.how.iterations) << where;
        EXPECT_TRUE(ref::same_bits(&got.how.fval, &want.how.fval, 1)) << "fval, " << where;
        EXPECT_EQ(got.console, want.console) << where;
        EXPECT_EQ(subhost::foreign_thread_calls(), 0) << where;
        const subhost::Memory& m = subhost::memory();
        EXPECT_EQ(m.frees, m.allocations) << where;
        EXPECT_EQ(m.bad_frees, 0) << where;
        EXPECT_EQ(ref::solver_workers_left(), 0) << where;
      }
    }
  }
}

// Excluded entries add nothing to fval or grad, and their residual is +0.0:
// the step turns a -0.0 of e there into +0.0 and leaves other values alone.
TEST(Solver, ExcludedEntries) {
  ref::Problem p;
  p.M = 3, p.N = 1, p.K = 1;
  p.A = {1, 2, 3};
  p.y = {NaN, 4, -Inf};
  p.ind = {0, 1, 0};
  p.x = {1};
  p.e = {-0.0, 0.5, 7};
  p.lambda1 = 0;
  p.lambda2 = {0};
  p.approach = "hard";
  p.mi = 0.5;
  // fval after one iteration is 0.5 * 2.25^2 = 2.53125, below tol: a second
  // iteration would mean the excluded NaN reached fval.
  p.maxiter = 2;
  p.tol = 2.6;
  ASSERT_EQ(ref::solve(p).iterations, 1);
  subhost::reset();
  const Result got = run_core(p);
  EXPECT_TRUE(ref::same_bits(got.x, {2.5}));
  EXPECT_TRUE(ref::same_bits(got.e, {0.0, 1.25, 7}));
}

// Only the exact text "mterm" selects the keep-m-largest rule.
TEST(Solver, ApproachName) {
  std::mt19937 rng(8);
  ref::Problem p = random_problem(rng, 7, 5, 3, "mterm", 0.1);
  p.lambda2 = {1, 2, 1};
  p.maxiter = 3;
  const ref::Outcome as_mterm = ref::solve(p);
  p.approach = "hard";
  const ref::Outcome as_hard = ref::solve(p);
  ASSERT_FALSE(ref::same_bits(as_mterm.e, as_hard.e));
  struct Case { std::string name; bool mterm; };
  const std::vector<Case> cases = {
      {"mterm", true},  {"Mterm", false}, {"MTERM", false}, {"mterm ", false},
      {" mterm", false}, {"mterms", false}, {"mter", false},  {"", false},
      {"hard", false},
  };
  for (const Case& c : cases) {
    p.approach = c.name;
    subhost::reset();
    const Result got = run_core(p);
    const ref::Outcome& want = c.mterm ? as_mterm : as_hard;
    EXPECT_TRUE(agree(got.x, want.x)) << '"' << c.name << '"';
    EXPECT_TRUE(agree(got.e, want.e)) << '"' << c.name << '"';
    EXPECT_EQ(subhost::memory().allocations, c.mterm ? 3 : 2) << '"' << c.name << '"';
  }
}

// One column: A = 0, y = 3, and a threshold that clears e after every step, so
// that fval stays 4.5 while the soft shrinkage lowers x by exactly 1 per
// iteration.
ref::Problem counter(std::int32_t maxiter, double tol, double e0 = 5) {
  ref::Problem p;
  p.M = p.N = p.K = 1;
  p.A = {0};
  p.y = {3};
  p.x = {1e6};
  p.e = {e0};
  p.ind = {1};
  p.lambda1 = 1;
  p.lambda2 = {1e6};
  p.maxiter = maxiter;
  p.tol = tol;
  p.approach = "hard";
  p.mi = 1;
  return p;
}

int iterations(const Result& r) { return static_cast<int>(1e6 - r.x[0]); }

TEST(Solver, StopRule) {
  struct Case { std::int32_t maxiter; double tol; double e0; int want; };
  const double above = std::nextafter(4.5, Inf);
  const std::vector<Case> cases = {
      {0, 1e300, 5, 0},        {-1, 1e300, 5, 0},   {INT32_MIN, 1e300, 5, 0},
      {1, 1e300, 5, 1},        {1, 0, 5, 1},        {1, NaN, 5, 1},
      {7, 0, 5, 7},            {7, -1, 5, 7},       {7, -Inf, 5, 7},
      {7, NaN, 5, 7},          {7, 4.5, 5, 7},      {7, above, 5, 1},
      {7, Inf, 5, 1},          {250, 0, 5, 250},
      // The starting residual is 0 and is not tested against tol.
      {7, 1, 3, 7},            {7, 5, 3, 1},
  };
  for (const Case& c : cases) {
    const ref::Problem p = counter(c.maxiter, c.tol, c.e0);
    ASSERT_EQ(ref::solve(p).iterations, c.want);
    subhost::reset();
    const Result got = run_core(p);
    EXPECT_EQ(iterations(got), c.want) << "maxiter " << c.maxiter << ", tol " << ref::show(c.tol);
    // Without an iteration e keeps its starting value; after one it is cleared.
    EXPECT_TRUE(ref::same_bits(got.e, {c.want == 0 ? c.e0 : 0.0}));
  }
}

TEST(Solver, NanFvalRunsToMaxiter) {
  ref::Problem p = counter(9, 1e300);
  p.K = 2;
  p.y = {3, NaN};
  p.x = {1e6, 0};
  p.e = {5, 0};
  p.ind = {1, 1};
  p.lambda2 = {1e6, 1e6};
  ASSERT_EQ(ref::solve(p).iterations, 9);
  subhost::reset();
  EXPECT_EQ(iterations(run_core(p)), 9);
}

// No columns: nothing is touched, fval is 0, and one iteration runs when tol > 0.
TEST(Solver, NoColumns) {
  const double A[] = {1, 2, 3, 4, 5, 6};
  for (const char* approach : {"mterm", "hard"})
    for (double tol : {1.0, 0.0}) {
      double y[2] = {7, 7}, x[2] = {8, 8}, e[2] = {9, 9}, l2[1] = {NaN};
      unsigned char ind[2] = {1, 1};
      subhost::reset();
      subhost::set_clock(0, CLOCKS_PER_SEC / 2);
      ovracore(A, y, x, e, ind, 0.5, l2, 101, 3, 2, 0, tol, approach, 0.5, 1);
      EXPECT_TRUE(x[0] == 8 && x[1] == 8 && e[0] == 9 && e[1] == 9 && y[0] == 7) << approach;
      // With tol 0 all 101 iterations run, so the line for index 100 comes.
      EXPECT_EQ(subhost::console(),
                tol > 0 ? "" : "  Iter. 100 / 101, fval = 0.0 (0.5 s)\n") << approach;
      const subhost::Memory& m = subhost::memory();
      ASSERT_GE(m.sizes.size(), 2u);
      EXPECT_EQ(m.sizes[0], 0u);
      EXPECT_EQ(m.sizes[1], 0u);
      EXPECT_EQ(m.allocations, m.frees);
      EXPECT_EQ(m.bad_frees, 0);
    }
}

std::string line(int n, int maxiter, double fval, double seconds) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "  Iter. %d / %d, fval = %.1f (%.1f s)\n", n, maxiter, fval, seconds);
  return buf;
}

// The host calls of the progress machinery, in order.
std::vector<std::string> progress_calls() {
  std::vector<std::string> calls;
  for (const std::string& s : subhost::log())
    if (s == "clock" || s == "mexPrintf" || s == "mexEvalString") calls.push_back(s);
  return calls;
}

TEST(Solver, ProgressLines) {
  struct Case { std::int32_t maxiter; std::vector<int> lines; };
  const std::vector<Case> cases = {
      {-3, {}}, {0, {}}, {1, {}}, {100, {}}, {101, {100}}, {200, {100}},
      {201, {100, 200}}, {1000, {100, 200, 300, 400, 500, 600, 700, 800, 900}},
  };
  for (const Case& c : cases)
    for (unsigned char verbose : {1, 7}) {
      subhost::reset();
      subhost::set_clock(1000, CLOCKS_PER_SEC * 3 / 2);
      const Result got = run_core(counter(c.maxiter, 0), verbose);
      EXPECT_EQ(iterations(got), c.maxiter > 0 ? c.maxiter : 0);
      std::string text;
      std::vector<std::string> calls = {"clock"};
      for (int n : c.lines) {
        text += line(n, c.maxiter, 4.5, 1.5);
        calls.insert(calls.end(), {"clock", "mexPrintf", "mexEvalString", "clock"});
      }
      EXPECT_EQ(subhost::console(), text) << "maxiter " << c.maxiter;
      EXPECT_EQ(subhost::commands(), std::vector<std::string>(c.lines.size(), "drawnow;"));
      EXPECT_EQ(subhost::clock_reads(), 1 + 2 * static_cast<int>(c.lines.size()));
      EXPECT_EQ(progress_calls(), calls) << "maxiter " << c.maxiter;
    }
  // Silent: no output and no clock reads at all.
  subhost::reset();
  subhost::set_clock(0, 1);
  EXPECT_EQ(iterations(run_core(counter(1000, 0), 0)), 1000);
  EXPECT_EQ(subhost::console(), "");
  EXPECT_TRUE(subhost::commands().empty());
  EXPECT_EQ(subhost::clock_reads(), 0);
}

// A run whose fval falls at every iteration, stopped by tol at index 200:
// the line for index 200 still comes, then the solver returns.
TEST(Solver, ProgressLineOfTheLastIteration) {
  ref::Problem p;
  p.M = p.N = p.K = 1;
  p.A = {1};
  p.y = {0};
  p.x = {1000};
  p.e = {0};
  p.ind = {1};
  p.lambda1 = 1;
  p.lambda2 = {1e12};
  p.maxiter = 1000;
  p.tol = 0;
  p.approach = "hard";
  p.mi = 1.0 / 1024;
  const ref::Outcome full = ref::solve(p);
  for (int n = 1; n <= 201; ++n) ASSERT_LT(full.fvals[n], full.fvals[n - 1]);
  p.tol = full.fvals[199];
  const ref::Outcome want = ref::solve(p);
  ASSERT_EQ(want.iterations, 201);

  subhost::reset();
  subhost::set_clock(0, CLOCKS_PER_SEC / 4);
  const Result got = run_core(p, 1);
  EXPECT_TRUE(agree(got.x, want.x));
  EXPECT_EQ(subhost::console(),
            line(100, 1000, want.fvals[100], 0.25) + line(200, 1000, want.fvals[200], 0.25));
  EXPECT_EQ(subhost::clock_reads(), 5);
  EXPECT_EQ(subhost::commands().size(), 2u);
}

// Work memory: taken once up front, resid first, and all given back before
// the return, however many iterations run.
TEST(Solver, WorkMemory) {
  std::mt19937 rng(4);
  for (const char* approach : {"mterm", "hard"})
    for (std::int32_t maxiter : {0, 1, 150}) {
      ref::Problem p = random_problem(rng, 7, 5, 3, approach, 0.1);
      p.maxiter = maxiter;
      p.tol = 0;
      subhost::reset();
      subhost::set_clock(0, 1);
      run_core(p, 1);
      const bool mterm = std::string(approach) == "mterm";
      const int blocks = mterm ? 3 : 2;
      const subhost::Memory& m = subhost::memory();
      EXPECT_EQ(m.allocations, blocks) << approach << ", maxiter " << maxiter;
      EXPECT_EQ(m.frees, blocks);
      EXPECT_EQ(m.bad_frees, 0);
      ASSERT_EQ(m.sizes.size(), static_cast<std::size_t>(blocks));
      EXPECT_EQ(m.sizes[0], 7u * 3 * 8);  // resid
      EXPECT_EQ(m.sizes[1], 5u * 3 * 8);  // grad
      if (mterm) {
        EXPECT_GE(m.sizes[2], 7u * (8 + 4));
      }
      // Given back in the order taken: resid first.
      EXPECT_EQ(m.freed, m.sizes);
      // Every block is taken before the first clock read and given back after
      // the last progress line.
      std::vector<std::string> seq;
      for (const std::string& s : subhost::log())
        if (s == "mxMalloc" || s == "mxFree" || s == "clock" || s == "mexPrintf") seq.push_back(s);
      std::vector<std::string> want(blocks, "mxMalloc");
      want.push_back("clock");
      if (maxiter > 100) want.insert(want.end(), {"clock", "mexPrintf", "clock"});
      want.insert(want.end(), blocks, "mxFree");
      EXPECT_EQ(seq, want) << approach << ", maxiter " << maxiter;
    }
}

// A refused block ends the call before x or e is written, and before any
// worker thread starts (the workers' block comes last). With 12 columns on 3
// threads, the workers' block also holds the second e of the residual pass
// that steps e.
TEST(Solver, RefusedWorkMemory) {
  struct Case { const char* approach; unsigned threads; int nth; bool ends; std::uint64_t K; };
  const std::vector<Case> cases = {
      {"hard", 1, 1, true, 3},   {"hard", 1, 2, true, 3},   {"hard", 1, 3, false, 3},
      {"mterm", 1, 1, true, 3},  {"mterm", 1, 2, true, 3},  {"mterm", 1, 3, true, 3},
      {"mterm", 1, 4, false, 3}, {"hard", 3, 2, true, 3},   {"hard", 3, 3, true, 3},
      {"hard", 3, 4, false, 3},  {"mterm", 3, 3, true, 3},  {"mterm", 3, 4, true, 3},
      {"mterm", 3, 5, false, 3}, {"hard", 3, 3, true, 12},  {"hard", 3, 4, false, 12},
      {"mterm", 3, 4, true, 12}, {"mterm", 3, 5, false, 12},
  };
  std::mt19937 rng(6);
  for (const Case& c : cases) {
    ref::Problem p = random_problem(rng, 7, 5, c.K, c.approach, 0.1);
    p.maxiter = 10;
    Result r{p.x, p.e};
    subhost::reset();
    subhost::refuse_malloc(c.nth);
    bool ended = false;
    try {
      run_twelve(p.A.data(), p.y.data(), r.x.data(), r.e.data(), p.ind.data(), p.lambda1,
                   p.lambda2.data(), p.maxiter, p.M, p.N, p.K, p.tol, p.approach.c_str(), p.mi,
                   0, c.threads, nullptr);
    } catch (const subhost::Ended&) {
      ended = true;
    }
    const std::string what = std::string(c.approach) + ", " + std::to_string(c.K) + " columns, " +
                             std::to_string(c.threads) + " threads, refused block " +
                             std::to_string(c.nth);
    EXPECT_EQ(ended, c.ends) << what;
    EXPECT_EQ(ref::solver_workers_left(), 0) << what;
    if (c.ends) {
      EXPECT_TRUE(ref::same_bits(r.x, p.x)) << what;
      EXPECT_TRUE(ref::same_bits(r.e, p.e)) << what;
      EXPECT_EQ(subhost::memory().allocations, c.nth - 1) << what;
    } else {
      const ref::Outcome want = ref::solve(p);
      EXPECT_TRUE(agree(r.x, want.x));
      EXPECT_TRUE(agree(r.e, want.e));
    }
  }
  subhost::reset();
}

// Where it can, and there are at least as many columns as BLAS threads, the
// solver holds the BLAS at one thread for each pass that makes the column
// steps (one per iteration, and one more per iteration where the residual
// pass steps e), gives back the count it had after each, and leaves a BLAS
// of one thread alone. The results do not change.
TEST(Solver, BlasHeldAtOneThreadForTheSteps) {
  struct Case { std::uint64_t K; unsigned threads; int count; int holds; };
  const std::vector<Case> cases = {
      {8, 1, 4, 5},  {8, 3, 4, 5},  {3, 3, 2, 5},  {12, 3, 4, 10},
      {3, 1, 4, 0},  {3, 3, 4, 0},  {12, 3, 1, 0}, {12, 1, 0, 0}};
  std::mt19937 rng(21);
  for (const char* approach : {"hard", "mterm"})
    for (const Case& c : cases) {
      ref::Problem p = random_problem(rng, 40, 6, c.K, approach, 0.1);
      p.maxiter = 5;
      p.tol = 0;
      const ThreadedRun want = run_threads(p, c.threads, 0);
      ref::fake_blas_count = c.count;
      ref::fake_blas_sets.clear();
      offer_blas_each_step(ref::fake_blas_get, ref::fake_blas_set);
      const ThreadedRun got = run_threads(p, c.threads, 0);
      offer_blas_each_step(nullptr, nullptr);
      std::vector<int> sets;
      for (int h = 0; h < c.holds; ++h) sets.insert(sets.end(), {1, c.count});
      const std::string what = std::string(approach) + ", " + std::to_string(c.K) + " columns, " +
                               std::to_string(c.threads) + " threads, BLAS count " +
                               std::to_string(c.count);
      EXPECT_EQ(ref::fake_blas_sets, sets) << what;
      EXPECT_EQ(ref::fake_blas_count, c.count) << what;
      EXPECT_TRUE(ref::same_bits(got.r.x, want.r.x)) << what;
      EXPECT_TRUE(ref::same_bits(got.r.e, want.r.e)) << what;
    }
}

TEST(Solver, Norm) {
  const double v[] = {3, 4};
  EXPECT_EQ(norm(v, 2, 1), 25.0);
  EXPECT_EQ(norm(v, 1, 2), 25.0);
  // No elements: +0.0.
  for (auto shape : {std::make_pair(0, 2), std::make_pair(2, 0), std::make_pair(0, 0)}) {
    const double got = norm(v, shape.first, shape.second);
    EXPECT_TRUE(ref::same_bits(&got, std::vector<double>{0.0}.data(), 1));
  }
  // One accumulator in storage order: 1 + 1e16 loses the 1, 1 + 1 + 1e16 does not.
  const double w[] = {1, 1e8, 1, 0};
  EXPECT_EQ(norm(w, 2, 2), 1e16);
  EXPECT_EQ(norm(w, 4, 1), 1e16);
  const double w2[] = {1, 1, 1e8, 0};
  EXPECT_EQ(norm(w2, 2, 2), 1e16 + 2);
  EXPECT_TRUE(std::isnan(norm(std::vector<double>{1, NaN}.data(), 1, 2)));
  // Random arrays, to the bit against the plain sum.
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<double> a(7 * 5);
    for (double& x : a) x = u(rng);
    double sum = 0.0;
    for (double x : a) sum = sum + x * x;
    const double got = norm(a.data(), 7, 5);
    EXPECT_TRUE(ref::same_bits(&got, &sum, 1));
  }
}

// Holds a fake BLAS of 'count' threads for runs by column blocks while it
// lives, with no sets recorded yet.
struct BlockBlas {
  explicit BlockBlas(int count) {
    ref::fake_blas_count = count;
    ref::fake_blas_sets.clear();
    offer_blas_for_blocks(ref::fake_blas_get, ref::fake_blas_set);
  }
  ~BlockBlas() { offer_blas_for_blocks(nullptr, nullptr); }
};

// The sets of a run that holds the BLAS, and holds it again after each of
// 'lines' progress lines, or of one that does not hold it.
std::vector<int> one_hold(bool held, int count, int lines = 0) {
  std::vector<int> sets;
  for (int i = 0; held && i <= lines; ++i) sets.insert(sets.end(), {1, count});
  return sets;
}

// A sweep runs every block once. Each part starts on its own run of the
// blocks; a part held up on its first block has the rest of its run taken
// by the others.
TEST(Solver, SweepRunsEveryBlockOnceAndSharesAHeldUpPart) {
  struct Record {
    std::atomic<int> runs[70];
    std::atomic<int> by[70];
    std::atomic<unsigned> parts{0};
  };
  const blocks::Cut cut = {70 * 3 - 1, 3, 70};
  for (unsigned parts : {1u, 4u, 7u}) {
    Record rec;
    for (int b = 0; b < 70; ++b) {
      rec.runs[b] = 0;
      rec.by[b] = -1;
    }
    blocks::Sweep sweep;
    sweep.cut = cut;
    sweep.context = &rec;
    sweep.task = [](void* context, unsigned part, std::uint64_t b, std::uint64_t k0,
                    std::uint64_t k1) {
      Record& r = *static_cast<Record*>(context);
      EXPECT_EQ(k0, b * 3);
      EXPECT_EQ(k1, b == 69 ? 209u : b * 3 + 3);
      // Part 1 waits on the first block it runs, long enough for the
      // others to be through with theirs.
      if (part == 1 && r.runs[b].load() == 0 && b == 70 / r.parts.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      r.runs[b].fetch_add(1);
      r.by[b].store(static_cast<int>(part));
    };
    std::vector<char> block(crew_bytes(parts));
    Crew* crew = parts > 1 ? crew_start(block.data(), parts) : nullptr;
    // The parts the crew has: one task a part tells it.
    crew_task count = [](void* context, unsigned, unsigned n) {
      static_cast<Record*>(context)->parts.store(n);
    };
    if (crew)
      crew_run(crew, count, &rec);
    else
      rec.parts = 1;
    const unsigned have = rec.parts.load();
    blocks::sweep_blocks(crew, sweep);
    if (crew) crew_join(crew);
    int taken_from_held = 0;
    for (unsigned b = 0; b < 70; ++b) {
      EXPECT_EQ(rec.runs[b].load(), 1) << parts << " parts, block " << b;
      if (have > 1 && b > 70 / have && b < 140 / have && rec.by[b].load() != 1) ++taken_from_held;
    }
    if (have > 1) {
      EXPECT_GT(taken_from_held, 0) << have << " parts";
    }
  }
}

// Runs by column blocks: with a BLAS of c threads that the solver may hold,
// a run of c threads or more (and 64 blocks, four for each of 16 threads)
// goes by blocks, holds the BLAS at one thread for the whole run (giving it
// its count back around each progress line) and gives it back its count;
// fewer threads keep to the whole-array products.
// The same bits of x and e, iterations, fval and progress lines for 2, 3, 7
// and 16 threads in the mode; across the switch (against one thread) too
// where the BLAS rounds each column alike whatever the column count. Blocks
// narrower at the end, a mask, NaN, signed zeros, counts the keep-m rule
// leaves alone; tol at the edge of the stop test. The work memory is the
// residual and one block whose size grows only by a gradient block and the
// keep-m scratch for each thread.
TEST(Solver, ColumnBlocksSameResultForAnyThreadCount) {
  struct Case { std::uint64_t M, N, K; const char* approach; double excluded; };
  const std::vector<Case> cases = {
      {12, 5, 2100, "mterm", 0.1}, {12, 5, 2100, "hard", 0.1}, {33, 4, 2048, "mterm", 0.3}};
  std::mt19937 rng(19);
  for (const Case& c : cases) {
    ref::Problem p = random_problem(rng, c.M, c.N, c.K, c.approach, c.excluded);
    split_columns_by_nan(p);
    const blocks::Cut cut = blocks::cut_columns(c.M, c.N, c.K);
    ASSERT_EQ(cut.count, 64u);
    p.maxiter = 6;
    p.tol = 0;
    const double at = run_threads(p, 1, 0).how.fval;
    struct Setting { double tol; std::int32_t maxiter; unsigned char verbose; };
    const std::vector<Setting> settings = {
        {0.0, 12, 0}, {at, 12, 0}, {std::nextafter(at, -Inf), 12, 0},
        {std::nextafter(at, Inf), 12, 0}, {0.0, 101, 1}};
    // A BLAS of 4 threads: the switch into the mode, at the edge only.
    for (int count : {2, 4})
      for (const Setting& s : settings) {
        if (count == 4 && (s.verbose || s.tol == 0.0)) continue;
        const BlockBlas held(count);
        p.tol = s.tol;
        p.maxiter = s.maxiter;
        const ThreadedRun want = run_threads(p, 1, s.verbose);
        EXPECT_TRUE(ref::fake_blas_sets.empty());
        ThreadedRun first{};
        bool have_first = false;
        for (unsigned threads : {2u, 3u, 7u, 16u}) {
          ref::fake_blas_sets.clear();
          const ThreadedRun got = run_threads(p, threads, s.verbose);
          const bool by_blocks = threads >= static_cast<unsigned>(count);
          const std::string where = std::to_string(c.M) + "x" + std::to_string(c.N) + "x" +
                                    std::to_string(c.K) + " " + c.approach + ", tol " +
                                    ref::show(s.tol) + ", BLAS " + std::to_string(count) +
                                    ", " + std::to_string(threads) + " threads";
          EXPECT_EQ(ref::fake_blas_sets, one_hold(by_blocks, count, s.maxiter > 100))
              << where;
          EXPECT_EQ(ref::fake_blas_count, count) << where;
          const subhost::Memory& m = subhost::memory();
          if (by_blocks) {
            const std::uint64_t per_thread =
                8 * c.N * cut.width + keepm::keep_scratch_bytes(c.M) + 1024;
            EXPECT_EQ(m.sizes.size(), 2u) << where;
            EXPECT_EQ(m.sizes.at(0), 8 * c.M * c.K) << where;
            EXPECT_LE(m.sizes.at(1), 16 * c.K + 8 * cut.count + threads * per_thread + 4096)
                << where;
          }
          if (by_blocks && !have_first) {
            first = got;
            have_first = true;
          }
          const std::vector<const ThreadedRun*> against = {
              by_blocks ? &first : &want, ref::columns_round_alike() ? &want : nullptr};
          for (const ThreadedRun* w : against) {
            if (!w) continue;
            EXPECT_TRUE(ref::same_bits(got.r.x, w->r.x)) << "x, " << where;
            EXPECT_TRUE(ref::same_bits(got.r.e, w->r.e)) << "e, " << where;
            EXPECT_EQ(got.how.iterations, w->how.iterations) << where;
            EXPECT_TRUE(ref::same_bits(&got.how.fval, &w->how.fval, 1)) << "fval, " << where;
            EXPECT_EQ(got.console, w->console) << where;
          }
          EXPECT_EQ(subhost::foreign_thread_calls(), 0) << where;
          EXPECT_EQ(m.frees, m.allocations) << where;
          EXPECT_EQ(m.bad_frees, 0) << where;
          EXPECT_EQ(ref::solver_workers_left(), 0) << where;
        }
        EXPECT_TRUE(have_first);
      }
  }
}

// A run by blocks gives the BLAS back its count on every way out: at its
// end, and after a Ctrl-C, where x and e hold the last finished iteration
// and every block goes back first; a refused block ends the call before
// the BLAS is held or x and e are written. No BLAS to hold: no blocks.
TEST(Solver, ColumnBlocksGiveTheBlasBack) {
  struct Case { int poll, refused, count; bool held; };
  const std::vector<Case> cases = {{0, 0, 8, true},  {1, 0, 8, true},  {4, 0, 8, true},
                                   {4, 0, 1, false}, {0, 1, 8, false}, {0, 2, 8, false},
                                   {0, 0, 0, false}};
  std::mt19937 rng(23);
  for (const char* approach : {"hard", "mterm"})
    for (const Case& c : cases) {
      ref::Problem p = random_problem(rng, 10, 4, 2048, approach, 0.1);
      p.maxiter = 9;
      p.tol = 0;
      const BlockBlas held(c.count);
      ref::Problem finished = p;
      finished.maxiter = c.poll > 0 ? c.poll - 1 : p.maxiter;
      const Result want = finished.maxiter > 0 ? run_threads(finished, 8, 0).r : Result{p.x, p.e};
      ref::fake_blas_sets.clear();
      Result got{p.x, p.e};
      subhost::reset();
      subhost::interrupt_at_poll(c.poll);
      subhost::refuse_malloc(c.refused);
      bool ended = false;
      try {
        run_twelve(p.A.data(), p.y.data(), got.x.data(), got.e.data(), p.ind.data(),
                     p.lambda1, p.lambda2.data(), p.maxiter, p.M, p.N, p.K, p.tol,
                     p.approach.c_str(), p.mi, 0, 8, nullptr);
      } catch (const subhost::Ended&) {
        ended = true;
      }
      const std::string where = std::string(approach) + ", poll " + std::to_string(c.poll) +
                                ", refused " + std::to_string(c.refused) + ", BLAS " +
                                std::to_string(c.count);
      EXPECT_EQ(ended, c.poll > 0 || c.refused > 0) << where;
      EXPECT_EQ(ref::fake_blas_sets, one_hold(c.held, c.count))
          << where;
      EXPECT_EQ(ref::fake_blas_count, c.count) << where;
      EXPECT_EQ(ref::solver_workers_left(), 0) << where;
      // The host reclaims what a refused call took.
      const subhost::Memory& m = subhost::memory();
      if (c.refused) {
        EXPECT_TRUE(ref::same_bits(got.x, p.x)) << where;
        EXPECT_TRUE(ref::same_bits(got.e, p.e)) << where;
      } else {
        EXPECT_EQ(m.frees, m.allocations) << where;
        EXPECT_TRUE(ref::same_bits(got.x, want.x)) << where;
        EXPECT_TRUE(ref::same_bits(got.e, want.e)) << where;
      }
    }
  subhost::reset();
}

// Where tol cannot stop the run, each sweep takes every block through
// several iterations: the same bits of x and e, iterations, fval and
// progress lines as one iteration a sweep (a tol above 0 that the run never
// meets), with sweeps cut short by a progress line and by maxiter; and a
// Ctrl-C after one poll for each iteration, wherever it falls in a sweep,
// leaves the last finished iteration.
TEST(Solver, ColumnBlocksSeveralIterationsASweep) {
  std::mt19937 rng(31);
  struct Setting { std::int32_t maxiter; unsigned char verbose; int poll; };
  const std::vector<Setting> settings = {{3, 0, 0}, {12, 0, 0}, {205, 1, 0}, {20, 0, 11},
                                         {20, 0, 9}, {20, 0, 1}};
  for (const char* approach : {"hard", "mterm"}) {
    ref::Problem p = random_problem(rng, 12, 5, 2100, approach, 0.1);
    split_columns_by_nan(p);
    ASSERT_GT(blocks::sweep_rounds(p.M, p.N, p.K), 1);
    const BlockBlas held(2);
    for (const Setting& s : settings)
      for (unsigned threads : {3u, 16u}) {
        p.maxiter = s.maxiter;
        std::vector<ThreadedRun> runs;
        std::vector<int> polls;
        for (double tol : {0.0, 0x1p-1000}) {
          p.tol = tol;
          subhost::reset();
          subhost::interrupt_at_poll(s.poll);
          ThreadedRun run{{p.x, p.e}, {-1, NaN}, ""};
          subhost::set_clock(0, CLOCKS_PER_SEC / 8);
          try {
            run_twelve(p.A.data(), p.y.data(), run.r.x.data(), run.r.e.data(), p.ind.data(),
                         p.lambda1, p.lambda2.data(), p.maxiter, p.M, p.N, p.K, p.tol,
                         p.approach.c_str(), p.mi, s.verbose, threads, &run.how);
          } catch (const subhost::Ended&) {
          }
          run.console = subhost::console();
          runs.push_back(run);
          polls.push_back(subhost::interrupt_polls());
          EXPECT_EQ(ref::solver_workers_left(), 0);
        }
        const std::string where = std::string(approach) + ", maxiter " +
                                  std::to_string(s.maxiter) + ", poll " +
                                  std::to_string(s.poll) + ", " + std::to_string(threads) +
                                  " threads";
        EXPECT_TRUE(ref::same_bits(runs[0].r.x, runs[1].r.x)) << "x, " << where;
        EXPECT_TRUE(ref::same_bits(runs[0].r.e, runs[1].r.e)) << "e, " << where;
        EXPECT_EQ(runs[0].how.iterations, runs[1].how.iterations) << where;
        EXPECT_TRUE(ref::same_bits(&runs[0].how.fval, &runs[1].how.fval, 1)) << where;
        EXPECT_EQ(runs[0].console, runs[1].console) << where;
        EXPECT_EQ(polls[0], s.poll ? s.poll : s.maxiter) << where;
        EXPECT_EQ(polls[1], polls[0]) << where;
        if (s.poll) {
          ref::Problem finished = p;
          finished.maxiter = s.poll - 1;
          const ThreadedRun want = run_threads(finished, threads, 0);
          EXPECT_TRUE(ref::same_bits(runs[0].r.x, want.r.x)) << "x, " << where;
          EXPECT_TRUE(ref::same_bits(runs[0].r.e, want.r.e)) << "e, " << where;
        }
        if (s.verbose) {
          EXPECT_NE(runs[0].console, "") << where;
        }
      }
  }
  subhost::reset();
}

}  // namespace
