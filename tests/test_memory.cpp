// The work memory of threaded calls: the keep-m scratch grows with the
// columns, not with the threads, a run by column blocks takes a gradient
// block for each worker, and under a limit on the address space a threaded
// call of either method finishes wherever one on a single thread does, with
// the same bits.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "blocks.h"
#include "certificate.h"
#include "keepm.h"
#include "ovracore.h"
#include "solver_calls.h"
#include "reference.h"
#include "subhost.h"
#include "worker_threads.h"

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer, for every test of this program, a block that
// cannot be had is a null pointer, as the C library's malloc gives it, not a
// report: a run under a limit then ends as the host ends it when memory is
// short, and the sanitizer watches that path too. Every malloc here checks
// for null. The report would not even end the process: under the limit its
// symbolizer cannot map its list of modules, and the report of that failure
// waits for the symbolizer's lock that the first report holds.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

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

// Which run: the twelve-input iteration (false), the accelerated one
// (true), or the plain method with settings.
const int kSettingsPlain = 2;

// A run with at most 'threads' threads on x and e, of this way.
void run_on(const ref::Problem& p, int way, unsigned threads, std::vector<double>& x,
            std::vector<double>& e) {
  if (way) {
    const ovra_settings settings = {way == kSettingsPlain ? ovra_method_plain
                                                          : ovra_method_accelerated, 0.0};
    run_settings(p.A.data(), p.y.data(), x.data(), e.data(), p.ind.data(), p.lambda1,
                   p.lambda2.data(), p.maxiter, p.M, p.N, p.K, p.tol, p.approach.c_str(), p.mi,
                   0, threads, settings, nullptr);
  } else {
    run_twelve(p.A.data(), p.y.data(), x.data(), e.data(), p.ind.data(), p.lambda1,
                 p.lambda2.data(), p.maxiter, p.M, p.N, p.K, p.tol, p.approach.c_str(), p.mi, 0,
                 threads, nullptr);
  }
}

// x and e after a run with at most 'threads' threads.
std::vector<double> run(const ref::Problem& p, unsigned threads, int accelerated = false) {
  std::vector<double> x = p.x, e = p.e;
  run_on(p, accelerated, threads, x, e);
  x.insert(x.end(), e.begin(), e.end());
  return x;
}

// x and e after a run with at most 'threads' threads, and in *taken the
// bytes it took from the host.
std::vector<double> run_taking(const ref::Problem& p, unsigned threads, int way,
                               std::uint64_t* taken) {
  subhost::reset();
  const std::vector<double> out = run(p, threads, way);
  *taken = 0;
  for (std::size_t n : subhost::memory().sizes) *taken += n;
  return out;
}

// The address space this process holds, in bytes.
std::uint64_t address_space() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 7, "VmSize:") == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// What a run under a limit came to, by the exit code of its process.
const char* const kOutcomes[] = {"finished with the bits wanted", "ran out of memory",
                                 "finished with other bits", "could not set the limit",
                                 "did not end by itself", "was ended by a sanitizer's report"};
const int kSanitizerReport = 5;

// The words for what a run under a limit came to.
const char* outcome(int code) {
  return code >= 0 && code <= kSanitizerReport ? kOutcomes[code] : "failed";
}

// Runs the call with 'threads' threads in a process of its own, under a
// limit on the address space of what that process holds before it and
// 'extra' bytes more; returns 0 when it finished with the bits 'want', 1
// when it ran out of memory, 2 with other bits, 3 without a limit, 4 when
// it did not end by itself, 5 when a sanitizer reported a fault.
int run_under_limit(const ref::Problem& p, int accelerated, unsigned threads,
                    std::uint64_t extra, const std::vector<double>& want) {
  const pid_t child = fork();
  if (child < 0) return 4;
  if (child == 0) {
    // A BLAS that hangs near the limit ends here: a run takes a few
    // seconds at most.
    alarm(30);
#if defined(__SANITIZE_ADDRESS__)
    // A fault the sanitizer reports is not taken for memory running short.
    __sanitizer_set_death_callback([] { _exit(kSanitizerReport); });
#endif
    // Every block of a page or more mapped on its own, so that the limit
    // counts it rather than room the heap kept from earlier blocks.
    mallopt(M_MMAP_THRESHOLD, 4096);
    malloc_trim(0);
    // A BLAS that lets its threads go before a fork starts them again at
    // its first product here: once before the limit, as a warmed BLAS
    // would be. Then room for the result.
    run(p, 1, accelerated);
    // The host's record of calls starts afresh, small.
    subhost::reset();
    std::vector<double> x = p.x, e = p.e;
    x.reserve(x.size() + e.size());
    const rlimit limit = {address_space() + extra, RLIM_INFINITY};
    int code = setrlimit(RLIMIT_AS, &limit) == 0 ? 0 : 3;
    try {
      if (code == 0) run_on(p, accelerated, threads, x, e);
    } catch (const subhost::Ended&) {
      code = 1;
    }
    x.insert(x.end(), e.begin(), e.end());
    if (code == 0 && !ref::same_bits(x, want)) code = 2;
    _exit(code);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 4;
  return WEXITSTATUS(status);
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
    const std::uint64_t slot = (keepm::keep_scratch_bytes(c.M) + 63) / 64 * 64;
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
  auto largest = [&](unsigned threads, std::vector<double>* out) {
    subhost::reset();
    *out = run(p, threads, true);
    const std::vector<std::size_t>& sizes = subhost::memory().sizes;
    return *std::max_element(sizes.begin(), sizes.end());
  };
  std::vector<double> one, got;
  const std::size_t base = largest(1, &one);
  for (unsigned threads : {64u, 4096u}) {
    EXPECT_LT(largest(threads, &got), base + keepm::keep_scratch_bytes(p.M)) << threads;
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
  const int code = run_under_limit(p, false, 8, need + slack, want);
  EXPECT_EQ(code, 0) << "the run on eight threads " << outcome(code);
}

// Either method, on the whole arrays and by column blocks: at the least
// limit (to a page) under which its run on one thread finishes, found by
// halving, its run on eight threads finishes as well, with the bits it has
// without a limit. It takes no block that depends on the threads before it
// knows they can be had. So too with 96 MB more, where the workers' stacks
// can be had with 64 MB to spare but not a BLAS's buffers for each worker
// that calls it by blocks (OpenBLAS maps some 110 MB for each).
TEST(Memory, ThreadedRunFinishesAtTheLeastLimitOfOneThread) {
  const ref::Problem p = keepm_problem(512, 4, 1024, 7);
  for (bool accelerated : {false, true})
    for (bool by_blocks : {false, true}) {
      const std::string what = std::string(accelerated ? "accelerated" : "plain") +
                               (by_blocks ? " by column blocks" : " on the whole arrays");
      if (by_blocks) offer_blas_for_blocks(ref::fake_blas_get, ref::fake_blas_set);
      ref::fake_blas_count = 2;
      std::uint64_t taken = 0;
      const std::vector<double> one = run_taking(p, 1, accelerated, &taken);
      subhost::reset();
      const std::vector<double> threaded = run(p, 8, accelerated);
      if (!by_blocks) {
        EXPECT_TRUE(ref::same_bits(threaded, one)) << what;
      }
      subhost::reset();
      const std::uint64_t page = 4096;
      std::uint64_t fails = 0, finishes = 2 * taken + (std::uint64_t(4) << 20);
      int code = run_under_limit(p, accelerated, 1, finishes, one);
      ASSERT_EQ(code, 0) << what << ": one thread " << outcome(code);
      while (finishes - fails > page) {
        const std::uint64_t limit = (fails + finishes) / 2 / page * page;
        code = run_under_limit(p, accelerated, 1, limit, one);
        // Below the least limit the run ends for want of memory (or hangs
        // in a BLAS until its alarm), never with other bits or on a
        // sanitizer's report.
        EXPECT_TRUE(code == 0 || code == 1 || code == 4)
            << what << ": one thread with " << limit << " bytes to spare " << outcome(code);
        (code == 0 ? finishes : fails) = limit;
      }
      for (std::uint64_t limit : {finishes, finishes + (std::uint64_t(96) << 20)}) {
        code = run_under_limit(p, accelerated, 8, limit, threaded);
        EXPECT_EQ(code, 0) << what << ": the run on eight threads with " << limit
                           << " bytes to spare " << outcome(code);
      }
      offer_blas_for_blocks(nullptr, nullptr);
    }
  subhost::reset();
}

// A run with settings by column blocks at tol 0, either method, whose two
// further points (a sweep going ahead) and other blocks each take more than
// the spare memory: at every limit from just above what its run on one
// thread takes (on the whole arrays), and where the further points could
// be had with the spare memory beside them but not with the other blocks
// as well, the run on eight threads finishes, with the
// bits it has without a limit. Its plan asks for all of its blocks at once
// before it takes any, and takes fewer threads, or one step a sweep, where
// they cannot be had.
TEST(Memory, ThreadedRunThatGoesAheadFinishesWhereOneThreadDoes) {
  ref::Problem p = keepm_problem(64, 16, 50000, 13);
  p.maxiter = 2;
  const std::uint64_t ahead = 2 * (2 * p.M * p.K + p.N * p.K) * sizeof(double);
  ASSERT_GT(blocks::sweep_rounds(p.M, p.N, p.K), 1);
  offer_blas_for_blocks(ref::fake_blas_get, ref::fake_blas_set);
  for (int accelerated : {kSettingsPlain, 1}) {
    const std::string what = accelerated == 1 ? "accelerated" : "plain";
    ref::fake_blas_count = 2;
    std::uint64_t taken = 0;
    const std::vector<double> one = run_taking(p, 1, accelerated, &taken);
    subhost::reset();
    const std::vector<double> threaded = run(p, 8, accelerated);
    subhost::reset();
    const std::uint64_t step = std::uint64_t(8) << 20, from = taken + step;
    ASSERT_EQ(run_under_limit(p, accelerated, 1, from, one), 0) << what;
    std::vector<std::uint64_t> limits = {from};
    for (std::uint64_t d = 0; d <= 2 * step; d += step)
      limits.push_back(ahead + (std::uint64_t(64) << 20) + d);
    for (std::uint64_t extra : limits) {
      const int code = run_under_limit(p, accelerated, 8, extra, threaded);
      EXPECT_EQ(code, 0) << what << ": the run on eight threads with " << (extra >> 20)
                         << " MB to spare " << outcome(code);
    }
  }
  offer_blas_for_blocks(nullptr, nullptr);
  subhost::reset();
}

// By column blocks, the accelerated iteration's work memory beyond what its
// momentum needs whole (two residuals, the earlier x and e, x and e of the
// least F seen, three sums a column for each step of a sweep, and where a
// sweep goes ahead two more
// points of x, e and the residual) is a gradient block of N*W doubles and a
// keep-m scratch for each worker and a hint for each column: no gradient of
// N*K doubles. The bits are those of two threads.
TEST(Memory, AcceleratedColumnBlocksTakeAGradientBlockForEachWorker) {
  const ref::Problem p = keepm_problem(16, 64, 4096, 11);
  const std::uint64_t M = p.M, N = p.N, K = p.K;
  const blocks::Cut cut = blocks::cut_columns(M, N, K);
  offer_blas_for_blocks(ref::fake_blas_get, ref::fake_blas_set);
  ref::fake_blas_count = 2;
  subhost::reset();
  const std::vector<double> two = run(p, 2, true);
  for (unsigned threads : {4u, 16u}) {
    subhost::reset();
    const std::vector<double> got = run(p, threads, true);
    const std::string what = std::to_string(threads) + " threads";
    EXPECT_TRUE(ref::same_bits(got, two)) << what;
    const std::vector<std::size_t>& sizes = subhost::memory().sizes;
    std::uint64_t taken = 0;
    for (std::size_t n : sizes) taken += n;
    const std::uint64_t rounds = blocks::sweep_rounds(M, N, K);
    ASSERT_GT(rounds, 1u);
    const std::uint64_t whole =
        8 * (3 * M * K + N * K + (N + M) * K + 3 * K * rounds) + 16 * (2 * M * K + N * K);
    const std::uint64_t slot = (keepm::keep_scratch_bytes(M) + 63) / 64 * 64;
    // Beside them the certificate's: a column of e and a dual point's
    // scratch for each worker, the figures of the column and of its refitted
    // point and the supports of e and x for each column, and A'*A.
    const std::uint64_t per_worker = 8 * N * cut.width + slot + crew_bytes(1) + 128 + 8 * M +
                                     8 * certificate::support_scratch_doubles(M, N);
    const std::uint64_t shared = K * sizeof(keepm::Hint) + 256 +
                                 8 * K * (certificate::kColumnFigures + (M + 63) / 64 + (N + 63) / 64) +
                                 8 * N * N;
    EXPECT_LE(taken, whole + threads * per_worker + shared) << what;
    EXPECT_EQ(ref::solver_workers_left(), 0) << what;
  }
  offer_blas_for_blocks(nullptr, nullptr);
  subhost::reset();
}
