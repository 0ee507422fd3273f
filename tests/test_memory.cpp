// The work memory of threaded calls: the keep-m scratch grows with the
// columns, not with the threads, and under a limit on the address space a
// threaded call finishes wherever one on a single thread does, with the same
// bits.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "keepm.h"
#include "ovracore.h"
#include "reference.h"
#include "subhost.h"
#include "worker_threads.h"

namespace {

// A random problem for the keep-m rule with a few large errors; every entry
// takes part.
ref::Problem keepm_problem(std::uint64_t M, std::uint64_t N, std::uint64_t K, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  ref::Problem p;
  p.M = M, p.N = N, p.K = K;
  p.approach = "mterm";
  p.A.resize(M * N);
  for (double& a : p.A) a = u(rng);
  p.y.resize(M * K);
  for (double& v : p.y) v = u(rng) > 0.95 ? 20 * u(rng) : u(rng);
  p.x.assign(N * K, 0.0);
  p.e.assign(M * K, 0.0);
  p.ind.assign(M * K, 1);
  p.lambda1 = 0.01;
  p.lambda2.assign(K, static_cast<double>(M / 20));
  p.mi = 0.5 / (static_cast<double>(M) * static_cast<double>(N));
  p.maxiter = 3;
  p.tol = 0;
  return p;
}

// x and e after a run with at most 'threads' threads.
std::vector<double> run(const ref::Problem& p, unsigned threads) {
  std::vector<double> x = p.x, e = p.e;
  ovracore_run(p.A.data(), p.y.data(), x.data(), e.data(), p.ind.data(), p.lambda1,
               p.lambda2.data(), p.maxiter, p.M, p.N, p.K, p.tol, p.approach.c_str(), p.mi, 0,
               threads, nullptr);
  x.insert(x.end(), e.begin(), e.end());
  return x;
}

// The address space this process holds, in bytes.
std::uint64_t address_space() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 7, "VmSize:") == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

}  // namespace

// The keep-m rule's scratch comes to one block for each part that takes
// columns, whatever the thread count: one for a single long column, three
// for three columns; with more columns than parts, one for each part.
TEST(Memory, KeepmScratchGrowsWithTheColumns) {
  struct Case { std::uint64_t M, K; unsigned threads; std::uint64_t slots; };
  const std::vector<Case> cases = {
      {100000, 1, 64, 1}, {100000, 1, 4096, 1}, {60000, 3, 16, 3}, {3000, 40, 5, 5}};
  for (const Case& c : cases) {
    const ref::Problem p = keepm_problem(c.M, 2, c.K, 3);
    subhost::reset();
    const std::vector<double> one = run(p, 1);
    subhost::reset();
    const std::vector<double> got = run(p, c.threads);
    const std::string what = std::to_string(c.M) + "x" + std::to_string(c.K) + ", " +
                             std::to_string(c.threads) + " threads";
    EXPECT_TRUE(ref::same_bits(got, one)) << what;
    const subhost::Memory& m = subhost::memory();
    ASSERT_GE(m.sizes.size(), 3u) << what;
    // resid, grad, then the scratch with a hint for each column.
    const std::uint64_t slot = (keepm::mterm_scratch_bytes(c.M) + 63) / 64 * 64;
    EXPECT_EQ(m.sizes[2], c.slots * slot + c.K * sizeof(keepm::Hint)) << what;
    EXPECT_EQ(ref::solver_workers_left(), 0) << what;
  }
  subhost::reset();
}

// The accelerated iteration's keep-m scratch too: a single long column asked
// for with 64 or 4096 threads takes no block larger than one thread's by as
// much as a second column's scratch, with the bits of one thread.
TEST(Memory, AcceleratedKeepmScratchGrowsWithTheColumns) {
  const ref::Problem p = keepm_problem(100000, 2, 1, 3);
  const ovra_settings accelerated = {ovra_method_accelerated, 0.0};
  auto largest = [&](unsigned threads, std::vector<double>* out) {
    std::vector<double> x = p.x, e = p.e;
    subhost::reset();
    ovracore_solve(p.A.data(), p.y.data(), x.data(), e.data(), p.ind.data(), p.lambda1,
                   p.lambda2.data(), p.maxiter, p.M, p.N, p.K, p.tol, p.approach.c_str(),
                   p.mi, 0, threads, accelerated, nullptr);
    x.insert(x.end(), e.begin(), e.end());
    *out = x;
    const std::vector<std::size_t>& sizes = subhost::memory().sizes;
    return *std::max_element(sizes.begin(), sizes.end());
  };
  std::vector<double> one, got;
  const std::size_t base = largest(1, &one);
  for (unsigned threads : {64u, 4096u}) {
    EXPECT_LT(largest(threads, &got), base + keepm::mterm_scratch_bytes(p.M)) << threads;
    EXPECT_TRUE(ref::same_bits(got, one)) << threads;
    EXPECT_EQ(ref::solver_workers_left(), 0) << threads;
  }
  subhost::reset();
}

// Under a limit on the address space just above what a run on one thread
// needs, a run on eight threads (one whose residual pass would step e into
// a second buffer the size of e) still finishes, in a process of its own,
// with the bits of the single thread.
TEST(Memory, ThreadedRunFinishesWhereOneThreadDoes) {
  const ref::Problem p = keepm_problem(4096, 4, 1024, 5);
  subhost::reset();
  const std::vector<double> want = run(p, 1);
  subhost::reset();
  ASSERT_TRUE(ref::same_bits(run(p, 8), want));
  subhost::reset();
  const std::uint64_t need = 8 * p.M * p.K + 8 * p.N * p.K + (p.M * 12 + 64) + 16 * p.K;
  const std::uint64_t slack = std::uint64_t(16) << 20;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A BLAS that lets its threads go before a fork starts them again at
    // its first product here: once before the limit, as a warmed BLAS
    // would be. Then room for the result, and a limit of what is held
    // now, what the run on one thread takes and a little more.
    run(p, 1);
    std::vector<double> x = p.x, e = p.e;
    x.reserve(x.size() + e.size());
    const rlimit limit = {address_space() + need + slack, RLIM_INFINITY};
    int code = setrlimit(RLIMIT_AS, &limit) == 0 ? 0 : 3;
    try {
      ovracore_run(p.A.data(), p.y.data(), x.data(), e.data(), p.ind.data(), p.lambda1,
                   p.lambda2.data(), p.maxiter, p.M, p.N, p.K, p.tol, p.approach.c_str(), p.mi,
                   0, 8, nullptr);
    } catch (const subhost::Ended&) {
      code = 1;
    }
    x.insert(x.end(), e.begin(), e.end());
    if (code == 0 && !ref::same_bits(x, want)) code = 2;
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const char* outcomes[] = {"finished with the bits of one thread", "ran out of memory",
                            "finished with other bits", "could not set the limit"};
  const int code = WEXITSTATUS(status);
  EXPECT_EQ(code, 0) << "the run on eight threads " << (code < 4 ? outcomes[code] : "failed");
}
