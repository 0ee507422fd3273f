// The keep-m-largest rule against the hard threshold on one column of e, for
// column lengths from 1,000 to 20,000 and a small, middle and large count;
// solver iterations against their two products alone; the Ctrl-C poll; the
// rules on x: the projection onto the simplex, the nonnegative and weighted
// shrinkage against soft shrinkage (and the projection by a sort).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "blas.h"
#include "host_services.h"
#include "ovracore.h"
#include "simplex.h"
#include "subhost.h"

namespace {

// A column as the solver meets it: most entries small, a few large errors.
std::vector<double> column(std::uint64_t rows, unsigned seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> v(rows);
  for (double& x : v) x = unit(g) < 0.05 ? 10 * normal(g) : 0.1 * normal(g);
  return v;
}

// The count for a column of rows entries: small (1%), middle (50%), large (99%).
double count_for(std::uint64_t rows, int which) {
  const double r = static_cast<double>(rows);
  return which == 0 ? std::floor(r / 100) : which == 1 ? std::floor(r / 2) : r - std::floor(r / 100);
}

// 16 columns, each restored from its source before the rule runs on it.
template <bool Mterm>
void rule(benchmark::State& state) {
  const auto rows = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t K = 16;
  const std::vector<double> src = column(rows * K, 3);
  std::vector<double> e(rows * K);
  // The hard threshold that keeps about the same share as the count.
  std::vector<double> counts(K, count_for(rows, static_cast<int>(state.range(1))));
  std::vector<double> weights(K, 0.5 * 0.01);
  for (auto _ : state) {
    e = src;
    if (Mterm)
      hard_threshold_mterm(e.data(), rows, K, counts.data());
    else
      hard_threshold(e.data(), rows, K, weights.data(), 2.0);
    benchmark::DoNotOptimize(e.data());
  }
  state.SetItemsProcessed(state.iterations() * rows * K);
}

void BM_Copy(benchmark::State& state) {
  const auto rows = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t K = 16;
  const std::vector<double> src = column(rows * K, 3);
  std::vector<double> e(rows * K);
  for (auto _ : state) {
    e = src;
    benchmark::DoNotOptimize(e.data());
  }
  state.SetItemsProcessed(state.iterations() * rows * K);
}

void BM_Hard(benchmark::State& state) { rule<false>(state); }
void BM_Mterm(benchmark::State& state) { rule<true>(state); }

// Ten solver iterations on an M-by-N dictionary and K signals (tol 0 never
// stops early), against the two products of those iterations alone.
void BM_Iteration(benchmark::State& state) {
  const auto M = static_cast<std::uint64_t>(state.range(0)),
             N = static_cast<std::uint64_t>(state.range(1)),
             K = static_cast<std::uint64_t>(state.range(2));
  const char* approach = state.range(3) ? "mterm" : "hard";
  std::mt19937_64 g(7);
  std::normal_distribution<double> normal;
  std::vector<double> A(M * N), y(M * K), x(N * K, 0.0), e(M * K, 0.0);
  for (double& v : A) v = normal(g) / std::sqrt(static_cast<double>(M));
  for (double& v : y) v = normal(g);
  std::vector<unsigned char> ind(M * K);
  for (auto& b : ind) b = (g() % 10) != 0;
  std::vector<double> lambda2(K, state.range(3) ? std::floor(M / 20.0) : 0.5);
  for (auto _ : state) {
    subhost::reset();
    ovracore(A.data(), y.data(), x.data(), e.data(), ind.data(), 0.01, lambda2.data(), 10, M,
             N, K, 0.0, approach, 0.1, 0);
  }
  state.SetItemsProcessed(state.iterations() * 10);
}

void BM_TwoProducts(benchmark::State& state) {
  const auto M = static_cast<std::uint64_t>(state.range(0)),
             N = static_cast<std::uint64_t>(state.range(1)),
             K = static_cast<std::uint64_t>(state.range(2));
  std::vector<double> A(M * N, 0.01), r(M * K, 1.0), x(N * K, 0.5), grad(N * K), p(M * K);
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      blas::gemm('t', 'n', N, K, M, 1.0, A.data(), M, r.data(), M, 0.0, grad.data(), N);
      blas::gemm('n', 'n', M, K, N, 1.0, A.data(), M, x.data(), N, 0.0, p.data(), M);
    }
    benchmark::DoNotOptimize(p.data());
  }
  state.SetItemsProcessed(state.iterations() * 10);
}

void shape_args(benchmark::internal::Benchmark* b) {
  for (auto s : {std::vector<std::int64_t>{512, 1024, 512}, {2000, 500, 200}, {4096, 64, 1024}})
    for (int mterm : {0, 1}) b->Args({s[0], s[1], s[2], mterm});
}

// The Ctrl-C poll that precedes every iteration, against BM_Iteration/1/2/1/0,
// an iteration of a 1x2x1 problem (the cheapest there is).
void BM_InterruptPoll(benchmark::State& state) {
  subhost::reset();
  for (auto _ : state) benchmark::DoNotOptimize(ovra_interrupt_pending());
  state.SetItemsProcessed(state.iterations());
}

// 64 columns of N entries as a step leaves them near the simplex: a sparse
// point on it plus a gradient step's noise.
std::vector<double> near_simplex(std::uint64_t N, std::uint64_t K) {
  std::mt19937_64 g(11);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> v(N * K);
  for (std::uint64_t k = 0; k < K; ++k) {
    double* col = v.data() + k * N;
    double sum = 0;
    for (std::uint64_t i = 0; i < N; ++i) sum += col[i] = unit(g) < 0.2 ? unit(g) : 0.0;
    for (std::uint64_t i = 0; i < N; ++i) col[i] = (sum > 0 ? col[i] / sum : 0.0) + 0.02 * normal(g);
  }
  return v;
}

// The columns restored and then shrunk as one of the rules on x would do it:
// the label names the rule ("copy alone" only restores; "sort" projects by
// the textbook method, a full sort of each column).
void BM_XRule(benchmark::State& state) {
  const auto N = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t K = 64;
  const std::vector<double> src = near_simplex(N, K);
  std::vector<double> x(N * K), scratch(simplex::scratch_doubles(N)), w(N);
  for (std::uint64_t i = 0; i < N; ++i) w[i] = i % 4 == 0 ? 0.0 : 1.0 + 0.25 * (i % 3);
  const int what = static_cast<int>(state.range(1));
  const char* labels[] = {"simplex", "soft", "copy alone", "sort", "nonnegative", "weighted"};
  state.SetLabel(labels[what]);
  const auto n = static_cast<std::int64_t>(N);
  for (auto _ : state) {
    x = src;
    if (what == 0) simplex::project_columns(x.data(), N, K, scratch.data());
    if (what == 1) soft_threshold(x.data(), N, K, 0.01);
    if (what == 3)
      for (std::uint64_t k = 0; k < K; ++k) {
        double* col = x.data() + k * N;
        std::copy(col, col + N, scratch.begin());
        std::sort(scratch.begin(), scratch.end(), [](double a, double b) { return a > b; });
        double sum = 0, tau = 0;
        for (std::uint64_t j = 0; j < N; ++j) {
          sum += scratch[j];
          const double t = (sum - 1) / static_cast<double>(j + 1);
          if (scratch[j] > t) tau = t;
        }
        for (std::uint64_t i = 0; i < N; ++i) col[i] = std::max(col[i] - tau, 0.0);
      }
    if (what == 4) ops::shrink_nonneg_run(x.data(), n * K, 0.01);
    if (what == 5)
      for (std::uint64_t k = 0; k < K; ++k) ops::shrink_weighted_run(x.data() + k * N, w.data(), n, 0.01);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations() * N * K);
}

// Ten steps of a bare proximal-gradient loop on x alone (no e, no mask):
// the two products, the step and a rule on x, the rule as BM_XRule labels
// it (0 simplex, 1 soft, 4 nonnegative, 5 weighted), so that a rule's cost
// shows against the products of an iteration.
void BM_XRuleLoop(benchmark::State& state) {
  const auto M = static_cast<std::uint64_t>(state.range(0)),
             N = static_cast<std::uint64_t>(state.range(1)),
             K = static_cast<std::uint64_t>(state.range(2));
  const int what = static_cast<int>(state.range(3));
  const char* labels[] = {"simplex", "soft", "", "", "nonnegative", "weighted"};
  state.SetLabel(labels[what]);
  std::mt19937_64 g(5);
  std::normal_distribution<double> normal;
  std::vector<double> A(M * N), y(M * K), x0(N * K, 1.0 / static_cast<double>(N)), r(M * K),
      grad(N * K), scratch(N), w(N);
  for (double& v : A) v = std::fabs(normal(g)) / std::sqrt(static_cast<double>(M));
  for (double& v : y) v = std::fabs(normal(g));
  for (std::uint64_t i = 0; i < N; ++i) w[i] = i % 4 == 0 ? 0.0 : 1.0;
  const double mi = 0.1, t = 0.001;
  const auto n = static_cast<std::int64_t>(N);
  std::vector<double> x;
  for (auto _ : state) {
    x = x0;
    for (int it = 0; it < 10; ++it) {
      blas::gemm('n', 'n', M, K, N, 1.0, A.data(), M, x.data(), N, 0.0, r.data(), M);
      for (std::uint64_t p = 0; p < M * K; ++p) r[p] = y[p] - r[p];
      blas::gemm('t', 'n', N, K, M, 1.0, A.data(), M, r.data(), M, 0.0, grad.data(), N);
      for (std::uint64_t k = 0; k < K; ++k) {
        double* col = x.data() + k * N;
        blas::axpy(N, mi, grad.data() + k * N, col);
        if (what == 0) simplex::project_column(col, N, scratch.data());
        if (what == 1) ops::shrink_run(col, n, t);
        if (what == 4) ops::shrink_nonneg_run(col, n, t);
        if (what == 5) ops::shrink_weighted_run(col, w.data(), n, t);
      }
    }
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations() * 10);
}

void rule_loop_args(benchmark::internal::Benchmark* b) {
  for (auto s : {std::vector<std::int64_t>{200, 12, 10000}, {200, 64, 4096}, {2000, 500, 200},
                 {4096, 64, 1024}})
    for (int what : {1, 0, 4, 5}) b->Args({s[0], s[1], s[2], what});
}

void simplex_args(benchmark::internal::Benchmark* b) {
  for (int n : {12, 64, 256, 1024})
    for (int what : {0, 1, 2, 3, 4, 5}) b->Args({n, what});
}

void rule_args(benchmark::internal::Benchmark* b) {
  for (int rows : {1000, 5000, 20000})
    for (int which : {0, 1, 2}) b->Args({rows, which});
}

}  // namespace

BENCHMARK(BM_Copy)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Hard)->Apply(rule_args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mterm)->Apply(rule_args)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_XRule)->Apply(simplex_args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XRuleLoop)->Apply(rule_loop_args)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Iteration)->Apply(shape_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterruptPoll);
BENCHMARK(BM_Iteration)->Args({1, 2, 1, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoProducts)->Args({512, 1024, 512})->Args({2000, 500, 200})->Args({4096, 64, 1024})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
