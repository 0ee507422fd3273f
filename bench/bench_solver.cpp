// Speed of the solver against what the BLAS allows: an iteration costs two
// products of M*N*K multiply-adds each, so BM_TwoProducts is the bound that
// BM_Iteration/* should approach. Also the keep-m-largest rule on tall columns.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "blas.h"
#include "hostops.h"
#include "ovracore.h"
#include "subhost.h"

namespace {

struct Problem {
  std::uint64_t M, N, K;
  std::vector<double> A, y, x, e, lambda2;
  std::vector<unsigned char> ind;
};

Problem make_problem(std::uint64_t M, std::uint64_t N, std::uint64_t K) {
  Problem p{M, N, K, {}, {}, {}, {}, {}, {}};
  std::mt19937_64 g(7);
  std::normal_distribution<double> normal;
  p.A.resize(M * N);
  for (double& v : p.A) v = normal(g) / 16.0;
  p.y.resize(M * K);
  for (double& v : p.y) v = normal(g);
  p.x.assign(N * K, 0.0);
  p.e.assign(M * K, 0.0);
  p.ind.resize(M * K);
  for (auto& b : p.ind) b = (g() % 5) != 0;
  p.lambda2.assign(K, static_cast<double>(M / 20));
  return p;
}

// A fixed number of iterations (tol 0 never stops early), per solver call.
void run_solver(benchmark::State& state, const char* approach) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::int32_t iters = 10;
  Problem p = make_problem(n, 2 * n, n);
  for (auto _ : state) {
    subhost::reset();
    ovracore(p.A.data(), p.y.data(), p.x.data(), p.e.data(), p.ind.data(), 0.01,
             p.lambda2.data(), iters, p.M, p.N, p.K, 0.0, approach, 0.5, 0);
  }
  state.SetItemsProcessed(state.iterations() * iters);
  state.counters["flop/s"] = benchmark::Counter(
      2.0 * 2.0 * p.M * p.N * p.K * iters * state.iterations(),
      benchmark::Counter::kIsRate);
}

void BM_Iteration_hard(benchmark::State& state) { run_solver(state, "hard"); }
void BM_Iteration_mterm(benchmark::State& state) { run_solver(state, "mterm"); }

// The two products of one iteration alone, ten times: the BLAS bound.
void BM_TwoProducts(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  Problem p = make_problem(n, 2 * n, n);
  std::vector<double> resid(p.M * p.K), grad(p.N * p.K);
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      blas::gemm('t', 'n', p.N, p.K, p.M, 1.0, p.A.data(), p.M, p.y.data(), p.M,
                 0.0, grad.data(), p.N);
      blas::gemm('n', 'n', p.M, p.K, p.N, 1.0, p.A.data(), p.M, grad.data(), p.N,
                 0.0, resid.data(), p.M);
    }
    benchmark::DoNotOptimize(resid.data());
  }
  state.SetItemsProcessed(state.iterations() * 10);
  state.counters["flop/s"] = benchmark::Counter(
      2.0 * 2.0 * p.M * p.N * p.K * 10 * state.iterations(),
      benchmark::Counter::kIsRate);
}

// The keep-m-largest rule on K columns of M rows, keeping 5% of each.
void BM_KeepLargest(benchmark::State& state) {
  const auto M = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t K = 16;
  std::mt19937_64 g(3);
  std::normal_distribution<double> normal;
  std::vector<double> src(M * K), e(M * K), lambda2(K, M / 20.0);
  for (double& v : src) v = normal(g);
  for (auto _ : state) {
    e = src;
    hard_threshold_mterm(e.data(), M, K, lambda2.data());
    benchmark::DoNotOptimize(e.data());
  }
  state.SetItemsProcessed(state.iterations() * M * K);
}

// The index sort of one column of M rows.
void BM_SortColumn(benchmark::State& state) {
  const auto M = static_cast<std::uint64_t>(state.range(0));
  std::mt19937_64 g(5);
  std::normal_distribution<double> normal;
  std::vector<double> src(M), v(M);
  std::vector<std::int32_t> index(M);
  for (double& x : src) x = normal(g);
  for (auto _ : state) {
    v = src;
    qsort_my(v.data(), index.data(), M, compare);
    benchmark::DoNotOptimize(index.data());
  }
  state.SetItemsProcessed(state.iterations() * M);
}

// The Ctrl-C poll that precedes every iteration, against BM_Iteration_hard/1,
// an iteration of a 1x2x1 problem (the cheapest there is).
void BM_InterruptPoll(benchmark::State& state) {
  subhost::reset();
  for (auto _ : state) benchmark::DoNotOptimize(ovra_interrupt_pending());
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_InterruptPoll);
BENCHMARK(BM_Iteration_hard)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Iteration_hard)->Arg(64)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iteration_mterm)->Arg(64)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoProducts)->Arg(64)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeepLargest)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SortColumn)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
