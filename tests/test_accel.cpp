// The iteration with settings against a plain reference loop: momentum on x
// and e with the "mono" restart, the objective, the stops on convergence and
// divergence, the same bits for any thread count, Ctrl-C and refused work
// memory; and its plain method against the twelve-input iteration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "blas.h"
#include "blocks.h"
#include "ovracore.h"
#include "solver_calls.h"
#include "reference.h"
#include "subhost.h"
#include "worker_threads.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// The sum of squares of a residual of columns of M entries as the
// objective adds them: each column in pieces of 4096 entries in order, each
// piece summed in eight interleaved lanes over its whole groups of eight, the
// lanes combined pairwise, then its last entries one by one; the pieces
// added into the column's sum, the columns' sums added in order.
double lane_sum(const std::vector<double>& r, std::size_t M) {
  double total = 0.0;
  for (std::size_t k = 0; k * M < r.size(); ++k) {
    double column = 0.0;
    for (std::size_t i = 0; i < M; i += 4096) {
      const std::size_t at = k * M + i, n = std::min<std::size_t>(4096, M - i);
      double lane[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      std::size_t p = 0;
      for (; p + 8 <= n; p += 8)
        for (int l = 0; l < 8; ++l) lane[l] = lane[l] + r[at + p + l] * r[at + p + l];
      double tail = 0.0;
      for (; p < n; ++p) tail = tail + r[at + p] * r[at + p];
      const double even = (lane[0] + lane[2]) + (lane[4] + lane[6]);
      const double odd = (lane[1] + lane[3]) + (lane[5] + lane[7]);
      column = column + ((even + odd) + tail);
    }
    total = total + column;
  }
  return total;
}

// lambda1 * sum|x| (each column in order, then the columns in order) and,
// under the threshold rule, the positive weights times the nonzeros of e.
double penalty(const ref::Problem& p, const std::vector<double>& x, const std::vector<double>& e) {
  double x_abs = 0.0, weighted = 0.0;
  for (std::uint64_t k = 0; k < p.K; ++k) {
    double column = 0.0;
    for (std::uint64_t i = 0; i < p.N; ++i) column = column + std::fabs(x[k * p.N + i]);
    x_abs = x_abs + column;
    double nnz = 0;
    for (std::uint64_t j = 0; j < p.M; ++j) nnz += e[k * p.M + j] != 0.0;
    if (p.approach != "mterm" && p.lambda2[k] > 0 && nnz > 0)
      weighted = weighted + p.lambda2[k] * nnz;
  }
  return p.lambda1 * x_abs + weighted;
}

struct Accel {
  std::vector<double> x, e;
  ovra_report report;
};

// The iteration with settings, step by step: F of every step from the lane
// sum; a momentum step that does not lower F (or leave it) is refused and
// the momentum starts again; a plain step whose F is not finite, or above a
// thousand times the least F seen (the start's included), stops the run,
// which then returns the point of that least F.
Accel solve_reference(const ref::Problem& p, bool accelerated, double reltol) {
  const std::uint64_t M = p.M, N = p.N, K = p.K;
  Accel out{p.x, p.e, {0, 0.0, 0.0, 0, NaN, ovra_stop_maxiter}};
  std::vector<double>& x = out.x;
  std::vector<double>& e = out.e;
  std::vector<double> r(M * K), x_before = x, e_before = e, r_before(M * K), g(N * K);
  ref::masked_residual(p, x, e, r);
  double F = 0.5 * lane_sum(r, M) + penalty(p, x, e);
  double t = 1.0, least = F;
  std::vector<double> x_least = x, e_least = e, r_least = r;
  ovra_report& rep = out.report;
  if (p.maxiter > 0 && !std::isfinite(F)) rep.stop = ovra_stop_diverged;
  while (p.maxiter > 0 && rep.stop == ovra_stop_maxiter) {
    const double t_next = accelerated ? 0.5 * (1.0 + std::sqrt(1.0 + 4.0 * t * t)) : 1.0;
    const double beta = accelerated ? (t - 1.0) / t_next : 0.0;
    std::vector<double> xs = x, es = e, rs = r;
    if (beta != 0.0) {
      for (std::size_t q = 0; q < xs.size(); ++q) xs[q] = x[q] + beta * (x[q] - x_before[q]);
      for (std::size_t q = 0; q < es.size(); ++q) es[q] = e[q] + beta * (e[q] - e_before[q]);
      for (std::size_t q = 0; q < rs.size(); ++q) rs[q] = r[q] + beta * (r[q] - r_before[q]);
    }
    for (std::uint64_t k = 0; k < K; ++k)
      for (std::uint64_t i = 0; i < N; ++i)
        g[k * N + i] = ref::dot_blocked(&p.A[i * M], &rs[k * M], M);
    if (p.mi != 0.0) {
      for (std::size_t q = 0; q < xs.size(); ++q) xs[q] = xs[q] + p.mi * g[q];
      for (std::size_t q = 0; q < es.size(); ++q) es[q] = es[q] + p.mi * rs[q];
    }
    ref::soft_literal(xs.data(), N * K, p.lambda1 * p.mi);
    if (p.approach == "mterm")
      ref::mterm_literal(es.data(), M, K, p.lambda2.data());
    else
      ref::hard_literal(es.data(), M, K, p.lambda2.data(), 2 * p.mi);
    std::vector<double> rn(M * K);
    ref::masked_residual(p, xs, es, rn);
    const double F_step = 0.5 * lane_sum(rn, M) + penalty(p, xs, es);
    const double change = std::fabs(F - F_step);
    rep.relchange = change == 0.0 ? 0.0 : change / std::fabs(F);
    ++rep.iterations;
    if (beta != 0.0 && !(F_step <= F)) {
      ++rep.restarts;
      t = 1.0;
    } else if (!std::isfinite(F_step) || F_step > 1000.0 * std::fabs(least)) {
      rep.stop = ovra_stop_diverged;
      x = x_least, e = e_least, r = r_least;
    } else {
      x_before = x, e_before = e, r_before = r;
      x = xs, e = es, r = rn;
      F = F_step;
      t = t_next;
      if (F <= least) least = F, x_least = x, e_least = e, r_least = r;
      double sum = 0.0;
      for (double v : r) sum = sum + v * v;
      if (p.tol > 0.5 * sum)
        rep.stop = ovra_stop_tol;
      else if (rep.relchange < reltol)
        rep.stop = ovra_stop_converged;
    }
    if (rep.iterations >= p.maxiter) break;
  }
  double sum = 0.0;
  for (double v : r) sum = sum + v * v;
  rep.fval = 0.5 * sum;
  rep.objective = rep.fval + penalty(p, x, e);
  return out;
}

Accel run_solve(const ref::Problem& p, bool accelerated, double reltol, unsigned threads = 1,
                unsigned char verbose = 0) {
  Accel out{p.x, p.e, {-1, NaN, NaN, -1, NaN, ovra_stop_maxiter}};
  const ovra_settings s = {accelerated ? ovra_method_accelerated : ovra_method_plain, reltol};
  run_settings(p.A.data(), p.y.data(), out.x.data(), out.e.data(), p.ind.data(), p.lambda1,
                 p.lambda2.data(), p.maxiter, p.M, p.N, p.K, p.tol, p.approach.c_str(), p.mi,
                 verbose, threads, s, &out.report);
  return out;
}

// Without a BLAS the products sum in the reference's order, so the bits
// agree; a BLAS may sum in another order.
::testing::AssertionResult agree(const std::vector<double>& got, const std::vector<double>& want) {
  if (blas::external) return ref::close(got, want, 1e-9);
  return ref::same_bits(got, want);
}

// A problem with coherent columns of A (momentum pays and overshoots), y a
// sparse combination of them plus outliers, a mask that leaves out about the
// given share with NaN and infinities of y where it does, and the step
// 'scale' times 1/(||A||_F^2 + 1), below 1/||[A I]||^2 for a scale below 1.
ref::Problem problem(std::mt19937& rng, std::uint64_t M, std::uint64_t N, std::uint64_t K,
                     const std::string& approach, double excluded, double scale = 0.9) {
  std::uniform_real_distribution<double> u(-1, 1), unit(0, 1);
  ref::Problem p;
  p.M = M, p.N = N, p.K = K;
  p.approach = approach;
  p.A.resize(M * N);
  for (std::uint64_t i = 0; i < N; ++i)
    for (std::uint64_t j = 0; j < M; ++j)
      p.A[i * M + j] = std::sin(0.3 * double(j) * (1.0 + 0.05 * double(i))) + 0.3 * u(rng);
  p.y.assign(M * K, 0.0);
  for (std::uint64_t k = 0; k < K; ++k)
    for (std::uint64_t j = 0; j < M; ++j) {
      double s = 0.05 * u(rng);
      for (std::uint64_t i = 0; i < N; i += 3) s += p.A[i * M + j] * u(rng);
      if (unit(rng) < 0.1) s += 8 * u(rng);
      p.y[k * M + j] = s;
    }
  p.x.assign(N * K, 0.0);
  p.e.assign(M * K, 0.0);
  for (std::size_t q = 0; q < p.e.size(); q += 7) p.e[q] = q % 2 ? -0.0 : 0.1 * u(rng);
  p.ind.resize(M * K);
  for (std::size_t q = 0; q < p.ind.size(); ++q) {
    p.ind[q] = unit(rng) < excluded ? 0 : 1 + q % 3;
    if (p.ind[q] == 0 && q % 4 == 1) p.y[q] = q % 8 == 1 ? NaN : -HUGE_VAL;
  }
  double frob = 0;
  for (double a : p.A) frob += a * a;
  p.mi = scale / (frob + 1.0);
  p.lambda1 = 0.02;
  const double counts[] = {1, 2, 3.7, double(M) - 1, double(M), 0};
  const double weights[] = {0.01, 0.1, 0.5, 0, -1, NaN};
  for (std::uint64_t k = 0; k < K; ++k)
    p.lambda2.push_back(approach == "mterm" ? counts[k % 6] : weights[k % 6]);
  p.tol = 0;
  return p;
}

// The largest eigenvalue of A'A, by power iteration.
double largest_eigenvalue(const ref::Problem& p) {
  std::vector<double> v(p.N, 1.0), w(p.M);
  double lambda = 0.0;
  for (int it = 0; it < 200; ++it) {
    for (std::uint64_t j = 0; j < p.M; ++j) {
      w[j] = 0.0;
      for (std::uint64_t i = 0; i < p.N; ++i) w[j] += p.A[i * p.M + j] * v[i];
    }
    double norm = 0.0;
    for (std::uint64_t i = 0; i < p.N; ++i) {
      v[i] = 0.0;
      for (std::uint64_t j = 0; j < p.M; ++j) v[i] += p.A[i * p.M + j] * w[j];
      norm += v[i] * v[i];
    }
    norm = std::sqrt(norm);
    for (double& a : v) a /= norm;
    lambda = norm;
  }
  return lambda;
}

std::string shape(const ref::Problem& p) {
  return std::to_string(p.M) + "x" + std::to_string(p.N) + "x" + std::to_string(p.K) + " " +
         p.approach;
}

void expect_same_report(const ovra_report& got, const ovra_report& want, const std::string& what) {
  EXPECT_EQ(got.iterations, want.iterations) << what;
  EXPECT_EQ(got.restarts, want.restarts) << what;
  EXPECT_EQ(got.stop, want.stop) << what;
  EXPECT_TRUE(agree({got.fval, got.objective, got.relchange},
                    {want.fval, want.objective, want.relchange}))
      << what;
}

// Against the reference loop, both methods: momentum steps refused and
// counted, the stops on tol, on convergence and at maxiter, masks with NaN
// and infinities where they exclude, weights the threshold rule ignores and
// counts the keep-m rule leaves alone.
TEST(Accelerated, MatchesReferenceLoop) {
  struct Case {
    std::uint64_t M, N, K;
    const char* approach;
    double excluded;
    bool accelerated;
    std::int32_t maxiter;
    double tol, reltol;
    ovra_stop stop;
  };
  const std::vector<Case> cases = {
      {30, 12, 6, "mterm", 0.1, true, 150, 0, 0, ovra_stop_maxiter},
      {30, 12, 6, "hard", 0.1, true, 150, 0, 0, ovra_stop_maxiter},
      {30, 12, 6, "mterm", 0.0, true, 3000, 0, 1e-9, ovra_stop_converged},
      {30, 12, 6, "hard", 0.3, true, 3000, 0, 1e-9, ovra_stop_converged},
      {30, 12, 6, "hard", 0.3, false, 3000, 0, 1e-4, ovra_stop_converged},
      {30, 12, 6, "mterm", 0.0, false, 40, 0, 0, ovra_stop_maxiter},
      {30, 12, 6, "mterm", 0.2, true, 500, 1e300, 0, ovra_stop_tol},
      {1, 1, 1, "hard", 0.0, true, 20, 0, 0, ovra_stop_maxiter},
      {9, 14, 3, "other", 1.0, true, 30, 0, 1e-12, ovra_stop_converged},
      {9, 14, 3, "mterm", 0.0, true, 0, 0, 0, ovra_stop_maxiter},
      {9, 14, 3, "mterm", 0.0, true, -4, 0, 1, ovra_stop_maxiter},
  };
  std::mt19937 rng(18);
  int restarted = 0;
  for (const Case& c : cases) {
    ref::Problem p = problem(rng, c.M, c.N, c.K, c.approach, c.excluded);
    p.maxiter = c.maxiter;
    p.tol = c.tol;
    const Accel want = solve_reference(p, c.accelerated, c.reltol);
    subhost::reset();
    const Accel got = run_solve(p, c.accelerated, c.reltol);
    const std::string what = shape(p) + (c.accelerated ? " accelerated" : " plain") +
                             ", maxiter " + std::to_string(c.maxiter);
    EXPECT_EQ(want.report.stop, c.stop) << what;
    EXPECT_TRUE(agree(got.x, want.x)) << "x, " << what;
    EXPECT_TRUE(agree(got.e, want.e)) << "e, " << what;
    expect_same_report(got.report, want.report, what);
    if (!c.accelerated) {
      EXPECT_EQ(got.report.restarts, 0) << what;
    }
    if (c.maxiter <= 0) {
      EXPECT_EQ(got.report.iterations, 0);
      EXPECT_TRUE(std::isnan(got.report.relchange));
    }
    if (c.stop == ovra_stop_converged) {
      EXPECT_LT(got.report.relchange, c.reltol) << what;
    }
    restarted += got.report.restarts > 0;
    const subhost::Memory& m = subhost::memory();
    EXPECT_EQ(m.frees, m.allocations) << what;
  }
  // Refusals happen in these runs, so that their handling is tested above.
  EXPECT_GE(restarted, 3);
}

// The accelerated method gets further in the same iterations on a problem
// where plain steps crawl.
TEST(Accelerated, LowerObjectiveThanPlainInTheSameIterations) {
  std::mt19937 rng(5);
  for (const char* approach : {"mterm", "hard"}) {
    ref::Problem p = problem(rng, 60, 20, 4, approach, 0.1);
    p.maxiter = 300;
    const Accel plain = run_solve(p, false, 0), fast = run_solve(p, true, 0);
    EXPECT_LT(fast.report.objective, plain.report.objective) << approach;
  }
}

// Without reltol the plain method is the twelve-input iteration, to the bit,
// on one thread and on several.
TEST(Accelerated, PlainMethodIsTheTwelveInputIteration) {
  std::mt19937 rng(7);
  for (const char* approach : {"mterm", "hard"})
    for (unsigned threads : {1u, 3u})
      for (double tol : {0.0, 1e300}) {
        ref::Problem p = problem(rng, 700, 20, 24, approach, 0.2);
        p.maxiter = 30;
        p.tol = tol;
        std::vector<double> x = p.x, e = p.e;
        ovra_report how = {-1, NaN};
        run_twelve(p.A.data(), p.y.data(), x.data(), e.data(), p.ind.data(), p.lambda1,
                     p.lambda2.data(), p.maxiter, p.M, p.N, p.K, p.tol, p.approach.c_str(), p.mi,
                     0, threads, &how);
        const Accel got = run_solve(p, false, 0, threads);
        const std::string what = std::string(approach) + ", " + std::to_string(threads) + " threads";
        EXPECT_TRUE(ref::same_bits(got.x, x)) << what;
        EXPECT_TRUE(ref::same_bits(got.e, e)) << what;
        EXPECT_EQ(got.report.iterations, how.iterations) << what;
        EXPECT_TRUE(ref::same_bits(&got.report.fval, &how.fval, 1)) << what;
        EXPECT_EQ(got.report.stop, tol > 0 ? ovra_stop_tol : ovra_stop_maxiter) << what;
      }
}

// The same bits of x and e, the same report and the same progress lines for
// 1, 2, 3, 7 and 16 threads, with restarts and the stop on convergence
// among them; long columns with several sum blocks each, many short ones,
// and shapes in between. Progress lines change no bit either.
TEST(Accelerated, SameResultForAnyThreadCount) {
  // 'lines': with progress lines as well.
  struct Case {
    std::uint64_t M, N, K;
    const char* approach;
    std::int32_t maxiter;
    double reltol;
    bool lines;
  };
  const std::vector<Case> cases = {
      {9000, 12, 3, "mterm", 25, 0, false}, {9000, 12, 3, "hard", 25, 0, false},
      {7, 5, 300, "mterm", 110, 0, true},   {7, 5, 300, "hard", 40, 1e-7, false},
      {600, 40, 24, "mterm", 25, 0, false}, {1030, 30, 17, "hard", 60, 1e-4, false},
  };
  std::mt19937 rng(13);
  for (const Case& c : cases) {
    ref::Problem p = problem(rng, c.M, c.N, c.K, c.approach, 0.15);
    p.maxiter = c.maxiter;
    for (unsigned char verbose : {0, 1}) {
      if (verbose && !c.lines) continue;
      subhost::reset();
      subhost::set_clock(0, CLOCKS_PER_SEC / 8);
      const Accel want = run_solve(p, true, c.reltol, 1, verbose);
      const std::string want_console = subhost::console();
      if (verbose) {
        const Accel quiet = run_solve(p, true, c.reltol, 1, 0);
        EXPECT_TRUE(ref::same_bits(quiet.x, want.x)) << shape(p);
        EXPECT_TRUE(ref::same_bits(quiet.e, want.e)) << shape(p);
      }
      for (unsigned threads : {2u, 3u, 7u, 16u}) {
        subhost::reset();
        subhost::set_clock(0, CLOCKS_PER_SEC / 8);
        const Accel got = run_solve(p, true, c.reltol, threads, verbose);
        const std::string what = shape(p) + ", " + std::to_string(threads) + " threads";
        EXPECT_TRUE(ref::same_bits(got.x, want.x)) << "x, " << what;
        EXPECT_TRUE(ref::same_bits(got.e, want.e)) << "e, " << what;
        EXPECT_EQ(got.report.iterations, want.report.iterations) << what;
        EXPECT_EQ(got.report.restarts, want.report.restarts) << what;
        EXPECT_EQ(got.report.stop, want.report.stop) << what;
        EXPECT_TRUE(ref::same_bits({got.report.fval, got.report.objective, got.report.relchange},
                                   {want.report.fval, want.report.objective,
                                    want.report.relchange}))
            << what;
        EXPECT_EQ(subhost::console(), want_console) << what;
        EXPECT_EQ(subhost::foreign_thread_calls(), 0) << what;
        const subhost::Memory& m = subhost::memory();
        EXPECT_EQ(m.frees, m.allocations) << what;
        EXPECT_EQ(m.bad_frees, 0) << what;
        EXPECT_EQ(ref::solver_workers_left(), 0) << what;
      }
    }
  }
}

// Runs by column blocks (64 blocks, a BLAS of 2 threads that the solver may
// hold): both methods, with restarts, the stop on convergence, progress
// lines and a Ctrl-C, give the same bits, report and lines for 2, 3, 7 and
// 16 threads. The objective comes from the same lane sums as the
// whole-array steps', so under a BLAS that rounds each column alike
// whatever the column count they are those of one thread's whole-array run
// too. The BLAS is held once a run, again after each progress line, and
// has its count back after the call however it ends.
TEST(Accelerated, ColumnBlocksSameResultForAnyThreadCount) {
  struct Case {
    std::uint64_t M, N, K;
    const char* approach;
    bool accelerated;
    std::int32_t maxiter;
    double reltol;
    unsigned char verbose;
    int poll;
  };
  const std::vector<Case> cases = {
      {12, 5, 2100, "mterm", true, 110, 0, 1, 0}, {12, 5, 2100, "hard", true, 40, 1e-6, 0, 0},
      {33, 4, 2048, "hard", false, 30, 1e-5, 0, 0}, {12, 5, 2100, "mterm", true, 40, 0, 0, 7}};
  std::mt19937 rng(29);
  offer_blas_for_blocks(ref::fake_blas_get, ref::fake_blas_set);
  for (const Case& c : cases) {
    ref::Problem p = problem(rng, c.M, c.N, c.K, c.approach, 0.15);
    p.maxiter = c.maxiter;
    // One thread: the whole-array steps; with a Ctrl-C, the accepted point
    // of the iterations before it.
    ref::Problem finished = p;
    if (c.poll) finished.maxiter = c.poll - 1;
    ref::fake_blas_count = 2;
    ref::fake_blas_sets.clear();
    subhost::reset();
    subhost::set_clock(0, CLOCKS_PER_SEC / 8);
    const Accel want = run_solve(finished, c.accelerated, c.reltol, 1, c.verbose);
    const std::string want_console = subhost::console();
    EXPECT_TRUE(ref::fake_blas_sets.empty());
    Accel first{};
    std::string first_console;
    for (unsigned threads : {2u, 3u, 7u, 16u}) {
      ref::fake_blas_sets.clear();
      subhost::reset();
      subhost::set_clock(0, CLOCKS_PER_SEC / 8);
      subhost::interrupt_at_poll(c.poll);
      Accel got{p.x, p.e, {-1, NaN, NaN, -1, NaN, ovra_stop_maxiter}};
      bool ended = false;
      try {
        got = run_solve(p, c.accelerated, c.reltol, threads, c.verbose);
      } catch (const subhost::Ended&) {
        ended = true;
      }
      const std::string what = shape(p) + ", " + std::to_string(threads) + " threads";
      EXPECT_EQ(ended, c.poll > 0) << what;
      std::vector<int> sets;
      const int lines = c.verbose ? (p.maxiter + 99) / 100 : 0;
      for (int line = 0; line <= lines; ++line) sets.insert(sets.end(), {1, 2});
      EXPECT_EQ(ref::fake_blas_sets, sets) << what;
      EXPECT_EQ(ref::fake_blas_count, 2) << what;
      if (threads == 2) {
        first = got;
        first_console = subhost::console();
      }
      for (const Accel* w : {static_cast<const Accel*>(&first), ref::columns_round_alike() ? &want : nullptr}) {
        if (!w || ended) continue;
        EXPECT_TRUE(ref::same_bits(got.x, w->x)) << "x, " << what;
        EXPECT_TRUE(ref::same_bits(got.e, w->e)) << "e, " << what;
        EXPECT_EQ(got.report.iterations, w->report.iterations) << what;
        EXPECT_EQ(got.report.restarts, w->report.restarts) << what;
        EXPECT_EQ(got.report.stop, w->report.stop) << what;
        EXPECT_TRUE(ref::same_bits({got.report.fval, got.report.objective, got.report.relchange},
                                   {w->report.fval, w->report.objective, w->report.relchange}))
            << what;
      }
      EXPECT_EQ(subhost::console(), first_console) << what;
      if (ref::columns_round_alike()) {
        EXPECT_EQ(subhost::console(), want_console) << what;
      }
      EXPECT_EQ(subhost::foreign_thread_calls(), 0) << what;
      const subhost::Memory& m = subhost::memory();
      EXPECT_EQ(m.frees, m.allocations) << what;
      EXPECT_EQ(ref::solver_workers_left(), 0) << what;
    }
  }
  offer_blas_for_blocks(nullptr, nullptr);
}

// By column blocks with tol 0, a sweep takes each block through several
// steps as if each were accepted, and drops those after the first refused
// one (or the one that stops the run), with either method: the same bits, report and progress lines as one step a sweep (a tol
// above 0 that is never met), with refusals, the stop on convergence and on
// divergence inside a sweep, and a Ctrl-C at a poll inside or across one,
// which leaves the accepted point of the iterations before it, or comes
// after the stop.
TEST(Accelerated, ColumnBlocksGoAheadWithTheSameBits) {
  struct Case {
    const char* approach;
    std::int32_t maxiter;
    double reltol, scale;
    unsigned char verbose;
    int poll;
    bool accelerated;
  };
  const std::vector<Case> cases = {
      {"mterm", 60, 0, 0.9, 0, 0, true},     {"hard", 60, 0, 0.9, 0, 0, true},
      {"hard", 2000, 1e-7, 0.9, 0, 0, true}, {"mterm", 2000, 1e-6, 0.9, 0, 0, true},
      {"hard", 205, 0, 0.9, 1, 0, true},     {"mterm", 300, 0, 12.0, 0, 0, true},
      {"hard", 60, 0, 0.9, 0, 5, true},      {"mterm", 60, 0, 0.9, 0, 20, true},
      {"hard", 60, 0, 0.9, 0, 0, false},     {"mterm", 2000, 1e-6, 0.9, 0, 0, false},
      {"hard", 205, 0, 0.9, 1, 0, false},    {"mterm", 60, 0, 0.9, 0, 20, false},
  };
  std::mt19937 rng(41);
  offer_blas_for_blocks(ref::fake_blas_get, ref::fake_blas_set);
  ref::fake_blas_count = 2;
  // A run of p on three threads with a Ctrl-C at this poll; whether the
  // call ended through the host's interrupt goes to *ended.
  auto run_ahead = [](const ref::Problem& p, const Case& c, unsigned char verbose, int poll,
                      bool* ended) {
    subhost::reset();
    subhost::set_clock(0, CLOCKS_PER_SEC / 8);
    subhost::interrupt_at_poll(poll);
    Accel got{p.x, p.e, {-1, NaN, NaN, -1, NaN, ovra_stop_maxiter}};
    *ended = false;
    try {
      run_settings(p.A.data(), p.y.data(), got.x.data(), got.e.data(), p.ind.data(),
                     p.lambda1, p.lambda2.data(), p.maxiter, p.M, p.N, p.K, p.tol, c.approach,
                     p.mi, verbose, 3,
                     ovra_settings{c.accelerated ? ovra_method_accelerated : ovra_method_plain, c.reltol},
                     &got.report);
    } catch (const subhost::Ended&) {
      *ended = true;
    }
    return got;
  };
  int restarted = 0, converged = 0, diverged = 0, asked_ahead = 0;
  for (const Case& c : cases) {
    ref::Problem p = problem(rng, 12, 5, 2100, c.approach, 0.15, c.scale);
    ASSERT_GT(blocks::sweep_rounds(p.M, p.N, p.K), 1);
    p.maxiter = c.maxiter;
    std::vector<Accel> runs;
    std::vector<std::string> consoles;
    std::vector<int> polls;
    for (double tol : {0.0, 0x1p-1000}) {
      p.tol = tol;
      bool ended;
      runs.push_back(run_ahead(p, c, c.verbose, c.poll, &ended));
      consoles.push_back(subhost::console());
      polls.push_back(subhost::interrupt_polls());
      EXPECT_EQ(ref::solver_workers_left(), 0);
      const subhost::Memory& m = subhost::memory();
      EXPECT_EQ(m.frees, m.allocations);
    }
    const std::string what = std::string(c.accelerated ? "accelerated, " : "plain, ") + c.approach + ", maxiter " +
                             std::to_string(c.maxiter) + ", poll " + std::to_string(c.poll);
    EXPECT_TRUE(ref::same_bits(runs[0].x, runs[1].x)) << "x, " << what;
    EXPECT_TRUE(ref::same_bits(runs[0].e, runs[1].e)) << "e, " << what;
    const ovra_report &a = runs[0].report, &b = runs[1].report;
    EXPECT_EQ(a.iterations, b.iterations) << what;
    EXPECT_EQ(a.restarts, b.restarts) << what;
    EXPECT_EQ(a.stop, b.stop) << what;
    EXPECT_TRUE(ref::same_bits({a.fval, a.objective, a.relchange},
                               {b.fval, b.objective, b.relchange}))
        << what;
    EXPECT_EQ(consoles[0], consoles[1]) << what;
    if (c.verbose) {
      EXPECT_NE(consoles[0], "") << what;
    }
    if (c.poll) {
      EXPECT_EQ(polls[0], c.poll) << what;
      EXPECT_EQ(polls[1], c.poll) << what;
      ref::Problem finished = p;
      finished.maxiter = c.poll - 1;
      finished.tol = 0;
      const Accel want = run_solve(finished, c.accelerated, c.reltol, 3);
      EXPECT_TRUE(ref::same_bits(runs[0].x, want.x)) << "x, " << what;
      EXPECT_TRUE(ref::same_bits(runs[0].e, want.e)) << "e, " << what;
    }
    restarted += a.restarts > 0;
    converged += a.stop == ovra_stop_converged && a.iterations % 8 != 0;
    diverged += a.stop == ovra_stop_diverged;
    if (a.stop == ovra_stop_converged) {
      // A Ctrl-C at the poll after the iteration that stops the run: where
      // the sweep asked it ahead of the stop, the call ends as interrupted,
      // the point of the stopped run in x and e.
      p.tol = 0;
      bool ended;
      const Accel cut = run_ahead(p, c, 0, a.iterations + 1, &ended);
      EXPECT_EQ(ended, subhost::interrupt_polls() > a.iterations) << what;
      EXPECT_TRUE(ref::same_bits(cut.x, runs[0].x)) << "x, " << what;
      EXPECT_TRUE(ref::same_bits(cut.e, runs[0].e)) << "e, " << what;
      EXPECT_EQ(ref::solver_workers_left(), 0) << what;
      asked_ahead += ended;
    }
  }
  // Refusals, and stops that come inside a sweep, happen in these runs.
  EXPECT_GE(restarted, 3);
  EXPECT_GE(converged, 1);
  EXPECT_GE(asked_ahead, 1);
  EXPECT_EQ(diverged, 1);
  offer_blas_for_blocks(nullptr, nullptr);
  subhost::reset();
}

// Under every model of x (the soft rule, x >= 0, the simplex, weights by
// row, lambda1 per column) a gaptol above 0 that never holds cuts the sweeps
// by blocks for its checks, which the polls asked ahead of a stop show, and
// keeps the bits of the run without checks; its gap is a number.
TEST(Accelerated, ChecksUnderEveryModelKeepTheBits) {
  std::mt19937 rng(43);
  offer_blas_for_blocks(ref::fake_blas_get, ref::fake_blas_set);
  ref::fake_blas_count = 2;
  ref::Problem p = problem(rng, 12, 5, 2100, "hard", 0.15);
  ASSERT_GT(blocks::sweep_rounds(p.M, p.N, p.K), 1);
  p.maxiter = 600;
  const std::vector<double> weights = {1.0, 0.5, 0.0, 2.0, 1.0};
  const std::vector<double> by_column(p.K, 0.03);
  struct Model { const char* name; ovra_x_rule rule; const double* weights; const double* columns; };
  const Model models[] = {{"soft", ovra_x_soft, nullptr, nullptr},
                          {"nonnegative", ovra_x_nonnegative, nullptr, nullptr},
                          {"simplex", ovra_x_simplex, nullptr, nullptr},
                          {"weights", ovra_x_soft, weights.data(), nullptr},
                          {"lambda1 per column", ovra_x_soft, nullptr, by_column.data()}};
  for (const Model& m : models) {
    int cut = 0;
    for (double reltol : {1e-3, 5e-4, 2e-4}) {
      ovra_problem pb = problem_of(p.A.data(), p.y.data(), p.ind.data(), p.lambda1,
                                   p.lambda2.data(), p.M, p.N, p.K, "hard", p.mi);
      pb.x_rule = m.rule, pb.weights = m.weights, pb.lambda1_columns = m.columns;
      Accel runs[2];
      int polls[2];
      for (int g = 0; g < 2; ++g) {
        subhost::reset();
        ovra_settings st{ovra_method_plain, reltol};
        st.gaptol = g ? 1e-300 : 0.0;
        runs[g] = Accel{p.x, p.e, {}};
        ovra_solve(pb, ovra_point{runs[g].x.data(), runs[g].e.data()},
                   settings_of(st, p.maxiter, 0.0, 0, 3, true), test_host(), &runs[g].report);
        polls[g] = subhost::interrupt_polls();
      }
      const std::string what = std::string(m.name) + ", reltol " + std::to_string(reltol);
      ASSERT_EQ(runs[0].report.stop, ovra_stop_converged) << what;
      EXPECT_TRUE(ref::same_bits(runs[0].x, runs[1].x)) << "x, " << what;
      EXPECT_TRUE(ref::same_bits(runs[0].e, runs[1].e)) << "e, " << what;
      EXPECT_EQ(runs[0].report.iterations, runs[1].report.iterations) << what;
      EXPECT_EQ(runs[0].report.stop, runs[1].report.stop) << what;
      cut += polls[0] != polls[1];
      EXPECT_FALSE(std::isnan(runs[1].report.gap)) << what;
    }
    EXPECT_GE(cut, 1) << m.name;
  }
  offer_blas_for_blocks(nullptr, nullptr);
  subhost::reset();
}

// A step ten times 1/||[A I]||^2: both methods stop as diverged and return the
// point of the least F seen, whose F is finite; a start whose F is not a number
// stops before the first iteration with x and e as they were.
TEST(Accelerated, DivergingRunStops) {
  std::mt19937 rng(3);
  for (const char* approach : {"mterm", "hard"})
    for (bool accelerated : {false, true}) {
      ref::Problem p = problem(rng, 40, 15, 5, approach, 0.1);
      p.mi = 10.0 / (largest_eigenvalue(p) + 1.0);
      p.maxiter = 5000;
      const Accel want = solve_reference(p, accelerated, 0);
      const Accel got = run_solve(p, accelerated, 0, 3);
      const std::string what = std::string(approach) + (accelerated ? " accelerated" : " plain");
      EXPECT_EQ(got.report.stop, ovra_stop_diverged) << what;
      EXPECT_LT(got.report.iterations, 200) << what;
      EXPECT_TRUE(std::isfinite(got.report.objective)) << what;
      for (double v : got.x) ASSERT_TRUE(std::isfinite(v)) << what;
      EXPECT_TRUE(agree(got.x, want.x)) << what;
      EXPECT_TRUE(agree(got.e, want.e)) << what;
      expect_same_report(got.report, want.report, what);

      // A step far too large from zeros and from a good warm start: the
      // point returned is the one of the least F seen, the start's
      // included, so its F is no larger than the start's.
      ref::Problem start = p;
      start.mi = 0.9 / (largest_eigenvalue(p) + 1.0);
      start.maxiter = 2000;
      const Accel warm = run_solve(start, true, 0);
      for (bool warmed : {false, true})
        for (double scale : {2.5, 100.0, 1e6}) {
          ref::Problem q = p;
          if (warmed) q.x = warm.x, q.e = warm.e;
          q.mi = scale / (largest_eigenvalue(p) + 1.0);
          q.maxiter = 0;
          const double F_start = run_solve(q, accelerated, 0).report.objective;
          q.maxiter = 5000;
          const Accel far = run_solve(q, accelerated, 0, 3);
          const std::string how = what + ", " + std::to_string(scale) + " times the safe step" +
                                  (warmed ? " from a warm start" : " from zeros");
          EXPECT_EQ(far.report.stop, ovra_stop_diverged) << how;
          EXPECT_LE(far.report.objective, F_start * (1 + 1e-12)) << how;
          // A BLAS's rounding grows without bound along a diverging run.
          if (blas::external) continue;
          const Accel far_want = solve_reference(q, accelerated, 0);
          EXPECT_TRUE(agree(far.x, far_want.x)) << how;
          EXPECT_TRUE(agree(far.e, far_want.e)) << how;
          expect_same_report(far.report, far_want.report, how);
        }

      p.lambda1 = NaN;
      const Accel nan_start = run_solve(p, accelerated, 0, 3);
      EXPECT_EQ(nan_start.report.stop, ovra_stop_diverged) << what;
      EXPECT_EQ(nan_start.report.iterations, 0) << what;
      EXPECT_TRUE(ref::same_bits(nan_start.x, p.x) && ref::same_bits(nan_start.e, p.e)) << what;
    }
}

// The progress lines of a run with settings: one after every 100
// iterations and one after the last, each numbered by the iterations run
// and showing F, the relative change of its iteration and the nonzeros of
// the accepted x and e after them, as a run of that many iterations ends;
// a run of 100 prints one line, one that stops on convergence ends with the
// line of its last iteration.
TEST(Accelerated, ProgressLines) {
  struct Case { std::int32_t maxiter; double reltol; };
  const std::vector<Case> cases = {{100, 0}, {201, 0}, {5000, 1e-6}, {1, 0}, {0, 0}};
  std::mt19937 rng(4);
  const ref::Problem base = problem(rng, 30, 12, 6, "hard", 0.1);
  // The line after n iterations of a run of maxiter, up to its seconds.
  auto line_after = [&](std::int32_t n, std::int32_t maxiter, double reltol) {
    ref::Problem first = base;
    first.maxiter = n;
    const Accel at = run_solve(first, true, reltol, 1, 0);
    double nx = 0, ne = 0;
    for (double v : at.x) nx += v != 0.0;
    for (double v : at.e) ne += v != 0.0;
    char line[200];
    std::snprintf(line, sizeof line,
                  "  Iter. %d / %d, F = %.6e, change = %.1e, nnz(x) = %.0f, nnz(e) = %.0f (",
                  static_cast<int>(at.report.iterations), static_cast<int>(maxiter),
                  at.report.objective, at.report.relchange, nx, ne);
    return std::string(line);
  };
  for (const Case& c : cases) {
    ref::Problem p = base;
    p.maxiter = c.maxiter;
    const Accel quiet = run_solve(p, true, c.reltol, 1, 0);
    const std::int32_t last = quiet.report.iterations;
    std::vector<std::string> want;
    for (std::int32_t n = 100; n <= last; n += 100) want.push_back(line_after(n, c.maxiter, 0));
    if (last % 100 != 0) want.push_back(line_after(last, c.maxiter, c.reltol));
    subhost::reset();
    subhost::set_clock(0, CLOCKS_PER_SEC * 3 / 2);
    const Accel loud = run_solve(p, true, c.reltol, 1, 1);
    const std::string what = "maxiter " + std::to_string(c.maxiter);
    EXPECT_TRUE(ref::same_bits(loud.x, quiet.x)) << what;
    const std::string console = subhost::console();
    std::vector<std::string> got;
    for (std::size_t at = 0; at < console.size();) {
      const std::size_t end = console.find('\n', at);
      got.push_back(console.substr(at, console.find(" (", at) + 2 - at));
      at = end + 1;
    }
    EXPECT_EQ(got, want) << what;
    EXPECT_EQ(subhost::commands(), std::vector<std::string>(want.size(), "drawnow;")) << what;
    // Seconds of the wall clock, read once at the start and twice a line;
    // the processor clock is not read.
    const std::vector<std::string>& log = subhost::log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "wall clock"), 1 + 2 * static_cast<long>(want.size()))
        << what;
    EXPECT_EQ(std::count(log.begin(), log.end(), "clock"), 0) << what;
    std::size_t shown = 0;
    for (std::size_t at = console.find(" (1.5 s)\n"); at != std::string::npos;
         at = console.find(" (1.5 s)\n", at + 1))
      ++shown;
    EXPECT_EQ(shown, want.size()) << console;
  }
  EXPECT_EQ(line_after(100, 100, 0).substr(0, 20), "  Iter. 100 / 100, F");
}

// Ctrl-C before iteration k leaves the point accepted after k - 1
// iterations in x and e, with threads and progress lines too, and gives
// back every block.
TEST(Accelerated, InterruptLeavesTheLastAcceptedPoint) {
  std::mt19937 rng(9);
  for (const char* approach : {"mterm", "hard"})
    for (unsigned threads : {1u, 3u})
      for (int k : {1, 2, 9, 157}) {
        ref::Problem p = problem(rng, 30, 12, 6, approach, 0.1);
        p.maxiter = 400;
        ref::Problem finished = p;
        finished.maxiter = k - 1;
        const Accel want = run_solve(finished, true, 0);
        std::vector<double> x = p.x, e = p.e;
        subhost::reset();
        subhost::interrupt_at_poll(k);
        bool ended = false;
        try {
          run_settings(p.A.data(), p.y.data(), x.data(), e.data(), p.ind.data(), p.lambda1,
                         p.lambda2.data(), p.maxiter, p.M, p.N, p.K, p.tol, approach, p.mi,
                         k > 100, threads, ovra_settings{ovra_method_accelerated, 0}, nullptr);
        } catch (const subhost::Ended&) {
          ended = true;
        }
        const std::string what = std::string(approach) + ", poll " + std::to_string(k);
        EXPECT_TRUE(ended) << what;
        EXPECT_TRUE(ref::same_bits(x, want.x)) << what;
        EXPECT_TRUE(ref::same_bits(e, want.e)) << what;
        const subhost::Memory& m = subhost::memory();
        EXPECT_EQ(m.frees, m.allocations) << what;
        EXPECT_EQ(ref::solver_workers_left(), 0) << what;
      }
}

// A refused block ends the call before x or e is written and before any
// worker starts.
TEST(Accelerated, RefusedWorkMemory) {
  std::mt19937 rng(6);
  for (const char* approach : {"mterm", "hard"})
    for (unsigned threads : {1u, 3u}) {
      ref::Problem p = problem(rng, 7, 5, 6, approach, 0.1);
      p.maxiter = 10;
      subhost::reset();
      const Accel full = run_solve(p, true, 0, threads);
      const int blocks = subhost::memory().allocations;
      EXPECT_EQ(blocks, 8 + (std::string(approach) == "mterm") + (threads > 1));
      for (int nth = 1; nth <= blocks + 1; ++nth) {
        std::vector<double> x = p.x, e = p.e;
        subhost::reset();
        subhost::refuse_malloc(nth);
        bool ended = false;
        try {
          run_settings(p.A.data(), p.y.data(), x.data(), e.data(), p.ind.data(), p.lambda1,
                         p.lambda2.data(), p.maxiter, p.M, p.N, p.K, p.tol, approach, p.mi, 0,
                         threads, ovra_settings{ovra_method_accelerated, 0}, nullptr);
        } catch (const subhost::Ended&) {
          ended = true;
        }
        const std::string what = std::string(approach) + ", block " + std::to_string(nth);
        EXPECT_EQ(ended, nth <= blocks) << what;
        EXPECT_EQ(ref::solver_workers_left(), 0) << what;
        EXPECT_TRUE(ref::same_bits(x, ended ? p.x : full.x)) << what;
        EXPECT_TRUE(ref::same_bits(e, ended ? p.e : full.e)) << what;
      }
    }
  subhost::reset();
}

}  // namespace
